#include "testing/freed_memory.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <execinfo.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

std::atomic<bool> g_armed{false};
std::string_view g_needles[4];
std::atomic<int> g_blocks_holding{0};

// The record of freed blocks: each entry is a Kept header followed by the block's bytes, in
// storage from malloc, so that keeping a block frees nothing that would be searched in turn.
constexpr int kept_frames = 24;
struct Kept {
  size_t size;
  int frames;
  void* trace[kept_frames];
};
std::atomic<bool> g_recording{false};
std::mutex g_record_mutex;
char* g_record = nullptr;
size_t g_record_used = 0;
size_t g_record_room = 0;

// Entries start aligned for their header.
size_t padded(size_t size) { return (size + alignof(Kept) - 1) / alignof(Kept) * alignof(Kept); }

void keep(const void* block, size_t size) {
  Kept kept{size, 0, {}};
  kept.frames = ::backtrace(kept.trace, kept_frames);
  std::lock_guard lock(g_record_mutex);
  const size_t need = g_record_used + sizeof kept + padded(size);
  if (need > g_record_room) {
    size_t room = std::max(need, g_record_room * 2 + (size_t{1} << 20));
    char* grown = static_cast<char*>(std::realloc(g_record, room));
    if (!grown) std::abort();
    g_record = grown;
    g_record_room = room;
  }
  std::memcpy(g_record + g_record_used, &kept, sizeof kept);
  std::memcpy(g_record + g_record_used + sizeof kept, block, size);
  g_record_used = need;
}

void inspect(void* block, size_t size) {
  if (block == nullptr) return;
  if (g_recording.load()) keep(block, size);
  if (!g_armed.load()) return;
  std::string_view bytes(static_cast<const char*>(block), size);
  for (std::string_view needle : g_needles) {
    if (!needle.empty() && bytes.find(needle) != std::string_view::npos) g_blocks_holding.fetch_add(1);
  }
}

std::string fmt_hex(uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, " 0x%zx", static_cast<size_t>(value));
  return text;
}

// The frames as "function at file:line" (with the functions inlined there), through one addr2line
// run per object; the object and offset where that finds nothing. This file's own frames are left
// out.
std::string describe_frames(void* const* frames, int count) {
  std::vector<std::string> lines(count);
  std::vector<std::pair<std::string, std::vector<std::pair<int, uintptr_t>>>> objects;
  for (int i = 0; i < count; ++i) {
    Dl_info info{};
    if (::dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) continue;
    // An executable that is not position-independent is looked up by address, the rest by offset;
    // a return address points after its call, so one byte back lies inside it.
    const auto* elf = static_cast<const ElfW(Ehdr)*>(info.dli_fbase);
    const uintptr_t base = elf->e_type == ET_EXEC ? 0 : reinterpret_cast<uintptr_t>(info.dli_fbase);
    const uintptr_t at = reinterpret_cast<uintptr_t>(frames[i]) - base - 1;
    lines[i] = std::string(info.dli_fname) + "+" + std::to_string(at);
    auto object = std::find_if(objects.begin(), objects.end(), [&](const auto& o) { return o.first == info.dli_fname; });
    if (object == objects.end()) object = objects.insert(objects.end(), {info.dli_fname, {}});
    object->second.push_back({i, at});
  }
  for (const auto& [file, addresses] : objects) {
    std::string command = "addr2line -C -f -i -a -e '" + file + "'";
    for (const auto& [i, at] : addresses) command += fmt_hex(at);
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) continue;
    // Each address: its own line ("0x..."), then function and place for it and every function
    // inlined into it.
    std::vector<std::string> out;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) out.emplace_back(line, std::strcspn(line, "\n"));
    ::pclose(pipe);
    size_t next = 0;
    for (size_t k = 0; k < out.size(); ++k) {
      if (!out[k].starts_with("0x") || next >= addresses.size()) continue;
      std::string text;
      for (size_t j = k + 1; j + 1 < out.size() && !out[j].starts_with("0x"); j += 2) {
        if (out[j] != "??") text += (text.empty() ? "" : " <- inlined in ") + out[j] + " at " + out[j + 1];
      }
      if (!text.empty()) lines[addresses[next].first] = text;
      ++next;
    }
  }
  // The library's own frames (the allocator, the containers) and this file's are left out.
  std::string described;
  int shown = 0;
  for (const std::string& line : lines) {
    if (line.find("freed_memory.cpp") != std::string::npos || line.find("sanitizer") != std::string::npos) continue;
    if (line.starts_with("std::") || line.starts_with("void std::") || line.starts_with("__gnu_cxx::")) continue;
    if (++shown > 8) break;
    described += "      " + line + "\n";
  }
  return described;
}

}  // namespace

void* operator new(size_t size) {
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
// The library's temporary buffers (a stable sort's) come from this form and go back through the
// plain delete: both must be this file's, or a sanitizer sees its own new freed with free().
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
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

std::string freed_blocks_report(const std::function<void()>& body, const std::function<std::vector<Needle>()>& needles) {
  g_record_used = 0;
  g_recording = true;
  body();
  g_recording = false;
  std::string report;
  for (const Needle& needle : needles()) {
    if (needle.bytes.empty()) continue;
    int holding = 0;
    std::vector<std::string> places;
    for (size_t at = 0; at < g_record_used;) {
      const auto* kept = reinterpret_cast<const Kept*>(g_record + at);
      std::string_view bytes(g_record + at + sizeof(Kept), kept->size);
      if (bytes.find(needle.bytes) != std::string_view::npos) {
        ++holding;
        std::string place = describe_frames(kept->trace, kept->frames);
        if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(std::move(place));
      }
      at += sizeof(Kept) + padded(kept->size);
    }
    if (holding == 0) continue;
    report += needle.name + ": " + std::to_string(holding) + " freed block(s), freed at\n";
    for (const std::string& place : places) report += "    -\n" + place;
  }
  // What was kept holds the secrets themselves.
  ::explicit_bzero(g_record, g_record_used);
  std::free(g_record);
  g_record = nullptr;
  g_record_used = g_record_room = 0;
  return report;
}

}  // namespace ovx::testing
