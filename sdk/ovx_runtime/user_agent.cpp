/*
 * Builds the user-agent record and renders it as one header value. `user_agent_from_environment`
 * fills in the fixed facts and the execution environment; callers may then add frameworks, an
 * application name or metrics before `user_agent_header_value` joins the parts with single spaces.
 * Business metrics are written as short codes from a table that is built on first use and only
 * read afterwards. The character rule is applied in `AdditionalMetadata::create`, while rendering
 * copies the other texts as they are, so the finished value can still be refused as a header.
 */
#include "sdk/ovx_runtime/user_agent.hpp"

#include <array>

#include "platform/base/fatal.hpp"
#include "sdk/ovx_fernix_runtime_api/http/headers.hpp"

namespace ovx_runtime::user_agent {
namespace {

// Two steps are needed because `#` does not expand its argument. `OVX_STR` expands `__GNUC__`
// first, giving "13" for major version 13; `OVX_STR2` alone would give "__GNUC__".
#define OVX_STR2(x) #x
#define OVX_STR(x) OVX_STR2(x)
constexpr std::string_view language = "cpp";
constexpr std::string_view compiler_version = "gcc-" OVX_STR(__GNUC__) "." OVX_STR(__GNUC_MINOR__) "." OVX_STR(__GNUC_PATCHLEVEL__);
#undef OVX_STR
#undef OVX_STR2
constexpr std::string_view sdk_version = "1.7.0";

// Lowercase names for the header, indexed by the enumerator's value, so the array must keep the
// order of `OsFamily`. The diagnostic writer below has its own capitalised list with the same
// constraint.
constexpr std::string_view os_family_text(OsFamily f) {
  constexpr std::array<std::string_view, 6> names = {"windows", "linux", "macos", "android", "ios", "other"};
  return names[static_cast<size_t>(f)];
}

constexpr size_t max_codes = 350;

// Every code in number order, built once.
const std::vector<std::string>& codes() {
  // The table is never changed after this initialisation, so the views that `metric_code` hands
  // out stay valid.
  static const std::vector<std::string> table = [] {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    std::vector<std::string> out;
    std::vector<size_t> digits = {0};  // least significant first
    // The smaller bound decides: with 98 metrics the table ends at number 97, whose code is "Ah".
    for (size_t n = 0; n < business_metric_count && n < max_codes; ++n) {
      std::string code;
      for (size_t i = digits.size(); i-- > 0;) code += alphabet[digits[i]];
      out.push_back(std::move(code));
      // Counts up by one with carry. After 63 ("-") the only digit wraps to 0 and a new digit is
      // added.
      for (size_t i = 0;; ++i) {
        if (i == digits.size()) {
          // The new digit starts at 0, not 1, so 64 becomes "AA" and 65 "AB"; ordinary base 64
          // would go on with "BA".
          digits.push_back(0);
          break;
        }
        if (++digits[i] < 64) break;
        digits[i] = 0;
      }
    }
    return out;
  }();
  return table;
}

}  // namespace

WriteResult write_diagnostic(DiagnosticWriter& w, OsFamily f) {
  constexpr std::array<std::string_view, 6> names = {"Windows", "Linux", "Macos", "Android", "Ios", "Other"};
  return w.write(names[static_cast<size_t>(f)]);
}

WriteResult OvxUserAgent::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("OvxUserAgent")
      .field("sdk_metadata", sdk_metadata)
      .field("ua_metadata", ua_metadata)
      .field("api_metadata", api_metadata)
      .field("os_metadata", os_metadata)
      .field("language_metadata", language_metadata)
      .field("exec_env_metadata", exec_env_metadata)
      .field("business_metrics", business_metrics)
      .field("framework_metadata", framework_metadata)
      .field("app_name", app_name)
      .field("build_env_additional_metadata", build_env_additional_metadata)
      .field("additional_metadata", additional_metadata)
      .finish();
}

void InvalidMetadataValue::display(std::string& out) const {
  out += "User agent metadata can only have alphanumeric characters, or any of '!' |  '#' |  '$' |  '%' |  '&' |  "
         "'\\'' |  '*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' |  '~'";
}

// Accepts "http#fernix-1.2" and refuses "a b". The struct can also be filled directly, which skips
// this check.
std::expected<AdditionalMetadata, InvalidMetadataValue> AdditionalMetadata::create(std::string_view value) {
  // The empty text is allowed here, unlike an HTTP token.
  if (!value.empty() && !ovx_fernix_runtime_api::http::is_token(value)) return std::unexpected(InvalidMetadataValue());
  return AdditionalMetadata{std::string(value)};
}

std::optional<std::string_view> metric_code(BusinessMetric m) {
  const auto& table = codes();
  if (m.number >= table.size()) return std::nullopt;
  return table[m.number];
}

// `api.version` is a view, so the text behind it must outlive the returned record; the service id
// is owned.
OvxUserAgent user_agent_from_environment(const ovx::base::Environment& env, ApiMetadata api) {
  OvxUserAgent ua;
  if (auto exec = env.get("OVX_EXECUTION_ENV")) ua.exec_env_metadata = ExecEnvMetadata{std::move(*exec)};
  ua.sdk_metadata = {language, sdk_version};
  ua.ua_metadata = {"2.1"};
  ua.api_metadata = std::move(api);
  ua.os_metadata = {OsFamily::Linux, std::nullopt};
  ua.language_metadata = {language, compiler_version, {}};
  return ua;
}

namespace {
// "m/" and the codes, cut as `business_metrics_text` says, written at the end of `out`.
void append_business_metrics(std::string& out, const BusinessMetrics& metrics) {
  out += "m/";
  // Marks the end of "m/", so the limit below counts the codes and commas alone, wherever in the
  // header this part stands.
  const size_t start = out.size();
  for (BusinessMetric m : metrics.metrics) {
    auto code = metric_code(m);
    // Numbers from 98 on have no code and stop the program here.
    if (!code) ovx::base::fatal("every business metric has a code");
    if (out.size() != start) out += ',';
    out += *code;
  }
  // Distinct metrics cannot get this far: all 98 codes with their commas take 229 bytes. A list
  // with repeats can, and then the comma found and everything after it go, so no code is cut in
  // half.
  if (out.size() - start > 1024) {
    size_t comma = out.rfind(',', start + 1023);
    // `rfind` searches the whole string and may find a comma in an earlier header part; that one
    // must not be used as the cut.
    out.resize(comma == std::string::npos || comma < start ? start + 1024 : comma);
  }
}
}  // namespace

// An empty list gives the bare "m/" here, while the header value leaves the part out.
std::string business_metrics_text(const BusinessMetrics& metrics) {
  std::string out;
  append_business_metrics(out, metrics);
  return out;
}

std::string user_agent_header_value(const OvxUserAgent& ua) { return user_agent_header_value(ua, ua.business_metrics, {}); }

// Written into one string, part after part: the value is made for every request.
std::string user_agent_header_value(const OvxUserAgent& ua, const BusinessMetrics& metrics, std::span<const AdditionalMetadata> more) {
  std::string out;
  out.reserve(256);
  auto append = [&](std::initializer_list<std::string_view> texts) {
    for (std::string_view t : texts) out += t;
  };
  append({"ovx-sdk-", ua.sdk_metadata.name, "/", ua.sdk_metadata.version, " "});
  append({"ua/", ua.ua_metadata.version, " "});
  append({"api/", ua.api_metadata.service_id, "/", ua.api_metadata.version, " "});
  append({"os/", os_family_text(ua.os_metadata.os_family)});
  if (ua.os_metadata.version) append({"/", *ua.os_metadata.version});
  append({" lang/", ua.language_metadata.lang, "/", ua.language_metadata.version});
  for (const AdditionalMetadata& e : ua.language_metadata.extras.entries) append({" md/", e.value});
  // From here on each part but the last brings its own trailing space, so an absent part leaves no
  // double space.
  out += ' ';
  if (ua.exec_env_metadata) append({"exec-env/", ua.exec_env_metadata->name, " "});
  if (!metrics.metrics.empty()) {
    append_business_metrics(out, metrics);
    out += ' ';
  }
  // The temporary from `to_string()` lives until the end of this full expression, long enough for
  // `append` to copy from the view.
  for (const FrameworkMetadata& f : ua.framework_metadata) append({f.to_string(), " "});
  for (const AdditionalMetadata& m : ua.additional_metadata.entries) append({"md/", m.value, " "});
  for (const AdditionalMetadata& m : more) append({"md/", m.value, " "});
  if (ua.app_name) append({"app/", ua.app_name->text()});
  // Without an application name the value still ends in the separator of the part before.
  if (out.ends_with(' ')) out.pop_back();
  return out;
}

}  // namespace ovx_runtime::user_agent
