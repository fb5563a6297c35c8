#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/runtime/task.hpp"

// Under the address sanitizer frames go straight to the allocator (task.hpp).
#if !defined(__SANITIZE_ADDRESS__)

namespace ovx::runtime::detail {

namespace {

// Frames are kept in size classes of 64 bytes up to 4 KiB, at the most per thread 16 of each
// class up to 2 KiB and 4 of each above (a request's exchange with its connection, whose frame
// holds the response, is one of those): enough for the chain of awaits of a few requests, at most
// about a MiB held by a thread.
constexpr size_t granule = 64;
constexpr size_t classes = 64;
constexpr size_t small_classes = 32;
constexpr uint8_t per_class(size_t c) { return c < small_classes ? 16 : 4; }

struct FreeFrame {
  FreeFrame* next;
};

struct FrameCache {
  FreeFrame* heads[classes] = {};
  uint8_t counts[classes] = {};
  ~FrameCache();
};

// Trivially destructible, so still readable while the thread's other objects are destroyed: a
// frame freed after the cache is gone goes straight back to the allocator.
thread_local bool t_cache_gone = false;
thread_local FrameCache t_cache;

FrameCache::~FrameCache() {
  t_cache_gone = true;
  for (FreeFrame*& head : heads) {
    while (head) ::operator delete(std::exchange(head, head->next));
  }
}

}  // namespace

void* allocate_frame(size_t size) {
  const size_t c = (size - 1) / granule;
  if (c >= classes) return ::operator new(size);
  if (!t_cache_gone) {
    FrameCache& cache = t_cache;
    if (FreeFrame* f = cache.heads[c]) {
      cache.heads[c] = f->next;
      --cache.counts[c];
      return f;
    }
  }
  return ::operator new((c + 1) * granule);  // the class's full size, so that any frame may reuse it
}

void free_frame(void* p, size_t size) noexcept {
  const size_t c = (size - 1) / granule;
  if (c < classes && !t_cache_gone) {
    FrameCache& cache = t_cache;
    if (cache.counts[c] < per_class(c)) {
      cache.heads[c] = new (p) FreeFrame{cache.heads[c]};
      ++cache.counts[c];
      return;
    }
  }
  ::operator delete(p);
}

}  // namespace ovx::runtime::detail

#endif
