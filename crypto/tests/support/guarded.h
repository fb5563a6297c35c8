// Test support: a buffer whose last byte sits right before an unmapped page, so a kernel that reads or
// writes one byte past its input or output faults instead of passing.
#ifndef OVX_LC_TESTS_SUPPORT_GUARDED_H
#define OVX_LC_TESTS_SUPPORT_GUARDED_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ovx_lc_test {

class GuardedBuffer {
 public:
  // len bytes (any, 0 included) ending at a page boundary, filled from src when given.
  explicit GuardedBuffer(size_t len, const uint8_t *src = nullptr) : m_len(len) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    m_map_len = (len + page - 1) / page * page + page;
    void *map = mmap(nullptr, m_map_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) std::abort();
    m_map = static_cast<uint8_t *>(map);
    if (mprotect(m_map + m_map_len - page, page, PROT_NONE) != 0) std::abort();
    m_data = m_map + m_map_len - page - len;
    if (src != nullptr && len != 0) std::memcpy(m_data, src, len);
  }
  ~GuardedBuffer() { munmap(m_map, m_map_len); }
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;

  uint8_t *data() { return m_data; }
  size_t size() const { return m_len; }

 private:
  uint8_t *m_map;
  uint8_t *m_data;
  size_t m_len;
  size_t m_map_len;
};

}  // namespace ovx_lc_test

#endif
