#include "platform/base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include "platform/base/file_system.hpp"
#include "platform/base/uuid.hpp"

namespace ovx::base {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view temporary_marker = ".tmp.";
constexpr int max_link_hops = 40;  // the kernel's own limit for one path

// "." + name + ".tmp." + a lower-case UUID: a temporary file of this writer, whatever its target.
bool is_our_temporary_name(std::string_view name) {
  constexpr size_t uuid_size = 36;
  if (name.size() <= 1 + temporary_marker.size() + uuid_size || name.front() != '.') return false;
  std::string_view uuid = name.substr(name.size() - uuid_size);
  if (!name.substr(0, name.size() - uuid_size).ends_with(temporary_marker)) return false;
  if (std::any_of(uuid.begin(), uuid.end(), [](char c) { return c >= 'A' && c <= 'F'; })) return false;
  return Uuid::parse(uuid).has_value();
}

class AtomicFileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "atomic file"; }
  std::string message(int) const override { return "not a regular file"; }
};

}  // namespace

std::error_code not_a_regular_file() {
  static const AtomicFileCategory category;
  return {1, category};
}

// A writer killed between creating its temporary file and the rename leaves the file behind (with
// whatever secret it held). Only our own name pattern, only a regular file (never a link), only one
// untouched for a while and not locked: its writer holds a lock on it that ends with its process,
// and a live one may wait longer than that for its data (a stalled download). The lock is tested
// as NFS honours it too, where flock is a lock over the whole file: a shared one through a
// descriptor open for reading (an exclusive one needs one open for writing). A writer's file is
// its owner's to read and write until the commit; one that cannot be opened to test the lock
// stays. Failures are ignored: it is tidying.
void remove_stale_temporaries(const fs::path& directory) {
  const auto cutoff = fs::file_time_type::clock::now() - stale_temporary_age;
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_our_temporary_name(it->path().filename().native())) continue;
    std::error_code entry_ec;
    if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
    auto modified = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec || modified > cutoff) continue;
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int lock = LOCK_SH;
    UniqueFd fd(::open(it->path().c_str(), O_RDONLY | flags));
    if (!fd && errno == EACCES) {
      fd.reset(::open(it->path().c_str(), O_WRONLY | flags));
      lock = LOCK_EX;
    }
    if (!fd || ::flock(fd.get(), lock | LOCK_NB) != 0) continue;
    ::unlink(it->path().c_str());
  }
}

namespace {

std::expected<void, std::error_code> check_target(const fs::path& path) {
  if (path.empty() || path == path.root_path()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const fs::path name = path.filename();
  if (name.empty() || name == ".." || name == ".") return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return {};
}

fs::path directory_of(const fs::path& path) { return path.parent_path().empty() ? fs::path(".") : path.parent_path(); }

}  // namespace

std::expected<fs::path, std::error_code> resolve_link_target(const fs::path& path) {
  fs::path current = path;
  for (int hop = 0; hop <= max_link_hops; ++hop) {
    struct stat st{};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;
      return std::unexpected(last_os_error());
    }
    if (!S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    fs::path next = fs::read_symlink(current, ec);
    if (ec) return std::unexpected(ec);
    current = next.is_absolute() ? next : directory_of(current) / next;
  }
  return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

AtomicFile::AtomicFile(fs::path target, UniqueFd directory, std::string temporary, UniqueFd fd, unsigned mode)
    : m_target(std::move(target)),
      m_directory(std::move(directory)),
      m_temporary(std::move(temporary)),
      m_fd(std::move(fd)),
      m_mode(mode) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : m_target(std::move(other.m_target)),
      m_directory(std::move(other.m_directory)),
      m_temporary(std::exchange(other.m_temporary, {})),
      m_fd(std::move(other.m_fd)),
      m_mode(other.m_mode) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    m_target = std::move(other.m_target);
    m_directory = std::move(other.m_directory);
    m_temporary = std::exchange(other.m_temporary, {});
    m_fd = std::move(other.m_fd);
    m_mode = other.m_mode;
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  // Removed before its descriptor, and so its lock, goes: no sweep takes it for a dead writer's.
  if (!m_temporary.empty() && m_directory) ::unlinkat(m_directory.get(), m_temporary.c_str(), 0);
  m_temporary.clear();
  m_fd.reset();
}

namespace {

constexpr mode_t owner_read_write = S_IRUSR | S_IWUSR;

// What stands at `name` in `directory`, the name itself looked at (a link is a link): none when
// nothing does. The rename would put a regular file where a device, FIFO or socket stood (as root,
// /dev/zero behind a linked credentials file), or where a link stood that the resolution did not
// see. A directory goes on to the rename, which refuses it.
std::expected<std::optional<struct stat>, std::error_code> replaceable_entry(int directory, const std::string& name) {
  struct stat st{};
  if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(last_os_error());
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::unexpected(not_a_regular_file());
  return st;
}

}  // namespace

std::expected<AtomicFile, std::error_code> AtomicFile::create(const fs::path& path, FileMode mode) {
  if (auto checked = check_target(path); !checked) return std::unexpected(checked.error());
  auto target = resolve_link_target(path);
  if (!target) return std::unexpected(target.error());
  if (auto checked = check_target(*target); !checked) return std::unexpected(checked.error());
  const fs::path directory_path = directory_of(*target);
  UniqueFd directory(::open(directory_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A directory one may write but not list still takes the file; only its flush is then lost.
  if (!directory && errno == EACCES) directory.reset(::open(directory_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!directory) return std::unexpected(last_os_error());
  const std::string name = target->filename().string();
  auto existing = replaceable_entry(directory.get(), name);
  if (!existing) return std::unexpected(existing.error());
  remove_stale_temporaries(directory_path);

  mode_t bits = mode.new_file & 0777;
  bool set_bits = mode.exact;
  if (mode.keep_existing && *existing && S_ISREG((*existing)->st_mode)) {
    // Never carry set-id bits over: the new content is not what they were granted for.
    bits = (*existing)->st_mode & 0777;
    set_bits = true;
  }
  std::string temporary = "." + name + std::string(temporary_marker) + Uuid::random_v4().to_string();
  // Until the commit the file is its owner's to read and write, whatever the target's bits (a 0400
  // or 0000 target's): the sweep opens it to test its writer's lock. The commit sets the bits.
  UniqueFd fd(::openat(directory.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       bits | owner_read_write));
  if (!fd) return std::unexpected(last_os_error());
  struct stat created{};
  if (::fstat(fd.get(), &created) != 0) return std::unexpected(last_os_error());
  // A new file's bits, narrowed by the umask as open() narrowed them.
  if (!set_bits) bits &= created.st_mode;
  AtomicFile file(std::move(*target), std::move(directory), std::move(temporary), std::move(fd), bits);
  // Held to the commit or the drop, and ended with the process: the sweep's sign of a live writer.
  // Where the file system has no such locks, the sweep cannot test it either and leaves it.
  (void)::flock(file.m_fd.get(), LOCK_EX | LOCK_NB);
  // The umask may have narrowed what open() set: bits that must hold exactly, and the owner's
  // read and write, are set again.
  if ((created.st_mode & 0777) != (bits | owner_read_write) && ::fchmod(file.m_fd.get(), bits | owner_read_write) != 0)
    return std::unexpected(last_os_error());
  return file;
}

std::expected<void, std::error_code> AtomicFile::write(std::string_view bytes) {
  if (!m_fd) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  return write_all(m_fd.get(), bytes);
}

std::expected<void, std::error_code> AtomicFile::commit() {
  if (!m_fd) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  auto fail = [this](std::error_code e) -> std::expected<void, std::error_code> {
    discard();
    return std::unexpected(e);
  };
  if ((m_mode & owner_read_write) != owner_read_write && ::fchmod(m_fd.get(), m_mode) != 0) return fail(last_os_error());
  if (::fsync(m_fd.get()) != 0) return fail(last_os_error());
  // The lock belongs to the open file, not the descriptor: a copy keeps it through the close, whose
  // error is reported, to the rename.
  const UniqueFd locked(::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0));
  if (auto closed = m_fd.close()) return fail(closed);
  const std::string name = m_target.filename().string();
  if (auto existing = replaceable_entry(m_directory.get(), name); !existing) return fail(existing.error());
  if (::renameat(m_directory.get(), m_temporary.c_str(), m_directory.get(), name.c_str()) != 0) return fail(last_os_error());
  m_temporary.clear();
  // The rename is durable only once the directory entry is on disk; a failure here cannot undo
  // the rename, and the content is already in place, so it is not reported.
  (void)::fsync(m_directory.get());
  return {};
}

std::expected<void, std::error_code> write_file_atomically(const fs::path& path, std::string_view bytes, FileMode mode) {
  // A file its own readers would refuse is not written: the old one stays readable.
  if (bytes.size() > max_whole_file_size) return std::unexpected(file_too_large());
  auto file = AtomicFile::create(path, mode);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

std::expected<FileLock, std::error_code> FileLock::acquire(const fs::path& path, std::chrono::milliseconds wait) {
  auto fd = open_lock_file(path);
  if (!fd) return std::unexpected(fd.error());
  return lock(std::move(*fd), wait);
}

std::expected<UniqueFd, std::error_code> FileLock::open_lock_file(const fs::path& path, unsigned mode) {
  if (auto checked = check_target(path); !checked) return std::unexpected(checked.error());
  auto target = resolve_link_target(path);
  if (!target) return std::unexpected(target.error());
  const fs::path lock_path = directory_of(*target) / ("." + target->filename().string() + ".lock");
  UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode & 0777)));
  if (!fd) return std::unexpected(last_os_error());
  return fd;
}

std::expected<FileLock, std::error_code> FileLock::lock(UniqueFd fd, std::chrono::milliseconds wait) {
  if (!fd) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  // Polled rather than blocking, so that a holder that never lets go costs a bounded wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(20))) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FileLock(std::move(fd));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(last_os_error());
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(std::make_error_code(std::errc::timed_out));
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace ovx::base
