#include "platform/base/fatal.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace ovx::base {
namespace {

std::atomic<FatalHook> g_hook{nullptr};

// Plain write(2): the fatal path must work even when the heap or stdio are in a bad state.
void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void fatal(std::string_view message) {
  if (FatalHook hook = g_hook.load(std::memory_order_acquire)) hook(message);
  write_stderr("fatal: ");
  write_stderr(message);
  write_stderr("\n");
  std::abort();
}

FatalHook set_fatal_hook(FatalHook hook) { return g_hook.exchange(hook, std::memory_order_acq_rel); }

}  // namespace ovx::base
