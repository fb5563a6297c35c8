// File access behind a path mapping, so code can be tested against a private directory tree.
//
// `RealFileSystem` uses paths as they are; `RootedFileSystem` re-roots every absolute path under
// a directory (a test's temporary directory), and refuses paths that would climb out of it.
// Code that needs POSIX calls of its own asks `resolve` for the real location. Thread-safe.
//
// Every whole-file read stops at `max_whole_file_size`: a bigger file, a huge sparse one or an
// endless one (/dev/zero, a FIFO fed forever) is refused with `file_too_large()` instead of
// filling the memory.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace ovx::base {

// Far above any file the program reads whole (documents, caches, CA bundles), far below what
// would strain the memory.
inline constexpr size_t max_whole_file_size = size_t{16} << 20;

// The refusal of a file longer than max_whole_file_size: value EFBIG, so it compares equal to
// std::errc::file_too_large; its message is "file is larger than 16777216 bytes".
[[nodiscard]] std::error_code file_too_large();

// Reads the open descriptor `fd` to its end through `buffer`, handing every piece to `take`.
// file_too_large() at once when fstat gives a larger size, else as soon as one byte past the limit
// has been read (the size fstat gives is never trusted further: /proc and devices give 0).
[[nodiscard]] std::expected<void, std::error_code> read_whole(int fd, std::span<char> buffer,
                                                               const std::function<void(std::string_view)>& take);

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Where `path` really is; an error (permission_denied) for a path that escapes the root.
  virtual std::expected<std::filesystem::path, std::error_code> resolve(const std::filesystem::path& path) const = 0;

  // The whole file, under read_whole's limit. no_such_file_or_directory when absent. An in-memory
  // file system replaces both whole-file operations.
  [[nodiscard]] virtual std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) const;
  // Replaces the file's content in place (not atomic: the application's atomic writer is for
  // files that must never be seen half written). New files get `mode`.
  [[nodiscard]] virtual std::expected<void, std::error_code> write_file(const std::filesystem::path& path,
                                                                        std::string_view content, unsigned mode = 0644) const;
  bool exists(const std::filesystem::path& path) const;
  bool is_directory(const std::filesystem::path& path) const;
  [[nodiscard]] std::expected<void, std::error_code> create_directories(const std::filesystem::path& path) const;
  // Succeeds when the file is already gone.
  [[nodiscard]] std::expected<void, std::error_code> remove(const std::filesystem::path& path) const;
};

class RealFileSystem final : public FileSystem {
 public:
  std::expected<std::filesystem::path, std::error_code> resolve(const std::filesystem::path& path) const override;
};

class RootedFileSystem final : public FileSystem {
 public:
  explicit RootedFileSystem(std::filesystem::path root) : m_root(std::move(root)) {}
  std::expected<std::filesystem::path, std::error_code> resolve(const std::filesystem::path& path) const override;
  const std::filesystem::path& root() const { return m_root; }

 private:
  std::filesystem::path m_root;
};

FileSystem& real_file_system();

}  // namespace ovx::base
