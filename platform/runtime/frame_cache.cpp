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

// Trivially destructible, so that a thread reaches it without the initialisation check that a
// thread_local with a destructor costs on every use (two of them a frame), and so that it stays
// readable while the thread's other objects are destroyed: a frame freed once the cache has been
// emptied goes straight back to the allocator.
struct FrameCache {
  FreeFrame* heads[classes];
  uint8_t counts[classes];
  bool emptier_armed;
  bool gone;
};
constinit thread_local FrameCache t_cache{};

// Empties the thread's cache when the thread ends. The first frame the thread keeps touches it,
// which registers its destructor.
struct CacheEmptier {
  ~CacheEmptier() {
    t_cache.gone = true;
    for (FreeFrame*& head : t_cache.heads) {
      while (head) ::operator delete(std::exchange(head, head->next));
    }
  }
  bool armed = false;
};
thread_local CacheEmptier t_emptier;

}  // namespace

void* allocate_frame(size_t size) {
  const size_t c = (size - 1) / granule;
  if (c >= classes) return ::operator new(size);
  FrameCache& cache = t_cache;
  if (FreeFrame* f = cache.heads[c]) {
    cache.heads[c] = f->next;
    --cache.counts[c];
    return f;
  }
  return ::operator new((c + 1) * granule);  // the class's full size, so that any frame may reuse it
}

void free_frame(void* p, size_t size) noexcept {
  const size_t c = (size - 1) / granule;
  FrameCache& cache = t_cache;
  if (c < classes && !cache.gone && cache.counts[c] < per_class(c)) {
    if (!cache.emptier_armed) {
      cache.emptier_armed = true;
      t_emptier.armed = true;
    }
    cache.heads[c] = new (p) FreeFrame{cache.heads[c]};
    ++cache.counts[c];
    return;
  }
  ::operator delete(p);
}

}  // namespace ovx::runtime::detail

#endif
