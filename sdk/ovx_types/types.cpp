/*
 * Implements the lookups, parsers and texts behind the shared configuration's value types. Input
 * is checked once at the edge, in `Env::get`, the mode parser and `AppName::make`, and a refusal
 * comes back as an error value instead of an exception. Display texts and diagnostic texts are
 * produced separately, since one is a message and the other shows structure. Several texts come
 * from tables indexed by an enum's numeric value, so the order of those tables and of the
 * enumerators must change together.
 */
#include "sdk/ovx_types/types.hpp"

#include <atomic>

#include "platform/base/ascii.hpp"
#include "platform/base/encoding.hpp"
#include "platform/base/environment.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_runtime_api/http/headers.hpp"

namespace ovx_types {

namespace os_shim_internal {

Env::Value Env::get(std::string_view name) const {
  // Tests the pointer, not the contents: an empty map still replaces the process environment and
  // answers NotPresent for every name.
  if (m_map) {
    // The map's default ordering has no lookup by string_view, so a temporary key string is built.
    auto it = m_map->find(std::string(name));
    if (it == m_map->end()) return std::unexpected(NotPresent{});
    return it->second;
  }
  std::optional<std::string> raw = ovx::base::process_environment().get(name);
  if (!raw) return std::unexpected(NotPresent{});
  std::string value = std::move(*raw);
  // Map values are returned unchecked above; this test covers process values alone. The bytes move
  // into the error, so the caller can still report what was set.
  if (!ovx::base::is_valid_utf8(value)) return std::unexpected(NotUnicode{std::move(value)});
  return value;
}

}  // namespace os_shim_internal


namespace {
// Positions must match AccountIdEndpointMode, because the parser casts the index to the enum;
// swapping two entries would silently swap two modes.
constexpr std::string_view mode_texts[] = {"preferred", "disabled", "required"};
}

WriteResult write_diagnostic(DiagnosticWriter& w, AccountIdEndpointMode m) {
  static constexpr std::string_view names[] = {"Preferred", "Disabled", "Required"};
  return w.write(names[static_cast<size_t>(m)]);
}

void AccountIdEndpointModeParseError::display(std::string& out) const {
  out += "error parsing string `" + m_text + "` as `AccountIdEndpointMode`, valid options are: ";
  // Formatting the list as a diagnostic value supplies the brackets and quotes, so the message
  // follows the table when a mode is added.
  out += ovx_fernix_types::diagnostic_text(std::vector<std::string_view>(std::begin(mode_texts), std::end(mode_texts)));
}

WriteResult AccountIdEndpointModeParseError::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("AccountIdEndpointModeParseError").field("mode_string", m_text).finish();
}

std::expected<AccountIdEndpointMode, AccountIdEndpointModeParseError> account_id_endpoint_mode_from_str(
    std::string_view text) {
  // "Disabled" fails at index 0, matches at 1 and becomes the enumerator with value 1.
  for (size_t i = 0; i < std::size(mode_texts); ++i)
    if (ovx::base::eq_ignore_ascii_case(text, mode_texts[i])) return static_cast<AccountIdEndpointMode>(i);
  return std::unexpected(AccountIdEndpointModeParseError(std::string(text)));
}

namespace app_name {

void InvalidAppName::display(std::string& out) const {
  out += "The app name can only have alphanumeric characters, or any of '!' |  '#' |  '$' |  '%' |  '&' |  '\\'' |  "
         "'*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' |  '~'";
}

namespace {
// Shared by all threads and never cleared, so the long-name warning stays spent until the process
// ends.
std::atomic<bool> g_warned_long_name{false};
}  // namespace

std::expected<AppName, InvalidAppName> AppName::make(std::string name) {
  // The token check comes first, so a refused name cannot use up the warning. What passes is
  // ASCII, which makes the byte count below equal to the character count.
  if (!ovx_fernix_runtime_api::http::is_token(name)) return std::unexpected(InvalidAppName());
  if (name.size() > 50) {
    // A failed exchange writes the current value into `expected`, so it has to be a fresh local in
    // each call.
    bool expected = false;
    // Only the call that flips the flag logs, so the warning appears once per process even when
    // the log level filtered it out the first time.
    if (g_warned_long_name.compare_exchange_strong(expected, true)) {
      OVX_LOG_WARN("ovx_types::app_name",
                   "The `app_name` set when configuring the SDK client is recommended to have no more than 50 characters.");
    }
  }
  return AppName(std::move(name));
}

}  // namespace app_name

std::string FrameworkMetadata::to_string() const {
  std::string out = "lib/" + name;
  if (version) out += "/" + *version;
  return out;
}

WriteResult origin::Origin::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("Origin")
      .field_with("inner",
                  [&](DiagnosticWriter& i) -> WriteResult {
                    // The scope is written through Verbatim so that it appears without quotes, as
                    // in `ProfileFile(Service)`.
                    std::string_view scope = m_scope == OriginScope::shared ? "Shared" : "Service";
                    switch (m_source) {
                      // The nmqs and unknown sources print no scope; their factories fix it to
                      // shared, so two such origins also compare equal.
                      case Source::nmqs: return i.write("Nmqs");
                      case Source::profile_file: return i.tuple("ProfileFile").value(ovx_fernix_types::Verbatim{scope}).finish();
                      case Source::environment_variable:
                        return i.tuple("EnvironmentVariable").value(ovx_fernix_types::Verbatim{scope}).finish();
                      case Source::programmatic: return i.tuple("Programmatic").value(ovx_fernix_types::Verbatim{scope}).finish();
                      case Source::unknown: return i.write("Unknown");
                    }
                    return {};
                  })
      .finish();
}

namespace {
// For one row: the kind's diagnostic name, the label of its text in the diagnostic record, and the
// words put before that text in the display message.
struct CodecKind {
  std::string_view name, field, prefix;
};
// Indexed by SchemaCodecError::Kind, so the rows must keep the enumerators' order. The numeric
// kinds hold a row to keep later indexes aligned, but just their name is read.
constexpr CodecKind codec_kinds[] = {
    {"TypeMismatch", "message", "type mismatch: "},
    {"MissingMember", "member_name", "missing required member: "},
    {"UnknownMember", "member_name", "unknown member: "},
    {"InvalidInput", "message", "invalid input: "},
    {"UnsupportedOperation", "message", "unsupported operation: "},
    {"WriteFailed", "message", "write failed: "},
    {"NumericCoercionOverflow", "", ""},
    {"NumericCoercionLossy", "", ""},
    {"BlobDecodeFailed", "message", "blob decode failed: "},
    {"TimestampParseFailed", "message", "timestamp parse failed: "},
    {"Custom", "message", ""},
};
}  // namespace

void SchemaCodecError::display(std::string& out) const {
  switch (m_kind) {
    case Kind::numeric_coercion_overflow: out += "numeric value " + m_text + " out of range for " + m_target; return;
    case Kind::numeric_coercion_lossy:
      out += "numeric value " + m_text + " cannot be coerced to " + m_target + " without precision loss";
      return;
    default:
      // For missing_member with the text "Name", row 1 supplies the prefix and the result is
      // "missing required member: Name".
      out += codec_kinds[static_cast<size_t>(m_kind)].prefix;
      out += m_text;
  }
}

WriteResult SchemaCodecError::write_diagnostic(DiagnosticWriter& w) const {
  const CodecKind& k = codec_kinds[static_cast<size_t>(m_kind)];
  // The numeric kinds carry a target as well as a value, so they need two fields and bypass the
  // table's single label.
  if (m_kind == Kind::numeric_coercion_overflow || m_kind == Kind::numeric_coercion_lossy) {
    return w.record(k.name).field("target", m_target).field("value", m_text).finish();
  }
  return w.record(k.name).field(k.field, m_text).finish();
}

}  // namespace ovx_types
