#include "testing/freed_memory.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_armed{false};
std::string_view g_needles[4];
std::atomic<int> g_blocks_holding{0};

void inspect(void* block, size_t size) {
  if (!g_armed.load() || block == nullptr) return;
  std::string_view bytes(static_cast<const char*>(block), size);
  for (std::string_view needle : g_needles) {
    if (!needle.empty() && bytes.find(needle) != std::string_view::npos) g_blocks_holding.fetch_add(1);
  }
}

}  // namespace

void* operator new(size_t size) {
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  if (block) inspect(block, malloc_usable_size(block));
  std::free(block);
}
void operator delete(void* block, size_t size) noexcept {
  inspect(block, size);
  std::free(block);
}

namespace ovx::testing {

int freed_blocks_holding(std::initializer_list<std::string_view> needles, const std::function<void()>& body) {
  std::fill(std::begin(g_needles), std::end(g_needles), std::string_view());
  std::copy_n(needles.begin(), std::min(needles.size(), std::size(g_needles)), g_needles);
  g_blocks_holding = 0;
  g_armed = true;
  body();
  g_armed = false;
  return g_blocks_holding.load();
}

}  // namespace ovx::testing
