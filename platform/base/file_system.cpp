#include "platform/base/file_system.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/unique_fd.hpp"

namespace ovx::base {
namespace fs = std::filesystem;
namespace {

std::error_code last_error() { return last_os_error(); }

}  // namespace

std::expected<std::string, std::error_code> FileSystem::read_file(const fs::path& path) const {
  auto real = resolve(path);
  if (!real) return std::unexpected(real.error());
  UniqueFd f(::open(real->c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return std::unexpected(last_error());
  std::string content;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  return content;
}

std::expected<void, std::error_code> FileSystem::write_file(const fs::path& path, std::string_view content,
                                                            unsigned mode) const {
  auto real = resolve(path);
  if (!real) return std::unexpected(real.error());
  UniqueFd f(::open(real->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!f) return std::unexpected(last_error());
  return write_all(f.get(), content);
}

bool FileSystem::exists(const fs::path& path) const {
  auto real = resolve(path);
  std::error_code ec;
  return real && fs::exists(*real, ec);
}

bool FileSystem::is_directory(const fs::path& path) const {
  auto real = resolve(path);
  std::error_code ec;
  return real && fs::is_directory(*real, ec);
}

std::expected<void, std::error_code> FileSystem::create_directories(const fs::path& path) const {
  auto real = resolve(path);
  if (!real) return std::unexpected(real.error());
  std::error_code ec;
  fs::create_directories(*real, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

std::expected<void, std::error_code> FileSystem::remove(const fs::path& path) const {
  auto real = resolve(path);
  if (!real) return std::unexpected(real.error());
  std::error_code ec;
  fs::remove(*real, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

std::expected<fs::path, std::error_code> RealFileSystem::resolve(const fs::path& path) const { return path; }

std::expected<fs::path, std::error_code> RootedFileSystem::resolve(const fs::path& path) const {
  fs::path inside = path.lexically_normal().relative_path();
  if (!inside.empty() && *inside.begin() == "..") return std::unexpected(std::make_error_code(std::errc::permission_denied));
  return m_root / inside;
}

FileSystem& real_file_system() {
  static RealFileSystem fs;
  return fs;
}

}  // namespace ovx::base
