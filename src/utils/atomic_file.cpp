#include "src/utils/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/base/uuid.hpp"

namespace zarn::utils {
namespace fs = std::filesystem;
namespace {

class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  // Closes now and reports the close error, which can carry a delayed write failure.
  bool close() {
    int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0;
  }

 private:
  int m_fd;
};

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (n == 0) return std::unexpected(IoError(std::make_error_code(std::errc::io_error), "failed to write whole buffer"));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

constexpr std::string_view temporary_marker = ".tmp.";

// "." + name + ".tmp." + a lower-case UUID: a temporary file of this writer, whatever its target.
bool is_our_temporary_name(std::string_view name) {
  constexpr size_t uuid_size = 36;
  if (name.size() <= 1 + temporary_marker.size() + uuid_size || name.front() != '.') return false;
  std::string_view uuid = name.substr(name.size() - uuid_size);
  if (!name.substr(0, name.size() - uuid_size).ends_with(temporary_marker)) return false;
  if (std::any_of(uuid.begin(), uuid.end(), [](char c) { return c >= 'A' && c <= 'F'; })) return false;
  return ovx::base::Uuid::parse(uuid).has_value();
}

// A writer killed between creating its temporary file and the rename leaves the file behind, and
// nothing else would ever remove it. Before writing into a directory, remove such leftovers: our
// own name pattern, a regular file (never a link), untouched for a minute, so a concurrent
// writer's file in the middle of its write is left alone. Failures are ignored: it is tidying.
void remove_stale_temporaries(const fs::path& directory) {
  const auto cutoff = fs::file_time_type::clock::now() - stale_temporary_age;
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_our_temporary_name(it->path().filename().native())) continue;
    std::error_code entry_ec;
    if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
    auto modified = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec || modified > cutoff) continue;
    ::unlink(it->path().c_str());
  }
}

std::expected<void, IoError> write_atomically(const fs::path& path, std::string_view bytes, bool secret) {
  fs::path parent = path.parent_path();
  if (path.empty() || path == path.root_path()) return std::unexpected(IoError::invalid_input("Path has no parent directory"));
  fs::path name = path.filename();
  if (name.empty() || name == ".." || name == ".") return std::unexpected(IoError::invalid_input("Path has no file name"));
  if (parent.empty()) parent = ".";
  remove_stale_temporaries(parent);

  // Keep the permission bits of an existing target; a private file is always owner-only.
  mode_t mode = secret ? 0600 : 0666;
  struct stat st{};
  bool existed = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (existed && !secret) mode = st.st_mode & 07777;

  fs::path tmp = parent / ("." + name.string() + ".tmp." + ovx::base::Uuid::random_v4().to_string());
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return std::unexpected(IoError::last());

  auto fail = [&tmp](IoError e) -> std::expected<void, IoError> {
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(e));
  };
  // open() applies the umask; an existing target's bits are restored exactly.
  if (existed && !secret && ::fchmod(fd.get(), mode) != 0) return fail(IoError::last());
  if (auto w = write_all(fd.get(), bytes); !w) return fail(w.error());
  if (::fsync(fd.get()) != 0) return fail(IoError::last());
  if (!fd.close()) return fail(IoError::last());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(IoError::last());

  // The rename is durable only once the directory entry is on disk; a failure here cannot undo
  // the rename, and the content is already in place, so it is not reported.
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace

std::expected<void, IoError> write_file_atomically(const fs::path& path, std::string_view bytes) {
  return write_atomically(path, bytes, false);
}

std::expected<void, IoError> write_private_file_atomically(const fs::path& path, std::string_view bytes) {
  return write_atomically(path, bytes, true);
}

}  // namespace zarn::utils
