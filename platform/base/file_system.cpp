#include "platform/base/file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/base/unique_fd.hpp"

namespace ovx::base {
namespace fs = std::filesystem;
namespace {

std::error_code last_error() { return last_os_error(); }

class FileSizeCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file size"; }
  std::string message(int) const override {
    return "file is larger than " + std::to_string(max_whole_file_size) + " bytes";
  }
  std::error_condition default_error_condition(int value) const noexcept override {
    return std::generic_category().default_error_condition(value);
  }
};

}  // namespace

std::error_code file_too_large() {
  static const FileSizeCategory category;
  return {EFBIG, category};
}

std::expected<void, std::error_code> read_whole(int fd, std::span<char> buffer,
                                                const std::function<void(std::string_view)>& take) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > static_cast<off_t>(max_whole_file_size))
    return std::unexpected(file_too_large());
  size_t total = 0;
  for (;;) {
    // Never asks for more than one byte past the limit, so an endless file costs the limit only.
    const size_t want = std::min(buffer.size(), max_whole_file_size + 1 - total);
    const ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return {};
    total += static_cast<size_t>(n);
    if (total > max_whole_file_size) return std::unexpected(file_too_large());
    take(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
}

std::expected<std::string, std::error_code> FileSystem::read_file(const fs::path& path) const {
  auto real = resolve(path);
  if (!real) return std::unexpected(real.error());
  UniqueFd f(::open(real->c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return std::unexpected(last_error());
  std::string content;
  char buf[16384];
  auto read = read_whole(f.get(), buf, [&](std::string_view piece) { content.append(piece); });
  if (!read) return std::unexpected(read.error());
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
