#include "src/commands/origin_guards.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/host/origin.hpp"
#include "src/constants/constants.hpp"

namespace zarn::commands {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  static constexpr std::array<std::pair<std::string_view, uint16_t>, 5> ports = {
      {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}}};
  for (const auto& [name, port] : ports) {
    if (name == scheme) return port;
  }
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return scheme == "file" || default_port(scheme).has_value(); }

// Browsers strip leading and trailing controls and blanks, and tabs and line breaks anywhere.
std::string cleaned(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// A host of plain ASCII without the characters that would change its meaning once decoded.
bool acceptable_host(std::string_view host, bool special) {
  for (unsigned char c : host) {
    if (c <= 0x20 || c >= 0x7f) return false;
    switch (c) {
      case '#': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\': case ']':
      case '^': case '|': case '%':
        return false;
      default: break;
    }
    if (special && (c == '"' || c == '{' || c == '}' || c == '`')) return false;
  }
  return true;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view input) {
  const std::string text = cleaned(input);
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  ParsedUrl url;
  url.scheme = lowered(std::string_view(text).substr(0, colon));
  const bool special = is_special(url.scheme);
  std::string_view rest = std::string_view(text).substr(colon + 1);

  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  if (special && url.scheme != "file") {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
  } else {
    return url;  // no authority: a URL without a host
  }

  size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  std::string_view authority = rest.substr(0, end);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      has_port = true;
    }
    for (char c : host.substr(1, host.size() - 2)) {
      if (!(is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.')) return std::nullopt;
    }
  } else if (const size_t last = authority.rfind(':'); last != std::string_view::npos) {
    host = authority.substr(0, last);
    port = authority.substr(last + 1);
    has_port = true;
    if (!acceptable_host(host, special)) return std::nullopt;
  } else if (!acceptable_host(host, special)) {
    return std::nullopt;
  }

  if (has_port && !port.empty()) {
    uint32_t value = 0;
    for (char c : port) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (value > 65535) return std::nullopt;
    }
    if (default_port(url.scheme) != value) url.port = static_cast<uint16_t>(value);
  }

  if (host.empty()) {
    if (special && url.scheme != "file") return std::nullopt;
    if (url.port) return std::nullopt;
    return url;
  }
  url.host = special ? lowered(host) : std::string(host);
  return url;
}

std::string display_text(GuardError error) {
  switch (error) {
    case GuardError::invalid_command: return std::string(invalid_command_text);
    case GuardError::untrusted_url: return std::string(untrusted_url_text);
  }
  return std::string(invalid_command_text);
}

std::expected<void, GuardError> ensure_main_window_is_local(const ovx::host::App& app) {
  const ovx::host::WindowPtr main = app.get_window("main");
  if (!main) return std::unexpected(GuardError::invalid_command);
  const auto text = main->url();
  if (!text) return std::unexpected(GuardError::invalid_command);
  const auto url = parse_url(*text);
  if (!url) return std::unexpected(GuardError::invalid_command);
  if (url->scheme == ovx::host::asset_scheme || url->host == ovx::host::asset_https_host || url->host == "localhost")
    return {};
  return std::unexpected(GuardError::invalid_command);
}

std::expected<void, GuardError> ensure_webview_is_local(const ovx::host::Window& webview) {
  const auto text = webview.url();
  if (!text) return std::unexpected(GuardError::invalid_command);
  const auto url = parse_url(*text);
  if (url && (url->scheme == ovx::host::asset_scheme || url->host == ovx::host::asset_https_host)) return {};
  return std::unexpected(GuardError::invalid_command);
}

std::expected<std::string, GuardError> validate_trusted_url(const ParsedUrl& url) {
  if (!url.host) return std::unexpected(GuardError::untrusted_url);
  const std::string& host = *url.host;
  if (url.scheme == ovx::host::asset_scheme && host == ovx::host::local_host) return host;
  if (url.scheme == "https" && !url.port) {
    if (host == ovx::host::asset_https_host) return host;
    const std::string suffix = "." + std::string(constants::monitor_domain);
    if (host.size() > suffix.size() && host.ends_with(suffix)) return host;
  }
  return std::unexpected(GuardError::untrusted_url);
}

}  // namespace zarn::commands
