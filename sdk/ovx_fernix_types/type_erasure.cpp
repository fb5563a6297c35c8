/*
 * Hands out room from a chain of growing chunks and prints erased boxes. The arena frees raw
 * memory only, so holders placed in it must be destroyed before it is.
 */
#include "sdk/ovx_fernix_types/type_erasure.hpp"

#include <cstddef>

namespace ovx_fernix_types {

void* ValueArena::allocate(size_t size, size_t align) {
  if (align > alignof(std::max_align_t)) return nullptr;
  // Rounds up to a power-of-two alignment: 13 used bytes and align 8 give offset 16.
  size_t at = (m_used + align - 1) & ~(align - 1);
  if (m_chunk == nullptr || at + size > m_chunk->size) {
    // Each chunk doubles the last, so a layer that keeps replacing values needs few of them.
    size_t room = m_chunk == nullptr ? m_first : 2 * m_chunk->size;
    while (room < size) room *= 2;
    auto* chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk) + room));
    chunk->previous = m_chunk;
    chunk->size = room;
    m_chunk = chunk;
    at = 0;
  }
  m_used = at + size;
  // The usable room starts right after the header, in the same block.
  return reinterpret_cast<std::byte*>(m_chunk + 1) + at;
}

void ValueArena::release() noexcept {
  while (m_chunk != nullptr) ::operator delete(std::exchange(m_chunk, m_chunk->previous));
  m_used = 0;
}

WriteResult TypeErasedBox::write_diagnostic(DiagnosticWriter& w) const {
  if (auto r = w.write(m_clone ? "TypeErasedBox[Clone]:" : "TypeErasedBox[!Clone]:"); !r) return r;
  return m_debug(*m_value, w);
}

}  // namespace ovx_fernix_types
