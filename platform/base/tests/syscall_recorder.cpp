/*
 * Stands in for four C library calls and keeps a per-thread list of what passes through them.
 * SyscallRecording's constructor creates the list and its destructor clears it; a null t_calls
 * tells the wrappers to forward without recording. An entry is added before the real call runs, so
 * a call that then fails is listed as well.
 */
#include "platform/base/tests/syscall_recorder.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstring>

namespace ovx::base::testing {
namespace {

thread_local std::vector<std::string>* t_calls = nullptr;

template <class F>
F next(const char* name) {
  static_assert(sizeof(F) == sizeof(void*));
  // RTLD_NEXT searches the objects loaded after this one; an ordinary lookup could return the
  // wrapper itself, which would then call itself without end.
  void* symbol = ::dlsym(RTLD_NEXT, name);
  F f;
  std::memcpy(&f, &symbol, sizeof f);
  return f;
}

}  // namespace

SyscallRecording::SyscallRecording() { t_calls = new std::vector<std::string>; }
SyscallRecording::~SyscallRecording() {
  delete t_calls;
  t_calls = nullptr;
}
const std::vector<std::string>& SyscallRecording::calls() const { return *t_calls; }

}  // namespace ovx::base::testing

using ovx::base::testing::t_calls;

extern "C" int openat(int directory, const char* path, int flags, ...) {
  mode_t mode = 0;
  // A mode argument is read only with these flags, since callers may leave it out otherwise.
  // O_TMPFILE shares a bit with O_DIRECTORY on Linux, so all its bits are compared.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  static const auto real = ovx::base::testing::next<int (*)(int, const char*, int, ...)>("openat");
  if (t_calls != nullptr && std::strstr(path, ".tmp.") != nullptr) {
    std::string call = "open temporary";
    if (flags & O_CREAT) call += " O_CREAT";
    if (flags & O_EXCL) call += " O_EXCL";
    if (flags & O_NOFOLLOW) call += " O_NOFOLLOW";
    t_calls->push_back(call);
  }
  return real(directory, path, flags, mode);
}

extern "C" int fsync(int fd) {
  static const auto real = ovx::base::testing::next<int (*)(int)>("fsync");
  if (t_calls != nullptr) {
    // Zeroed, so if fstat fails the entry reads "fsync file".
    struct stat st {};
    ::fstat(fd, &st);
    t_calls->push_back(S_ISDIR(st.st_mode) ? "fsync directory" : "fsync file");
  }
  return real(fd);
}

extern "C" int renameat(int from_directory, const char* from, int to_directory, const char* to) noexcept {
  static const auto real = ovx::base::testing::next<int (*)(int, const char*, int, const char*)>("renameat");
  if (t_calls != nullptr) t_calls->push_back("rename");
  return real(from_directory, from, to_directory, to);
}

extern "C" int flock(int fd, int operation) noexcept {
  static const auto real = ovx::base::testing::next<int (*)(int, int)>("flock");
  // Unlocking is left out, and LOCK_NB does not change the entry: LOCK_EX | LOCK_NB is recorded as
  // "lock exclusive".
  if (t_calls != nullptr && (operation & (LOCK_SH | LOCK_EX)) != 0) {
    const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
    std::string call = (operation & LOCK_SH) ? "lock shared" : "lock exclusive";
    call += access == O_RDONLY ? " through a descriptor open for reading"
            : access == O_WRONLY ? " through a descriptor open for writing"
                                 : " through a descriptor open for reading and writing";
    t_calls->push_back(call);
  }
  return real(fd, operation);
}
