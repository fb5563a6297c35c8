#include "src/profiles/credential_records.hpp"

#include <limits>

#include "platform/base/json_reader.hpp"
#include "platform/base/json_writer.hpp"

namespace zarn::profiles {
namespace {

namespace json = ovx::base::json;

// A text member; null and absence are the same for the optional ones.
json::Result<void> text_member(json::Reader& r, std::string& out) {
  auto v = r.read_string();
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

json::Result<void> optional_text_member(json::Reader& r, std::optional<std::string>& out) {
  auto v = r.read_optional_string();
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

// Every member of a positional record is required; an object names the first missing required
// member in declaration order.
json::Result<void> check_members(json::Reader& r, const json::StructSeen& seen, std::string_view name,
                                 std::initializer_list<std::string_view> members, size_t required) {
  if (seen.from_array && seen.array_length < members.size()) {
    return std::unexpected(r.invalid_length(seen.array_length, name, members.size()));
  }
  size_t i = 0;
  for (std::string_view member : members) {
    if (i < required && !seen.present[i]) return std::unexpected(r.missing_field(member));
    ++i;
  }
  return {};
}

json::Result<AccessToken> read_access_token(json::Reader& r) {
  AccessToken token;
  static constexpr std::string_view name = "AccessToken";
  const auto members = {std::string_view("accessKeyId"), std::string_view("secretAccessKey"),
                        std::string_view("sessionToken"), std::string_view("accountId"), std::string_view("expiresAt")};
  auto seen = r.read_struct(name, members, [&](json::Reader& m, size_t index) -> json::Result<void> {
    switch (index) {
      case 0: return text_member(m, token.access_key_id);
      case 1: return text_member(m, token.secret_access_key);
      case 2: return text_member(m, token.session_token);
      case 3: return optional_text_member(m, token.account_id);
      default: return optional_text_member(m, token.expires_at);
    }
  });
  if (!seen) return std::unexpected(seen.error());
  if (auto checked = check_members(r, *seen, name, members, 3); !checked) return std::unexpected(checked.error());
  return token;
}

json::Result<TokenResponse> read_token(json::Reader& r) {
  TokenResponse token;
  static constexpr std::string_view name = "TokenResponse";
  const auto members = {std::string_view("accessToken"), std::string_view("tokenType"), std::string_view("refreshToken"),
                        std::string_view("idToken"), std::string_view("expiresIn")};
  auto seen = r.read_struct(name, members, [&](json::Reader& m, size_t index) -> json::Result<void> {
    switch (index) {
      case 0: {
        auto access = read_access_token(m);
        if (!access) return std::unexpected(access.error());
        token.access_token = std::move(*access);
        return {};
      }
      case 1: return text_member(m, token.token_type);
      case 2: return text_member(m, token.refresh_token);
      case 3: return text_member(m, token.id_token);
      default: {
        // null is absence; anything else must be an unsigned 64-bit integer.
        json::Reader probe = m;
        if (auto null = probe.read_optional_string(); null && !*null) {
          m = probe;
          token.expires_in.reset();
          return {};
        }
        auto n = m.read_unsigned("u64", std::numeric_limits<uint64_t>::max());
        if (!n) return std::unexpected(n.error());
        token.expires_in = *n;
        return {};
      }
    }
  });
  if (!seen) return std::unexpected(seen.error());
  if (auto checked = check_members(r, *seen, name, members, 4); !checked) return std::unexpected(checked.error());
  return token;
}

void write_credentials(json::Writer& w, const ConsoleLoginCredentials& c) {
  w.begin_object();
  w.key("accessKeyId").string(c.access_key_id);
  w.key("secretAccessKey").string(c.secret_access_key.reveal());
  w.key("sessionToken").string(c.session_token.reveal());
  w.key("refreshToken").string(c.refresh_token.reveal());
  w.key("loginSessionQrn").string(c.login_session_qrn);
  w.key("accountId").string(c.account_id);
  w.key("tokenType").string(c.token_type);
  w.key("idToken").string(c.id_token.reveal());
  w.key("dpopKeyPem").string(c.dpop_key_pem.reveal());
  w.end_object();
}

// A document that holds secrets: written into wiping storage, where growth leaves no copy, and
// then copied once into a text reserved to its size, so the text handed on frees none either.
template <class Write>
std::string write_secret_document(Write&& write) {
  ovx::base::SecretString staged;
  json::Writer w(staged);
  write(w);
  std::string out;
  out.reserve(staged.size());
  out.append(staged.reveal());
  return out;
}

}  // namespace

std::expected<TokenResponse, Error> read_token_response(std::string_view body) {
  auto refused = [](const json::Error& e) { return std::unexpected(Error{.kind = ErrorKind::invalid_record, .detail = e.text()}); };
  json::Reader r(body);
  auto token = read_token(r);
  if (!token) return refused(token.error());
  if (auto end = r.finish(); !end) return refused(end.error());
  return std::move(*token);
}

std::string write_console_login_credentials(const ConsoleLoginCredentials& credentials) {
  return write_secret_document([&](json::Writer& w) { write_credentials(w, credentials); });
}

std::string write_console_login_result(const ConsoleLoginResult& result) {
  return write_secret_document([&](json::Writer& w) {
    w.begin_object().key("credentials");
    write_credentials(w, result.credentials);
    w.key("existingQrn").optional_string(result.existing_qrn);
    w.key("newQrn").string(result.new_qrn);
    w.end_object();
  });
}

std::string write_console_login_error(const ConsoleLoginError& error) {
  static constexpr std::string_view codes[] = {"NetworkError", "AuthenticationCancelled", "InvalidAuthCode",
                                               "MissingPermissions", "SecurityViolation", "SystemError",
                                               "Timeout", "AuthorizationFailed", "Other"};
  using enum ConsoleLoginErrorCode;
  const bool has_details = error.code == NetworkError || error.code == SystemError ||
                           error.code == AuthorizationFailed || error.code == Other;
  json::Writer w;
  w.begin_object().key("code").string(codes[static_cast<size_t>(error.code)]);
  if (has_details) w.key("details").string(error.details);
  w.end_object();
  return w.take();
}

std::string write_local_credentials_result(const LocalCredentialsResult& result) {
  json::Writer w;
  w.begin_object().key("credentials").begin_object();
  w.key("accessKeyId").string(result.access_key_id);
  w.key("secretAccessKey").string(result.secret_access_key);
  w.key("sessionToken").optional_string(result.session_token);
  w.key("expiration");
  if (result.expiration_millis) {
    w.integer(*result.expiration_millis);
  } else {
    w.null();
  }
  w.end_object().end_object();
  return w.take();
}

}  // namespace zarn::profiles
