#include "platform/host/desktop.hpp"

#include <unistd.h>

#include <cctype>
#include <system_error>

#include "platform/runtime/process.hpp"

namespace ovx::host {
namespace {

// Never looked up on PATH: a directory early on a tampered search path must not choose the
// opener.
std::optional<std::filesystem::path> xdg_open_path() {
  for (const char* candidate : {"/usr/bin/xdg-open", "/bin/xdg-open", "/usr/local/bin/xdg-open"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

bool is_url(std::string_view target) {
  const size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (char c : target.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return std::isalpha(static_cast<unsigned char>(target[0])) != 0;
}

}  // namespace

std::expected<void, std::string> open_with_xdg_open(std::string_view target) {
  auto opener = xdg_open_path();
  if (!opener) return std::unexpected("xdg-open is not installed");
  // An absolute path cannot begin with "-", so the target is never taken for an option.
  std::string argument(target);
  if (!is_url(target)) {
    std::error_code error;
    argument = std::filesystem::absolute(std::filesystem::path(target), error).string();
    if (error) return std::unexpected(error.message());
  }
  auto child = runtime::Command(opener->string()).arg(std::move(argument)).set_stdin(runtime::Stdio::null).spawn();
  if (!child) return std::unexpected(child.error().message());
  // Dropping the child lets it run; the runtime reaps it when it ends.
  return {};
}

}  // namespace ovx::host
