#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/runtime/task.hpp"

// Under the address sanitizer frames go straight to the allocator (task.hpp).
#if !defined(__SANITIZE_ADDRESS__)

namespace ovx::runtime::detail {

namespace {

// Frames are kept in size classes of 64 bytes up to 4 KiB, at the most per thread 16 of each
// class up to 2 KiB and 4 of each above (a request's exchange with its connection, whose frame
// holds the response, is one of those), and in classes of 512 bytes up to 8 KiB, 2 of each (an SDK
// operation's outermost frame): enough for the chain of awaits of a few requests, at most about a
// MiB held by a thread.
constexpr size_t granule = 64;
constexpr size_t fine_classes = 64;
constexpr size_t small_classes = 32;
constexpr size_t coarse_granule = 512;
constexpr size_t fine_limit = fine_classes * granule;
constexpr size_t classes = fine_classes + 8;

constexpr size_t class_of(size_t size) {
  return size <= fine_limit ? (size - 1) / granule : fine_classes + (size - fine_limit - 1) / coarse_granule;
}
constexpr size_t class_size(size_t c) {
  return c < fine_classes ? (c + 1) * granule : fine_limit + (c - fine_classes + 1) * coarse_granule;
}
static_assert(class_of(fine_limit) == fine_classes - 1 && class_of(fine_limit + 1) == fine_classes);
static_assert(class_size(class_of(fine_limit + 1)) == fine_limit + coarse_granule);
static_assert(class_size(classes - 1) == 2 * fine_limit);

struct FreeFrame {
  FreeFrame* next;
};

// Trivially destructible, so that a thread reaches it without the initialisation check that a
// thread_local with a destructor costs on every use (two of them a frame), and so that it stays
// readable while the thread's other objects are destroyed. `room` counts how many more frames of
// each class the thread keeps. It starts at zero and is filled when the thread first allocates a
// frame (the slow path, which also arms the emptier below), and the emptier sets it to zero again:
// a thread that only frees frames made elsewhere, or frees them after its cache was emptied,
// gives them straight back to the allocator, and freeing a frame checks nothing else.
struct FrameCache {
  FreeFrame* heads[classes];
  uint8_t room[classes];
  bool armed;
  bool gone;
};
constinit thread_local FrameCache t_cache{};

// Empties the thread's cache when the thread ends.
struct CacheEmptier {
  ~CacheEmptier() {
    t_cache.gone = true;
    for (size_t c = 0; c < classes; ++c) {
      t_cache.room[c] = 0;
      while (FreeFrame* f = t_cache.heads[c]) {
        t_cache.heads[c] = f->next;
        ::operator delete(f);
      }
    }
  }
  bool armed = false;
};
thread_local CacheEmptier t_emptier;

// The class's full size, so that any frame of the class may reuse it.
void* new_frame(size_t c) { return ::operator new(class_size(c)); }

// The thread's first frame; apart from the hot path, so that the latter saves no registers.
[[gnu::noinline]] void* arm_cache_and_allocate(size_t c) {
  t_cache.armed = true;
  t_emptier.armed = true;  // registers its destructor
  for (size_t k = 0; k < classes; ++k) t_cache.room[k] = k < small_classes ? 16 : k < fine_classes ? 4 : 2;
  return new_frame(c);
}

}  // namespace

void* allocate_frame(size_t size) {
  const size_t c = class_of(size);
  if (c >= classes) return ::operator new(size);
  FrameCache& cache = t_cache;
  if (FreeFrame* f = cache.heads[c]) {
    cache.heads[c] = f->next;
    ++cache.room[c];
    return f;
  }
  if (!cache.armed && !cache.gone) [[unlikely]] return arm_cache_and_allocate(c);
  return new_frame(c);
}

void free_frame(void* p, size_t size) noexcept {
  const size_t c = class_of(size);
  FrameCache& cache = t_cache;
  if (c < classes && cache.room[c] != 0) {
    cache.heads[c] = new (p) FreeFrame{cache.heads[c]};
    --cache.room[c];
    return;
  }
  ::operator delete(p);
}

}  // namespace ovx::runtime::detail

#endif
