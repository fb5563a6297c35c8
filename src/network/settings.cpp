/*
 * Checks network settings typed as free text and moves them to and from network.json. The text
 * checks rest on decode_at, which walks UTF-8 one character at a time. validate_network_settings
 * runs the proxy, no-proxy, CA bundle and environment rules over a copy of the input and gives
 * back either that normalised copy or the errors it found. Loading and saving do not call it, so a
 * caller that wants checked values must run it itself. No state is kept between calls.
 */
#include "src/network/settings.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include <sstream>
#include <system_error>

#include "platform/base/file_system.hpp"
#include "src/constants/constants.hpp"
#include "src/utils/atomic_file.hpp"

namespace zarn::network {
namespace {

// Decodes one UTF-8 sequence at `pos`; nothing when it is malformed.
std::optional<char32_t> decode_at(std::string_view text, size_t pos, size_t& length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  unsigned char first = byte(0);
  if (first < 0x80) {
    length = 1;
    return first;
  }
  // The leading one bits give the number of continuation bytes: 0xC3 has two, so one byte follows.
  // Zero marks a stray continuation byte or a lead byte that UTF-8 does not allow.
  size_t extra = (first & 0xe0) == 0xc0 ? 1 : (first & 0xf0) == 0xe0 ? 2 : (first & 0xf8) == 0xf0 ? 3 : 0;
  if (extra == 0 || pos + extra >= text.size()) return std::nullopt;
  // Drops the length bits of the lead byte. For C3 A9 the mask is 0x1f, leaving 3, and the loop
  // makes (3 << 6) | 0x29 = 0xE9.
  char32_t value = first & (0x3f >> extra);
  for (size_t i = 1; i <= extra; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i) & 0x3f);
  }
  // The smallest value each length may carry, indexed by `extra`. Longer spellings of smaller
  // values are refused, so C0 AF does not pass as "/".
  constexpr std::array<char32_t, 4> minimum{0, 0x80, 0x800, 0x10000};
  if (value < minimum[extra] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
  length = extra + 1;
  return value;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}
bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

// Code points of valid UTF-8 text; malformed bytes come out as U+FFFD, one each.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t length = 1;
    auto c = decode_at(text, pos, length);
    out.push_back(c ? *c : 0xfffd);
    // A bad sequence advances by one byte only, so a valid character right after it is still seen:
    // C3 41 gives U+FFFD and then "A".
    pos += c ? length : 1;
  }
  return out;
}


bool has_any(std::string_view text, bool (*pred)(char32_t)) {
  auto points = code_points(text);
  return std::any_of(points.begin(), points.end(), pred);
}

constexpr std::array<std::string_view, 8> managed_names{
    "PATH", "NO_PROXY", "ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY", "OVX_CA_BUNDLE", "KCM_ORIGINAL_ENV",
    "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"};

constexpr std::array<std::string_view, 18> denied_names{
    "ENV", "HOME", "SHELL", "ZDOTDIR", "APPDATA", "COMSPEC", "PATHEXT", "BASH_ENV", "USERPROFILE",
    "OVX_PROFILE", "LOCALAPPDATA", "OVX_CONFIG_FILE", "LOG_DIR_OVERRIDE", "HOME_DIR_OVERRIDE",
    "CONFIG_DIR_OVERRIDE", "KELDRANE_CONFIG_FILE_PATH", "OVX_SHARED_CREDENTIALS_FILE",
    // The crypto library reads its processor-capability mask from here at load; a bad value
    // would stop the application at every start.
    "OPENSSL_IA32CAP"};

constexpr std::array<std::string_view, 8> denied_prefixes{"LD_", "DYLD_", "PYTHON", "XDG_", "GTK_", "GIO_", "GST_", "COR_"};


std::string without_trailing_slashes(std::string text) {
  while (text.ends_with('/')) text.pop_back();
  return text;
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

// RFC 7468 text: the labels of its blocks, or nothing when a block is malformed.
std::optional<std::vector<std::string>> pem_labels(std::string_view text) {
  std::vector<std::string> labels;
  // Holds the label of the block being read and is empty between blocks. Text outside blocks is
  // skipped, and a text without blocks gives an empty list, not a failure.
  std::optional<std::string> open;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();
    std::string_view row = trim_unicode(line);
    if (!open) {
      if (row.starts_with("-----BEGIN ") && row.ends_with("-----") && row.size() >= 16) {
        // Eleven characters precede the label and five follow it: "-----BEGIN CERTIFICATE-----"
        // has 27, so 27 - 16 = 11 are kept.
        open = std::string(row.substr(11, row.size() - 16));
      }
      continue;
    }
    if (row.starts_with("-----END ")) {
      if (row != "-----END " + *open + "-----") return std::nullopt;
      labels.push_back(*open);
      open.reset();
      continue;
    }
    // Only the alphabet is checked; nothing is decoded. Blank rows pass, while a row such as
    // "Name: value" fails on its colon and a second BEGIN row on its dashes.
    if (!std::all_of(row.begin(), row.end(), is_base64_char)) return std::nullopt;
  }
  if (open) return std::nullopt;
  return labels;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    size_t length = 1;
    if (!decode_at(text, pos, length)) return false;
    pos += length;
  }
  return true;
}

std::optional<std::string> environment_text(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length = 1;
    auto c = decode_at(text, begin, length);
    if (!c || !is_white_space(*c)) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    size_t length = 1;
    auto c = decode_at(text, start, length);
    // The decoded character must end exactly at `end`. For a space followed by a stray
    // continuation byte it does not, and the stray byte would otherwise be cut off along with the
    // space.
    if (!c || start + length != end || !is_white_space(*c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_upper(a) == ascii_upper(b);
}

std::optional<std::filesystem::path> network_settings_path() {
  if (auto dir = environment_text("CONFIG_DIR_OVERRIDE")) return std::filesystem::path(*dir) / "network.json";
  std::filesystem::path config;
  // A relative XDG_CONFIG_HOME is ignored in favour of HOME. With neither usable the function
  // returns nothing.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    config = std::filesystem::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return config / "com.orvaneovx.keldrane.dadudiv" / "network.json";
}

std::expected<NetworkSettings, Error> load_network_settings(const std::filesystem::path& path) {
  auto bytes = ovx::base::real_file_system().read_file(path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return NetworkSettings{};
    return std::unexpected(Error{.kind = Error::Kind::settings_read_failed, .subject = path.string(), .os_error_code = bytes.error()});
  }
  const std::string& text = *bytes;
  if (!is_valid_utf8(text)) return std::unexpected(Error{.kind = Error::Kind::settings_not_utf8, .subject = path.string()});
  auto settings = read_network_settings_file(text);
  if (!settings) {
    settings.error().subject = path.string();
    return std::unexpected(std::move(settings.error()));
  }
  return settings;
}

std::expected<void, Error> save_network_settings_file(const std::filesystem::path& path, const NetworkSettings& settings) {
  if (path.has_parent_path()) {
    std::error_code error;
    // An existing directory makes this return false without an error, so only `error` tells of
    // failure.
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(Error{.kind = Error::Kind::create_directory_failed, .os_error_code = error});
  }
  if (auto written = utils::write_private_file_atomically(path, write_network_settings_file(settings)); !written) {
    return std::unexpected(Error{.kind = Error::Kind::write_failed, .detail = written.error().display_text()});
  }
  return {};
}

std::expected<Url, Error> validate_proxy_url(std::string_view text) {
  using enum Error::Kind;
  auto fail = [](Error::Kind kind) { return std::unexpected(Error{.kind = kind}); };
  std::string_view t = trim_unicode(text);
  bool bad_char = has_any(t, [](char32_t c) { return is_white_space(c) || is_control(c) || c == '"' || c == '\''; });
  if (bad_char) return fail(proxy_url_invalid_characters);
  // Catches lists of the form "http=a:80;https=b:80". The test covers the whole text, so a
  // password holding either sign must be percent-encoded.
  if (t.find_first_of(";=") != std::string_view::npos) return fail(proxy_url_per_protocol);
  std::string url_text = t.find("://") != std::string_view::npos ? std::string(t) : "http://" + std::string(t);
  auto url = parse_absolute_url(url_text);
  if (!url) return fail(proxy_url_invalid);
  if (url->scheme != "http" && url->scheme != "https") {
    return fail(url->scheme.starts_with("socks") ? proxy_url_socks_unsupported : proxy_url_invalid_scheme);
  }
  if (!url->host || url->host->empty()) return fail(proxy_url_invalid);
  if ((!url->path.empty() && url->path != "/") || url->query || url->fragment) return fail(proxy_url_has_path);
  return *url;
}

std::expected<std::vector<std::string>, Error> parse_no_proxy_list(std::string_view text) {
  std::vector<std::string> kept;
  // `start` passes the end of the text after the last piece, which ends the loop. Empty text
  // yields one empty piece and so an empty list.
  for (size_t start = 0; start <= text.size();) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = trim_unicode(text.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    if (has_any(piece, [](char32_t c) { return is_white_space(c) || is_control(c) || c == ';'; })) {
      return std::unexpected(Error{.kind = Error::Kind::no_proxy_invalid});
    }
    // Only the star goes: "*.corp.example" is kept as ".corp.example", while a lone "*" stays
    // whole. This comes before the comparison, so "*.a.example, .A.example" gives one entry,
    // ".a.example".
    std::string entry(piece.starts_with("*.") ? piece.substr(1) : piece);
    bool repeated = std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return equals_ignoring_ascii_case(k, entry); });
    if (!repeated) kept.push_back(std::move(entry));
  }
  return kept;
}

// Nothing means the bundle passed; otherwise the text is an error code. Only the PEM framing and
// the presence of a CERTIFICATE block are checked, and one malformed block fails the whole file.
std::optional<std::string> check_ca_bundle(const std::filesystem::path& path) {
  auto bytes = ovx::base::real_file_system().read_file(path);
  if (!bytes) return "ca-bundle-unreadable";
  auto labels = pem_labels(*bytes);
  if (!labels || std::find(labels->begin(), labels->end(), "CERTIFICATE") == labels->end()) return "ca-bundle-not-pem";
  return std::nullopt;
}

bool is_valid_environment_name(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

bool is_managed_environment_name(std::string_view upper) {
  return std::find(managed_names.begin(), managed_names.end(), upper) != managed_names.end();
}

bool is_denied_environment_name(std::string_view upper) {
  if (std::find(denied_names.begin(), denied_names.end(), upper) != denied_names.end()) return true;
  return std::any_of(denied_prefixes.begin(), denied_prefixes.end(), [&](auto prefix) { return upper.starts_with(prefix); });
}

// The checks run to the end and gather errors, so they can be shown together. `out` starts as a
// copy to carry over fields that have no rule here.
std::expected<NetworkSettings, std::vector<NetworkSettingsError>> validate_network_settings(
    const NetworkSettings& settings) {
  std::vector<NetworkSettingsError> errors;
  NetworkSettings out = settings;

  out.proxy_url = std::string(trim_unicode(settings.proxy_url));
  if (!out.proxy_url.empty()) {
    auto proxy = validate_proxy_url(out.proxy_url);
    if (proxy) {
      out.proxy_url = without_trailing_slashes(proxy->text());
    } else {
      errors.push_back({"proxyUrl", std::nullopt, display_text(proxy.error())});
    }
  }

  if (auto entries = parse_no_proxy_list(settings.no_proxy); entries) {
    out.no_proxy.clear();
    for (const auto& entry : *entries) out.no_proxy += (out.no_proxy.empty() ? "" : ",") + entry;
  } else {
    errors.push_back({"noProxy", std::nullopt, display_text(entries.error())});
  }

  out.ca_bundle = std::string(trim_unicode(settings.ca_bundle));
  if (!out.ca_bundle.empty()) {
    if (auto code = check_ca_bundle(out.ca_bundle)) errors.push_back({"caBundle", std::nullopt, *code});
  }

  if (settings.apply_proxy_to_webview) {
    // Run again on the normalised text. A filled-in but bad address was already reported above, so
    // only two cases add an error: a valid address that is not http or has no port, and no address
    // at all.
    auto proxy = validate_proxy_url(out.proxy_url);
    if (proxy && (proxy->scheme != "http" || !proxy->port)) {
      errors.push_back({"proxyUrl", std::nullopt, "webview-proxy-needs-explicit-port"});
    } else if (!proxy && out.proxy_url.empty()) {
      errors.push_back({"proxyUrl", std::nullopt, "webview-proxy-requires-url"});
    }
  }

  out.environment.clear();
  for (size_t i = 0; i < settings.environment.size(); ++i) {
    const auto& entry = settings.environment[i];
    std::string name(trim_unicode(entry.name));
    if (name.empty() && entry.value.empty()) continue;
    // The index is the row's place in the input, blank rows included: with a blank row 0, "A" in
    // row 1 and "a" in row 2, row 2 is the duplicate.
    auto index = static_cast<uint32_t>(i);
    std::string upper = ascii_upper(name);
    // The first rule that matches gives the row its single code. Duplicates are sought among kept
    // rows, so a rejected row does not block a later good one of the same name.
    const char* code = nullptr;
    if (!is_valid_environment_name(name)) {
      code = "env-name-invalid";
    } else if (is_managed_environment_name(upper)) {
      code = "env-name-managed";
    } else if (is_denied_environment_name(upper)) {
      code = "env-name-denied";
    } else if (entry.value.find('\0') != std::string::npos) {
      code = "env-value-invalid";
    } else if (std::any_of(out.environment.begin(), out.environment.end(),
                           [&](const auto& kept) { return equals_ignoring_ascii_case(kept.name, name); })) {
      code = "env-name-duplicate";
    }
    if (code != nullptr) {
      errors.push_back({"environment", index, code});
    } else {
      out.environment.push_back({name, entry.value});
    }
  }

  if (!errors.empty()) return std::unexpected(std::move(errors));
  return out;
}

// Accepts text that does not parse. The password alone is masked where the parsed address has one;
// otherwise all user information before the last "@" is.
std::string redact_proxy_url(std::string_view text) {
  bool added = text.find("://") == std::string_view::npos;
  std::string url_text = added ? "http://" + std::string(text) : std::string(text);
  if (auto url = parse_absolute_url(url_text); url && !url->password.empty()) {
    url->password = "****";
    std::string shown = without_trailing_slashes(url->text());
    if (added && shown.starts_with("http://")) shown.erase(0, 7);
    // A text left unchanged, such as one already masked, falls through to the broader rule below.
    if (shown != text) return shown;
  }
  // The last "@" is used because a password may hold one: "u:p@ss@host" becomes "****@host" by
  // this rule.
  size_t at = text.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  size_t scheme_end = text.find("://");
  size_t m = scheme_end != std::string_view::npos && scheme_end < at ? scheme_end + 3 : 0;
  size_t start = 0;
  while (start < m && (text[start] == '"' || text[start] == '\'')) ++start;
  return std::string(text.substr(start, m - start)) + "****" + std::string(text.substr(at));
}

bool is_service_domain_bypass(std::string_view entry) {
  std::string_view rest = trim_unicode(entry);
  while (rest.starts_with('.')) rest.remove_prefix(1);
  if (rest.empty()) return false;
  std::string lowered(rest);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  using namespace zarn::constants;
  // Names are compared whole, after leading dots and case are removed, so a longer host name under
  // a listed domain does not match by itself.
  for (auto name : {std::string_view("*"), provider_top_level_label, provider_api_domain, provider_sign_in_domain,
                    provider_service_domain, product_service_domain}) {
    if (lowered == name) return true;
  }
  return false;
}

EnvironmentFinding make_environment_finding(Severity severity, std::string_view code,
                                            std::optional<std::string_view> subject,
                                            std::optional<std::string_view> raw_value) {
  EnvironmentFinding finding;
  finding.severity = severity;
  finding.code = std::string(code);
  if (subject) finding.subject = std::string(*subject);
  // The raw value goes through the masking before it is stored, so callers pass it unmasked.
  if (raw_value) finding.value = redact_proxy_url(*raw_value);
  return finding;
}

}  // namespace zarn::network
