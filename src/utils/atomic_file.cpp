/*
 * Passes whole-file writes to the platform's atomic writer and turns its error codes into IoError.
 * The two public functions differ only in the file mode they hand to the shared helper.
 */
#include "src/utils/atomic_file.hpp"

#include "platform/base/atomic_file.hpp"

namespace zarn::utils {
namespace fs = std::filesystem;
namespace {

// The platform's writer, with this application's texts for the paths it refuses.
std::expected<void, IoError> write_atomically(const fs::path& path, std::string_view bytes, ovx::base::FileMode mode) {
  auto written = ovx::base::write_file_atomically(path, bytes, mode);
  if (written) return {};
  if (written.error() == std::errc::invalid_argument) {
    // One platform code covers both cases, so the path itself picks the text: "/" has no parent,
    // "dir/.." has no file name.
    if (path.empty() || path == path.root_path()) return std::unexpected(IoError::invalid_input("Path has no parent directory"));
    return std::unexpected(IoError::invalid_input("Path has no file name"));
  }
  if (written.error() == ovx::base::not_a_regular_file())
    return std::unexpected(IoError(written.error(), path.string() + " is not a regular file; it was left as it is"));
  // Without a text of its own, the error displays the system's message for the code.
  return std::unexpected(IoError(written.error()));
}

}  // namespace

std::expected<void, IoError> write_file_atomically(const fs::path& path, std::string_view bytes) {
  return write_atomically(path, bytes, ovx::base::FileMode::ordinary());
}

std::expected<void, IoError> write_private_file_atomically(const fs::path& path, std::string_view bytes) {
  return write_atomically(path, bytes, ovx::base::FileMode::owner_only());
}

}  // namespace zarn::utils
