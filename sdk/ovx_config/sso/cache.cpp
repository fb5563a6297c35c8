#include "sdk/ovx_config/sso/cache.hpp"

#include <span>

#include "crypto/interface/digest.hpp"
#include "platform/base/encoding.hpp"
#include "platform/base/ascii.hpp"
#include "sdk/ovx_sdk_core/json.hpp"
#include "sdk/ovx_config/json_members.hpp"
#include "sdk/ovx_config/sso/cache_file.hpp"
#include "sdk/ovx_fernix_json/deserialize.hpp"
#include "sdk/ovx_fernix_json/serialize.hpp"
#include "sdk/ovx_fernix_types/date_time.hpp"
#include "sdk/ovx_runtime/env_config/source.hpp"

namespace ovx_config::pellan::cache {

namespace {

using ovx_fernix_json::Token;
using TokenKind = Token::Kind;
using Error = CachedPellanTokenError;

std::optional<ovx::base::SecretString> clone_secret(const std::optional<ovx::base::SecretString>& s) {
  if (!s) return std::nullopt;
  return s->clone();
}

constexpr auto name_is = ovx::base::eq_ignore_ascii_case;
using Stream = ovx_sdk_core::json::TokenStream;

std::expected<ovx::base::SecretString, Error> secret_text(const Token& value) {
  auto text = value.text.to_unescaped();
  if (!text) return std::unexpected(Error::json_error(ovx_fernix_types::box_error(std::move(text.error()))));
  return cache_file::into_secret(std::move(*text));
}

std::expected<std::string, Error> plain_text(const Token& value) {
  auto text = value.text.to_unescaped();
  if (!text) return std::unexpected(Error::json_error(ovx_fernix_types::box_error(std::move(text.error()))));
  return std::move(*text).into_string();
}

// The members as read, before the required ones are checked.
struct Slots {
  std::optional<ovx::base::SecretString> access_token, client_secret, refresh_token;
  std::optional<std::string> client_id, expires_at, region, registration_expires_at, start_url;
};

std::expected<void, Error> store(Slots& slots, std::string_view name, const Token& value) {
  std::optional<ovx::base::SecretString>* secret = name_is(name, "accessToken")    ? &slots.access_token
                                                   : name_is(name, "clientSecret") ? &slots.client_secret
                                                   : name_is(name, "refreshToken") ? &slots.refresh_token
                                                                                   : nullptr;
  if (secret != nullptr) {
    auto text = secret_text(value);
    if (!text) return std::unexpected(std::move(text.error()));
    *secret = std::move(*text);  // the earlier value's buffer wipes itself
    return {};
  }
  std::optional<std::string>* plain = name_is(name, "clientId")                ? &slots.client_id
                                      : name_is(name, "expiresAt")             ? &slots.expires_at
                                      : name_is(name, "region")                ? &slots.region
                                      : name_is(name, "registrationExpiresAt") ? &slots.registration_expires_at
                                      : name_is(name, "startUrl")              ? &slots.start_url
                                                                               : nullptr;
  if (plain == nullptr) return {};
  auto text = plain_text(value);
  if (!text) return std::unexpected(std::move(text.error()));
  *plain = std::move(*text);
  return {};
}

std::expected<ovx::base::SystemTime, Error> parse_time(std::string_view text, std::string_view field, std::string_view unrepresentable) {
  auto parsed = ovx_fernix_types::DateTime::from_str(text, ovx_fernix_types::TimestampFormat::rfc3339);
  if (!parsed) return std::unexpected(Error::invalid_field(field, ovx_fernix_types::box_error(std::move(parsed.error()))));
  auto instant = parsed->to_system_time();
  if (!instant) return std::unexpected(Error::other(std::string(unrepresentable)));
  return *instant;
}

std::expected<std::string, Error> format_time(ovx::base::SystemTime t) {
  auto text = ovx_fernix_types::DateTime::from_system_time(t).fmt(ovx_fernix_types::TimestampFormat::rfc3339);
  if (!text) return std::unexpected(Error::failed_to_format_date_time(ovx_fernix_types::box_error(std::move(text.error()))));
  return std::move(*text);
}

}  // namespace

CachedPellanToken::CachedPellanToken(const CachedPellanToken& other)
    : access_token(other.access_token.clone()),
      client_id(other.client_id),
      client_secret(clone_secret(other.client_secret)),
      expires_at(other.expires_at),
      refresh_token(clone_secret(other.refresh_token)),
      region(other.region),
      registration_expires_at(other.registration_expires_at),
      start_url(other.start_url) {}

CachedPellanToken& CachedPellanToken::operator=(const CachedPellanToken& other) {
  if (this != &other) *this = CachedPellanToken(other);
  return *this;
}

WriteResult CachedPellanToken::write_diagnostic(DiagnosticWriter& w) const {
  const ovx_fernix_types::Redacted redacted;
  return w.record("CachedPellanToken")
      .field("access_token", redacted)
      .field("client_id", client_id)
      .field("client_secret", redacted)
      .field("expires_at", expires_at)
      .field("refresh_token", redacted)
      .field("region", region)
      .field("registration_expires_at", registration_expires_at)
      .field("start_url", start_url)
      .finish();
}

void CachedPellanTokenError::display(std::string& out) const {
  switch (m_kind) {
    case Kind::failed_to_format_date_time: out += "failed to format date time"; return;
    case Kind::invalid_field:
      out += "invalid value for the `";
      out += m_field;
      out += "` field in the cached Pellan token file";
      return;
    case Kind::io_error: return cache_file::write_io_error_text(out, m_field, m_path);
    case Kind::json_error: out += "invalid JSON in cached Pellan token file"; return;
    case Kind::missing_field: return cache_file::write_missing_field_text(out, m_field, "Pellan");
    case Kind::no_home_directory: out += "couldn't resolve a home directory"; return;
    case Kind::other: out += m_message; return;
  }
}

WriteResult CachedPellanTokenError::write_diagnostic(DiagnosticWriter& w) const {
  switch (m_kind) {
    case Kind::failed_to_format_date_time: return w.record("FailedToFormatDateTime").field("source", m_source).finish();
    case Kind::invalid_field: return w.record("InvalidField").field("field", m_field).field("source", m_source).finish();
    case Kind::io_error:
      return w.record("IoError").field("what", m_field).field("path", m_path.string()).field("source", m_source).finish();
    case Kind::json_error: return w.tuple("JsonError").value(m_source).finish();
    case Kind::missing_field: return w.record("MissingField").field("field", m_field).finish();
    case Kind::no_home_directory: return w.write("NoHomeDirectory");
    case Kind::other: return w.tuple("Other").value(m_message).finish();
  }
  return w.write("");
}

std::filesystem::path pellan_token_cache_path(std::string_view cache_key, std::string_view home_dir) {
  std::string out;
  out.reserve(home_dir.size() + 60);
  out += home_dir;
  auto component = [&out](std::string_view part) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  };
  component(".ovx/pellan/cache");
  const auto digest = ovx::lc::digest(ovx::lc::sha1, std::span(reinterpret_cast<const uint8_t*>(cache_key.data()), cache_key.size()));
  component(ovx::base::hex_encode(digest.bytes()));
  out += ".json";
  return out;
}

std::expected<CachedPellanToken, CachedPellanTokenError> parse_cached_pellan_token(std::string_view bytes) {
  Slots slots;
  constexpr json_members::MemberWalk how{.start_fault_is_json_error = false, .refuse_trailing_tokens = true};
  auto walked = json_members::walk_members<Error>(
      bytes, how, [&](std::string_view name, const Token& value, Stream&) -> std::expected<json_members::ValueUse, Error> {
        if (value.kind == TokenKind::value_string)
          if (auto stored = store(slots, name, value); !stored) return std::unexpected(std::move(stored.error()));
        return json_members::ValueUse::skipped;
      });
  if (!walked) return std::unexpected(std::move(walked.error()));

  if (!slots.access_token) return std::unexpected(Error::missing_field("accessToken"));
  if (!slots.expires_at) return std::unexpected(Error::missing_field("expiresAt"));
  auto expires_at = parse_time(*slots.expires_at, "expiresAt", "Pellan token expiration time cannot be represented by a SystemTime");
  if (!expires_at) return std::unexpected(std::move(expires_at.error()));
  std::optional<ovx::base::SystemTime> registration_expires_at;
  if (slots.registration_expires_at) {
    auto parsed = parse_time(*slots.registration_expires_at, "registrationExpiresAt",
                             "Pellan registration expiration time cannot be represented by a SystemTime");
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    registration_expires_at = *parsed;
  }
  CachedPellanToken token(slots.access_token->reveal(), *expires_at);
  token.client_id = std::move(slots.client_id);
  token.client_secret = std::move(slots.client_secret);
  token.refresh_token = std::move(slots.refresh_token);
  token.region = std::move(slots.region);
  token.registration_expires_at = registration_expires_at;
  token.start_url = std::move(slots.start_url);
  return token;
}

std::expected<CachedPellanToken, CachedPellanTokenError> read_cached_pellan_token(const ovx::base::Environment& env, const ovx::base::FileSystem& fs,
                                                                                std::string_view cache_key) {
  auto home = ovx_runtime::env_config::home_dir(env);
  if (!home) return std::unexpected(Error::no_home_directory());
  std::filesystem::path path = pellan_token_cache_path(cache_key, *home);
  auto bytes = fs.read_file(path);
  if (!bytes)
    return std::unexpected(Error::io_error("read", std::move(path), ovx_fernix_types::box_error(ovx_fernix_types::IoError(bytes.error()))));
  auto parsed = parse_cached_pellan_token(*bytes);
  ovx::base::secure_wipe(bytes->data(), bytes->capacity());
  return parsed;
}

std::expected<ovx::base::SecretString, CachedPellanTokenError> cached_pellan_token_json(const CachedPellanToken& token) {
  auto expires_at = format_time(token.expires_at);
  if (!expires_at) return std::unexpected(std::move(expires_at.error()));
  std::optional<std::string> registration_expires_at;
  if (token.registration_expires_at) {
    auto text = format_time(*token.registration_expires_at);
    if (!text) return std::unexpected(std::move(text.error()));
    registration_expires_at = std::move(*text);
  }
  auto size = [](const auto& v) -> size_t {
    if constexpr (requires { v.has_value(); }) return v ? v->size() : 0;
    else return v.size();
  };
  // Escaping writes at most six bytes per input byte; with room for that the buffer never grows,
  // so no copy of a secret is left behind in released storage.
  const size_t texts = token.access_token.size() + size(token.client_id) + size(token.client_secret) + size(token.refresh_token) +
                       size(token.region) + size(token.start_url) + expires_at->size() + size(registration_expires_at);
  std::string out;
  out.reserve(6 * texts + 160);
  auto o = ovx_fernix_json::json_begin_object(out);
  ovx_fernix_json::json_write_string(o.key("accessToken"), token.access_token.reveal());
  ovx_fernix_json::json_write_string(o.key("expiresAt"), *expires_at);
  if (token.refresh_token) ovx_fernix_json::json_write_string(o.key("refreshToken"), token.refresh_token->reveal());
  if (token.client_id) ovx_fernix_json::json_write_string(o.key("clientId"), *token.client_id);
  if (token.client_secret) ovx_fernix_json::json_write_string(o.key("clientSecret"), token.client_secret->reveal());
  if (registration_expires_at) ovx_fernix_json::json_write_string(o.key("registrationExpiresAt"), *registration_expires_at);
  if (token.region) ovx_fernix_json::json_write_string(o.key("region"), *token.region);
  if (token.start_url) ovx_fernix_json::json_write_string(o.key("startUrl"), *token.start_url);
  o.finish();
  ovx::base::SecretString text(out);
  ovx::base::secure_wipe(out.data(), out.capacity());
  return text;
}

std::expected<void, CachedPellanTokenError> save_pellan_token(const ovx::base::Environment& env, const ovx::base::FileSystem& fs,
                                                              std::string_view cache_key, const CachedPellanToken& token) {
  auto text = cached_pellan_token_json(token);
  if (!text) return std::unexpected(std::move(text.error()));
  auto home = ovx_runtime::env_config::home_dir(env);
  if (!home) return std::unexpected(Error::no_home_directory());
  std::filesystem::path path = pellan_token_cache_path(cache_key, *home);
  if (auto written = cache_file::write_private_file_atomically(fs, path, text->reveal()); !written)
    return std::unexpected(Error::io_error("write", std::move(path), ovx_fernix_types::box_error(ovx_fernix_types::IoError(written.error()))));
  return {};
}

}  // namespace ovx_config::pellan::cache
