#include "sdk/ovx_config/login/token.hpp"

#include "platform/base/encoding.hpp"
#include "platform/base/fatal.hpp"
#include "sdk/ovx_config/json_credentials.hpp"
#include "sdk/ovx_config/json_members.hpp"
#include "sdk/ovx_config/sso/cache_file.hpp"
#include "platform/base/ascii.hpp"
#include "sdk/ovx_sdk_core/json.hpp"
#include "sdk/ovx_fernix_json/deserialize.hpp"
#include "sdk/ovx_fernix_json/serialize.hpp"
#include "sdk/ovx_fernix_types/date_time.hpp"
#include "sdk/ovx_login_cache/login_cache_path.hpp"

namespace ovx_config::login::token {

namespace {

using ovx_fernix_json::Token;
using ovx_fernix_json::TokenResult;
using TokenKind = Token::Kind;
using Error = LoginTokenError;
using Kind = LoginTokenError::Kind;

using cache_file::into_secret;
constexpr auto name_is = ovx::base::eq_ignore_ascii_case;
using Stream = ovx_sdk_core::json::TokenStream;

Error json_error(ovx_fernix_json::DeserializeError e) { return Error::json_error(ovx_fernix_types::box_error(std::move(e))); }
Error json_message(std::string text) { return Error::json_error(ovx_fernix_types::message_error(std::move(text))); }

// The bytes of the "accessToken" object, from its opening to its closing brace; an object inside
// it is refused (the credentials document is flat), arrays are passed over.
std::expected<std::string_view, Error> access_token_object(Stream& s, std::string_view bytes) {
  TokenResult open = s.next();
  const size_t start = (*open)->offset;
  size_t arrays = 0;
  for (;;) {
    TokenResult t = s.next();
    if (!t) return std::unexpected(json_error(std::move(t.error())));
    if (!*t) return std::unexpected(json_message("unexpected end of JSON parsing `accessToken`"));
    switch ((*t)->kind) {
      case TokenKind::start_object: return std::unexpected(json_message("unexpected nested object in `accessToken`"));
      case TokenKind::start_array: ++arrays; break;
      case TokenKind::end_array: --arrays; break;
      case TokenKind::end_object:
        if (arrays == 0) return bytes.substr(start, (*t)->offset - start + 1);
        break;
      default: break;
    }
  }
}

struct Slots {
  std::optional<ovx::base::SecretString> access_key_id, secret_access_key, session_token, refresh_token, dpop_key;
  std::optional<std::string> account_id, token_type, identity_token, client_id;
  std::optional<ovx::base::SystemTime> expires_at;
};

std::expected<void, Error> read_access_token(Slots& slots, std::string_view object) {
  if (!ovx::base::is_valid_utf8(object)) return std::unexpected(json_message("invalid UTF-8 in `accessToken`"));
  auto document = json_credentials::parse_json_credentials(object);
  if (!document) return std::unexpected(Error::json_error(ovx_fernix_types::box_error(std::move(document.error()))));
  if (auto* failure = std::get_if<json_credentials::ErrorCodeDocument>(&*document))
    return std::unexpected(json_message("error parsing `accessToken`: " + std::string(failure->code.view()) + " - " + std::string(failure->message.view())));
  auto& c = std::get<json_credentials::RefreshableCredentials>(*document);
  slots.access_key_id = into_secret(std::move(c.access_key_id));
  slots.secret_access_key = into_secret(std::move(c.secret_access_key));
  slots.session_token = into_secret(std::move(c.session_token));
  slots.account_id.reset();
  if (c.account_id) slots.account_id = std::move(*c.account_id).into_string();
  slots.expires_at = c.expiration;
  return {};
}

std::expected<void, Error> store_text(Slots& slots, std::string_view name, const Token& value) {
  enum class Slot { none, token_type, refresh_token, identity_token, client_id, dpop_key } slot = Slot::none;
  if (name_is(name, "tokenType")) slot = Slot::token_type;
  else if (name_is(name, "refreshToken")) slot = Slot::refresh_token;
  else if (name_is(name, "idToken")) slot = Slot::identity_token;
  else if (name_is(name, "clientId")) slot = Slot::client_id;
  else if (name_is(name, "dpopKey")) slot = Slot::dpop_key;
  if (slot == Slot::none) return {};
  auto text = value.text.to_unescaped();
  if (!text) return std::unexpected(Error::json_error(ovx_fernix_types::box_error(std::move(text.error()))));
  switch (slot) {
    case Slot::token_type: slots.token_type = std::move(*text).into_string(); break;
    case Slot::identity_token: slots.identity_token = std::move(*text).into_string(); break;
    case Slot::client_id: slots.client_id = std::move(*text).into_string(); break;
    case Slot::refresh_token: slots.refresh_token = into_secret(std::move(*text)); break;
    case Slot::dpop_key: {
      // A PEM text whose line breaks were escaped twice reads as PEM.
      ovx::base::SecretString key = into_secret(std::move(*text));
      ovx::base::SecretString unescaped;
      std::string_view k = key.reveal();
      for (size_t i = 0; i < k.size(); ++i) {
        if (k[i] == '\\' && i + 1 < k.size() && k[i + 1] == 'n') {
          unescaped.append("\n");
          ++i;
        } else {
          unescaped.append(k.substr(i, 1));
        }
      }
      slots.dpop_key = std::move(unescaped);
      break;
    }
    case Slot::none: break;
  }
  return {};
}

std::string_view kind_name(Kind k) {
  static constexpr std::string_view names[] = {"FailedToFormatDateTime", "IoError",         "JsonError",        "MissingField", "NoHomeDirectory",
                                               "ExpiredToken",           "WrongIdentityType", "RefreshFailed", "Other"};
  return names[static_cast<size_t>(k)];
}

}  // namespace

CachedLoginToken::CachedLoginToken(const CachedLoginToken& other)
    : access_token(other.access_token),
      token_type(other.token_type),
      identity_token(other.identity_token),
      refresh_token(other.refresh_token.clone()),
      client_id(other.client_id),
      dpop_key(other.dpop_key.clone()) {}

CachedLoginToken& CachedLoginToken::operator=(const CachedLoginToken& other) {
  if (this != &other) *this = CachedLoginToken(other);
  return *this;
}

ovx::base::SystemTime CachedLoginToken::expiry() const {
  if (!access_token.expiry()) ovx::base::fatal("a cached Login token always has an expiry");
  return *access_token.expiry();
}

WriteResult CachedLoginToken::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("CachedLoginToken")
      .field("access_token", access_token)
      .field("token_type", token_type)
      .field("identity_token", identity_token)
      .field("refresh_token", ovx_fernix_types::Redacted{})
      .field("client_id", client_id)
      .field("dpop_key", ovx_fernix_types::Redacted{})
      .finish();
}

std::optional<std::string_view> LoginTokenError::message() const {
  if ((m_kind == Kind::refresh_failed && m_has_message) || m_kind == Kind::other) return m_message;
  return std::nullopt;
}

void LoginTokenError::display(std::string& out) const {
  switch (m_kind) {
    case Kind::failed_to_format_date_time: out += "failed to format date time"; return;
    case Kind::io_error: return cache_file::write_io_error_text(out, m_field, m_path);
    case Kind::json_error: out += "invalid JSON in cached Login token file"; return;
    case Kind::missing_field: return cache_file::write_missing_field_text(out, m_field, "Login");
    case Kind::no_home_directory: out += "couldn't resolve a home directory"; return;
    case Kind::expired_token: out += "cached Login token is expired"; return;
    case Kind::wrong_identity_type:
      out += "wrong identity type for Login. Expected DPoP private key but got `";
      out += ovx_fernix_types::diagnostic_text(*m_identity);
      out += "`";
      return;
    case Kind::refresh_failed:
      out += "failed to refresh cached Login token";
      if (m_has_message) out += ": " + m_message;
      return;
    case Kind::other: out += "failed to load cached Login token: " + m_message; return;
  }
}

WriteResult LoginTokenError::write_diagnostic(DiagnosticWriter& w) const {
  switch (m_kind) {
    case Kind::io_error: return w.record("IoError").field("what", m_field).field("path", m_path.string()).field("source", m_source).finish();
    case Kind::missing_field: return w.record("MissingField").field("field", m_field).finish();
    case Kind::no_home_directory:
    case Kind::expired_token: return w.write(kind_name(m_kind));
    case Kind::wrong_identity_type: return w.tuple("WrongIdentityType").value(*m_identity).finish();
    case Kind::refresh_failed:
      return w.record("RefreshFailed").field("message", message()).field("source", m_source).finish();
    case Kind::other: return w.record("Other").field("message", m_message).field("source", m_source).finish();
    case Kind::failed_to_format_date_time:
    case Kind::json_error: return w.record(kind_name(m_kind)).field("source", m_source).finish();
  }
  return w.write("");
}

ovx_credential_types::CredentialsError login_token_error_into_credentials_error(LoginTokenError e) {
  using ovx_credential_types::CredentialsError;
  const Kind kind = e.kind();
  auto boxed = ovx_fernix_types::box_error(std::move(e));
  switch (kind) {
    case Kind::failed_to_format_date_time:
    case Kind::missing_field:
    case Kind::wrong_identity_type: return CredentialsError::invalid_configuration(std::move(boxed));
    case Kind::refresh_failed: return CredentialsError::provider_error(std::move(boxed));
    default: return CredentialsError::unhandled(std::move(boxed));
  }
}

std::expected<std::filesystem::path, LoginTokenError> login_cache_dir(const ovx::base::Environment& env) {
  // The shared path function falls back on the password database and stops the program when it
  // finds no home either; here a missing home is an error the provider reports.
  if (!env.get_non_empty("OVX_LOGIN_CACHE_DIRECTORY") && !env.get_non_empty("HOME_DIR_OVERRIDE") && !env.get_non_empty("HOME"))
    return std::unexpected(Error::no_home_directory());
  return ovx::login_cache::login_cache_directory(env);
}

std::filesystem::path login_cache_file_name(const std::filesystem::path& directory, std::string_view login_session) {
  return directory / ovx::login_cache::login_cache_file_name(login_session);
}

std::expected<CachedLoginToken, LoginTokenError> read_login_token_file(std::string_view bytes) {
  Slots slots;
  // Whatever follows the top-level object is never read.
  constexpr json_members::MemberWalk how{.start_fault_is_json_error = false, .refuse_trailing_tokens = false};
  auto walked = json_members::walk_members<Error>(
      bytes, how, [&](std::string_view name, const Token& value, Stream& s) -> std::expected<json_members::ValueUse, Error> {
        if (value.kind == TokenKind::start_object && name_is(name, "accessToken")) {
          auto object = access_token_object(s, bytes);
          if (!object) return std::unexpected(std::move(object.error()));
          if (auto read = read_access_token(slots, *object); !read) return std::unexpected(std::move(read.error()));
          return json_members::ValueUse::consumed;
        }
        if (value.kind == TokenKind::value_string)
          if (auto stored = store_text(slots, name, value); !stored) return std::unexpected(std::move(stored.error()));
        return json_members::ValueUse::skipped;
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (!slots.access_key_id) return std::unexpected(Error::missing_field("accessKeyId"));
  if (!slots.secret_access_key) return std::unexpected(Error::missing_field("secretAccessKey"));
  if (!slots.session_token) return std::unexpected(Error::missing_field("sessionToken"));
  if (!slots.account_id) return std::unexpected(Error::missing_field("accountId"));
  if (!slots.client_id) return std::unexpected(Error::missing_field("clientId"));
  if (!slots.dpop_key) return std::unexpected(Error::missing_field("dpopKey"));
  if (!slots.refresh_token) return std::unexpected(Error::missing_field("refreshToken"));
  if (!slots.expires_at) return std::unexpected(Error::missing_field("expiresAt"));
  ovx_credential_types::CredentialsBuilder b;
  b.access_key_id(slots.access_key_id->reveal())
      .secret_access_key(slots.secret_access_key->reveal())
      .session_token(slots.session_token->reveal())
      .account_id(ovx_credential_types::AccountId{std::move(*slots.account_id)})
      .expiry(slots.expires_at)
      .provider_name("Login");
  CachedLoginToken token(b.build(), slots.refresh_token->reveal(), std::move(*slots.client_id), slots.dpop_key->reveal());
  token.token_type = std::move(slots.token_type);
  token.identity_token = std::move(slots.identity_token);
  return token;
}

std::expected<ovx::base::SecretString, LoginTokenError> login_token_json(const CachedLoginToken& token) {
  const auto& c = token.access_token;
  if (!c.session_token() || !c.account_id() || !c.expiry()) ovx::base::fatal("a cached Login token has a session token, an account id and an expiry");
  auto expires_at = ovx_fernix_types::DateTime::from_system_time(*c.expiry()).fmt(ovx_fernix_types::TimestampFormat::rfc3339);
  if (!expires_at) return std::unexpected(Error::failed_to_format_date_time(ovx_fernix_types::box_error(std::move(expires_at.error()))));
  const size_t texts = c.access_key_id().size() + c.secret_access_key().size() + c.session_token()->size() + c.account_id()->inner.size() +
                       expires_at->size() + (token.token_type ? token.token_type->size() : 0) + token.refresh_token.size() +
                       (token.identity_token ? token.identity_token->size() : 0) + token.client_id.size() + token.dpop_key.size();
  // Escaping writes at most six bytes per input byte: the buffer never grows, so no copy of a
  // secret is left in released storage.
  std::string out;
  out.reserve(6 * texts + 200);
  auto o = ovx_fernix_json::json_begin_object(out);
  auto a = o.key("accessToken").start_object();
  a.key("accessKeyId").string(c.access_key_id());
  a.key("secretAccessKey").string(c.secret_access_key());
  a.key("sessionToken").string(*c.session_token());
  a.key("accountId").string(c.account_id()->inner);
  a.key("expiresAt").string(*expires_at);
  a.finish();
  if (token.token_type) o.key("tokenType").string(*token.token_type);
  o.key("refreshToken").string(token.refresh_token.reveal());
  if (token.identity_token) o.key("idToken").string(*token.identity_token);
  o.key("clientId").string(token.client_id);
  o.key("dpopKey").string(token.dpop_key.reveal());
  o.finish();
  ovx::base::SecretString text(out);
  ovx::base::secure_wipe(out.data(), out.capacity());
  return text;
}

}  // namespace ovx_config::login::token
