// Records the calls the atomic writer makes that its outcome cannot show: how the temporary file is
// opened, each lock, each fsync, each rename. The test binary defines openat, flock, fsync and
// renameat itself, records while a recording is active on the calling thread, and passes every call
// on to the C library.
#pragma once

#include <string>
#include <vector>

namespace ovx::base::testing {

class SyscallRecording {
 public:
  SyscallRecording();
  ~SyscallRecording();
  SyscallRecording(const SyscallRecording&) = delete;
  SyscallRecording& operator=(const SyscallRecording&) = delete;
  // "open temporary" with the flags O_CREAT, O_EXCL and O_NOFOLLOW it had, "lock shared" or
  // "lock exclusive" with the descriptor's access ("through a descriptor open for reading"),
  // "fsync file", "fsync directory", "rename", in call order.
  const std::vector<std::string>& calls() const;
};

}  // namespace ovx::base::testing
