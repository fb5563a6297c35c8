// Rewrites whole files so that a reader sees either the old or the new content, never a part, and
// locks a file between processes for a read-modify-write. Thread-safe: every write uses a
// temporary file of its own.
//
// A target that is a symbolic link is written through the link: the file it points to (after
// every link in the chain) is replaced, and the link stays, so dotfiles kept by a link farm get
// the new content. The content goes to "." + name + ".tmp." + a fresh UUID in that file's
// directory, created exclusively and never through a link, is flushed to stable storage and
// renamed over the file; the directory is then flushed so the rename survives a crash. On any
// failure the temporary file is removed and the target is unchanged. That directory is opened once
// when the write begins, and every later step works inside it: a directory link on the way that
// changes in the meantime cannot move the rename elsewhere.
//
// A target that exists and is neither a regular file nor a directory (a device, a FIFO, a socket),
// also behind a link, is refused before anything is written: the rename would replace it. The name
// is looked at again just before the rename, and what stands there then is refused the same way.
//
// A writer killed before its rename leaves its temporary file behind: every write first removes
// the temporary files of this pattern in the target's directory that are regular files untouched
// for `stale_temporary_age` and no longer locked. A writer holds an `flock` on its temporary file
// from `create` to the commit or the drop, which ends with its process, so a live writer's file
// is left alone however long it waits for its data. The file is its owner's to read and write
// until the commit, which gives it the target's bits before the rename, so the sweep can open it
// to test the lock (with a shared lock, which NFS grants through a descriptor open for reading).
// A program removes them at its start as well (`remove_stale_temporaries`), since a directory it
// does not write to again would keep them.
//
// The lock is an advisory `flock` on "." + name + ".lock" beside the (link-resolved) target,
// which stays in place: removing it would let a waiter lock a file nobody else opens. Writers
// that only replace a file need no lock; every read-modify-write of a shared file holds it from
// the read until the rename, in every process and thread (two locks of one process exclude each
// other as well).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/base/unique_fd.hpp"

namespace ovx::base {

inline constexpr std::chrono::seconds stale_temporary_age{60};
inline constexpr std::chrono::milliseconds default_lock_wait{10000};

// The permission bits the written file ends with.
struct FileMode {
  // A new target's bits; the umask narrows them unless `exact`.
  unsigned new_file = 0666;
  // An existing target keeps its permission bits (without set-id and sticky bits); otherwise it
  // gets `new_file`.
  bool keep_existing = true;
  // `new_file` is set as it stands, whatever the umask.
  bool exact = false;

  // An ordinary file: 0666 less the umask when new, an existing file's bits kept.
  static constexpr FileMode ordinary() { return {}; }
  // A file holding secrets: always exactly 0600, an existing wider file narrowed.
  static constexpr FileMode owner_only() { return {.new_file = 0600, .keep_existing = false, .exact = true}; }
  // A program: 0755 less the umask when new, an existing file's bits kept.
  static constexpr FileMode executable() { return {.new_file = 0755}; }
};

// The refusal of a target that is a device, a FIFO or a socket; its message is "not a regular
// file" (the caller names the path).
[[nodiscard]] std::error_code not_a_regular_file();

// Where a write of `path` lands: `path` with every symbolic link of its last component followed
// (relative links against the link's directory). A missing file or a dangling link's target is
// returned as it stands. Errors: too_many_symbolic_link_levels after 40 links, or lstat's error.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> resolve_link_target(const std::filesystem::path& path);

// A file being written whole; the target changes only at `commit`. Dropping an uncommitted one
// removes its temporary file. Move-only.
class AtomicFile {
 public:
  // Creates the temporary file for `target` (after the link resolution and stale clean-up above).
  // Errors: invalid_argument for an empty path, the root or a path without a file name (".",
  // ".."); not_a_regular_file() for a device, FIFO or socket at the (link-resolved) target; the
  // system's error of resolving or of creating the file (no_such_file_or_directory for a missing
  // directory).
  [[nodiscard]] static std::expected<AtomicFile, std::error_code> create(const std::filesystem::path& target, FileMode mode);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Appends to the temporary file. Errors: the write's; the file is then only fit to be dropped.
  [[nodiscard]] std::expected<void, std::error_code> write(std::string_view bytes);
  // Flushes, closes and renames over the target, then flushes the directory (its failure is not
  // reported: the content is in place). Errors: not_a_regular_file() when a device, FIFO, socket or
  // link has taken the target's name since `create`; the failing step's. The temporary file is
  // removed.
  [[nodiscard]] std::expected<void, std::error_code> commit();

  // The file that is renamed over: the target after link resolution.
  [[nodiscard]] const std::filesystem::path& target() const { return m_target; }

 private:
  AtomicFile(std::filesystem::path target, UniqueFd directory, std::string temporary, UniqueFd fd, unsigned mode);
  void discard();

  std::filesystem::path m_target;
  UniqueFd m_directory;     // the target's directory, as `create` found it
  std::string m_temporary;  // the temporary file's name in it; empty once renamed or removed
  UniqueFd m_fd;
  unsigned m_mode;  // the permission bits the file gets at the commit
};

// Removes the temporary files that killed writers left in `directory`, by the rule above. Failures
// are ignored: it is tidying.
void remove_stale_temporaries(const std::filesystem::path& directory);

// `bytes` as the whole content of `path`. Errors: file_too_large() (file_system.hpp) for content
// longer than the whole-file readers take, before anything is touched; those of
// `AtomicFile::create`, `write`, `commit`.
[[nodiscard]] std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                                         FileMode mode);

// An exclusive inter-process lock of one file, released when dropped. Move-only.
class FileLock {
 public:
  // Waits up to `wait` for the lock of `target` (whose directory must exist; the lock file is
  // created 0600 when missing). Errors: timed_out when another holder keeps it longer; the
  // system's error of resolving or opening the lock file.
  [[nodiscard]] static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& target,
                                                                        std::chrono::milliseconds wait = default_lock_wait);
  // The two steps of `acquire`, for a caller that tells their failures apart or wants other
  // permission bits: the lock file of `target` opened, created with `mode` less the umask when
  // missing, and not yet locked; then the wait for the lock on it. Errors as `acquire`'s.
  [[nodiscard]] static std::expected<UniqueFd, std::error_code> open_lock_file(const std::filesystem::path& target,
                                                                               unsigned mode = 0600);
  [[nodiscard]] static std::expected<FileLock, std::error_code> lock(UniqueFd lock_file,
                                                                     std::chrono::milliseconds wait = default_lock_wait);

 private:
  explicit FileLock(UniqueFd fd) : m_fd(std::move(fd)) {}
  UniqueFd m_fd;
};

}  // namespace ovx::base
