/*
 * Derives a time-stamped name beside a file and renames the file to it; the same path and time
 * give the same name.
 */
#include "src/utils/corrupt_copy.hpp"

#include <cstdio>

namespace zarn::utils {
namespace fs = std::filesystem;

fs::path corrupt_copy_path(const fs::path& path, ovx::base::SystemTime now) {
  // "2025-03-02T14:05:09.123Z" -> "20250302T140509.123Z"; a time outside the text range keeps the
  // shape with zeros.
  auto text = ovx::base::format_rfc3339(now, ovx::base::FractionDigits::millis).value_or("0000-00-00T00:00:00.000Z");
  std::string stamp;
  for (char c : text)
    if (c != '-' && c != ':') stamp += c;
  return path.parent_path() / (path.filename().string() + ".corrupt-" + stamp);
}

std::expected<fs::path, IoError> move_aside(const fs::path& path, ovx::base::SystemTime now) {
  fs::path aside = corrupt_copy_path(path, now);
  // IoError::last() reads errno, so no other call may come between it and the failed rename.
  if (std::rename(path.c_str(), aside.c_str()) != 0) return std::unexpected(IoError::last());
  return aside;
}

}  // namespace zarn::utils
