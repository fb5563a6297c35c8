// CBB: a byte builder over a growable heap buffer or a caller's fixed buffer. A child writes straight
// into its top-level buffer after one reserved length byte; flushing it fixes the minimal DER length,
// moving the contents only when the long form needs more bytes.
#include "ovxlc/bytestring.h"

#include "crypto/internal.h"

namespace {

// A child holds no storage of its own, only a pointer to the top-level buffer, so nested builders
// share one length and one error bit. The result is null for a child that has been flushed;
// reserve, fail and CBB_flush all test for that.
cbb_buffer_st *buffer_of(CBB *cbb) { return cbb->is_child ? cbb->u.child.base : &cbb->u.base; }

// Extends the length by n and returns where the new bytes start, which the caller must fill. A
// request that overflows, does not fit or cannot be allocated sets the error bit, and later
// reserves and flushes on this buffer then fail. The returned pointer is good only until the next
// growth, since realloc may move the block.
bool reserve(cbb_buffer_st *base, uint8_t **out, size_t n) {
  if (base == nullptr || base->error) {
    return false;
  }
  size_t newlen;
  if (__builtin_add_overflow(base->len, n, &newlen)) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    base->error = 1;
    return false;
  }
  if (newlen > base->cap) {
    if (!base->can_resize) {
      OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
      base->error = 1;
      return false;
    }
    size_t newcap = base->cap * 2;
    // The first test catches a doubling that wrapped, the second a request larger than double:
    // from capacity 0 one byte gives 1, and from 4 a need of 20 gives 20.
    if (newcap < base->cap || newcap < newlen) {
      newcap = newlen;
    }
    auto *grown = static_cast<uint8_t *>(OPENSSL_realloc(base->buf, newcap));
    // base->buf is still the old block here, so CBB_cleanup can free it.
    if (grown == nullptr) {
      base->error = 1;  // the allocator recorded the failure
      return false;
    }
    base->buf = grown;
    base->cap = newcap;
  }
  if (out != nullptr) {
    *out = base->buf + base->len;
  }
  base->len = newlen;
  return true;
}

// Fails the builder's buffer and forgets its open child.
int fail(CBB *cbb) {
  cbb_buffer_st *base = buffer_of(cbb);
  if (base != nullptr) base->error = 1;
  // The child may be a local of the caller that is about to go out of scope, so its address must
  // not stay behind.
  cbb->child = nullptr;
  return 0;
}

int add_child(CBB *cbb, CBB *out_child) {
  uint8_t *len_byte;
  cbb_buffer_st *base = buffer_of(cbb);
  // Read before reserve moves the length, this is the position of the reserved length byte. It is
  // kept as an offset because the block may move.
  size_t offset = base == nullptr ? 0 : base->len;
  if (!reserve(base, &len_byte, 1)) {
    return 0;
  }
  *len_byte = 0;
  std::memset(out_child, 0, sizeof(*out_child));
  out_child->is_child = 1;
  out_child->u.child.base = base;
  out_child->u.child.offset = offset;
  out_child->u.child.pending_len_len = 1;
  out_child->u.child.pending_is_der = 1;
  cbb->child = out_child;
  return 1;
}

}  // namespace

extern "C" {

void CBB_zero(CBB *cbb) { std::memset(cbb, 0, sizeof(*cbb)); }

int CBB_init(CBB *cbb, size_t initial_capacity) {
  // Zeroing first leaves a builder that CBB_cleanup accepts even when the allocation fails.
  CBB_zero(cbb);
  uint8_t *buf = static_cast<uint8_t *>(OPENSSL_malloc(initial_capacity));
  if (buf == nullptr) {
    return 0;
  }
  cbb->u.base.buf = buf;
  cbb->u.base.cap = initial_capacity;
  cbb->u.base.can_resize = 1;
  return 1;
}

int CBB_init_fixed(CBB *cbb, uint8_t *buf, size_t len) {
  CBB_zero(cbb);
  // can_resize stays 0, so a write past len fails in reserve and CBB_cleanup does not free the
  // caller's memory.
  cbb->u.base.buf = buf;
  cbb->u.base.cap = len;
  return 1;
}

void CBB_cleanup(CBB *cbb) {
  OVX_LC_ASSERT(!cbb->is_child);
  if (cbb->u.base.can_resize) {
    OPENSSL_free(cbb->u.base.buf);
  }
  CBB_zero(cbb);
}

int CBB_flush(CBB *cbb) {
  cbb_buffer_st *base = buffer_of(cbb);
  if (base == nullptr || base->error) {
    return 0;
  }
  CBB *child = cbb->child;
  if (child == nullptr) {
    return 1;
  }
  // Innermost first: closing a grandchild can insert length octets into the shared buffer, which
  // changes the length computed for this child below.
  if (!CBB_flush(child)) {
    return fail(cbb);
  }
  const size_t start = child->u.child.offset + child->u.child.pending_len_len;
  const size_t len = base->len - start;
  OVX_LC_ASSERT(child->u.child.pending_is_der && child->u.child.pending_len_len == 1);
  if (len > 0xfffffffe) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    return fail(cbb);
  }
  if (len < 0x80) {
    base->buf[child->u.child.offset] = uint8_t(len);
  } else {
    // Octets needed after the reserved byte. Contents of 300 bytes (0x012c) need 2, so the
    // reserved byte becomes 0x82 and 0x01, 0x2c follow it.
    const size_t extra = len <= 0xff ? 1 : len <= 0xffff ? 2 : len <= 0xffffff ? 3 : 4;
    if (!reserve(base, nullptr, extra)) {
      return fail(cbb);
    }
    // The contents must slide up before the length octets are written, because those land on the
    // first content bytes. The two ranges can overlap, hence memmove.
    std::memmove(base->buf + start + extra, base->buf + start, len);
    base->buf[child->u.child.offset] = uint8_t(0x80 | extra);
    for (size_t i = 0; i < extra; i++) {
      base->buf[start + i] = uint8_t(len >> (8 * (extra - 1 - i)));
    }
  }
  child->u.child.base = nullptr;  // later writes to the child fail
  cbb->child = nullptr;
  return 1;
}

int CBB_finish(CBB *cbb, uint8_t **out_data, size_t *out_len) {
  if (cbb->is_child) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (!CBB_flush(cbb)) {
    return 0;
  }
  // A heap block must have somewhere to go. This refusal leaves the builder as it was, so the
  // caller still has to clean it up.
  if (cbb->u.base.can_resize && (out_data == nullptr || out_len == nullptr)) {
    return 0;
  }
  if (out_data != nullptr) *out_data = cbb->u.base.buf;
  if (out_len != nullptr) *out_len = cbb->u.base.len;
  // Ownership has passed to the caller; with the pointer cleared, CBB_cleanup frees nothing and
  // just zeroes the builder.
  cbb->u.base.buf = nullptr;
  CBB_cleanup(cbb);
  return 1;
}

const uint8_t *CBB_data(const CBB *cbb) {
  // An open child's length is not settled and its contents may still move, so the caller must
  // flush first.
  OVX_LC_ASSERT(cbb->child == NULL);
  if (cbb->is_child) {
    return cbb->u.child.base->buf + cbb->u.child.offset + cbb->u.child.pending_len_len;
  }
  return cbb->u.base.buf;
}

size_t CBB_len(const CBB *cbb) {
  OVX_LC_ASSERT(cbb->child == NULL);
  if (cbb->is_child) {
    // Contents only: with the length byte at offset 1 and a buffer length of 5, the result is 5 -
    // 1 - 1 = 3.
    return cbb->u.child.base->len - cbb->u.child.offset - cbb->u.child.pending_len_len;
  }
  return cbb->u.base.len;
}

int CBB_add_space(CBB *cbb, uint8_t **out_data, size_t len) {
  // This closes an open child, so the new bytes land after its finished element.
  if (!CBB_flush(cbb)) {
    return 0;
  }
  uint8_t *p;
  if (!reserve(buffer_of(cbb), &p, len)) {
    return 0;
  }
  if (out_data != nullptr) *out_data = p;
  return 1;
}

int CBB_add_bytes(CBB *cbb, const uint8_t *data, size_t len) {
  uint8_t *p;
  if (!CBB_add_space(cbb, &p, len)) {
    return 0;
  }
  OVX_LC_NAMESPACE::lc_memcpy(p, data, len);
  return 1;
}

int CBB_add_u8(CBB *cbb, uint8_t value) { return CBB_add_bytes(cbb, &value, 1); }

int CBB_add_asn1(CBB *cbb, CBB *out_contents, CBS_ASN1_TAG tag) {
  if (!CBB_flush(cbb)) {
    return 0;
  }
  const uint8_t tag_bits = uint8_t((tag >> CBS_ASN1_TAG_SHIFT) & 0xe0);
  const CBS_ASN1_TAG number = tag & CBS_ASN1_TAG_NUMBER_MASK;
  if (number > 0x1e) {
    if (!CBB_add_u8(cbb, tag_bits | 0x1f)) return 0;
    // Base 128, most significant group first, bit 7 on every group but the last.
    int groups = 1;
    while ((number >> (7 * groups)) != 0) groups++;
    // Number 201 is 1 * 128 + 73, so there are two groups and the octets are 0x81 and 0x49.
    for (int i = groups - 1; i >= 0; i--) {
      uint8_t b = uint8_t((number >> (7 * i)) & 0x7f);
      if (i != 0) b |= 0x80;
      if (!CBB_add_u8(cbb, b)) return 0;
    }
  } else if (!CBB_add_u8(cbb, uint8_t(tag_bits | number))) {
    return 0;
  }
  return add_child(cbb, out_contents);
}

int CBB_add_asn1_uint64_with_tag(CBB *cbb, uint64_t value, CBS_ASN1_TAG tag) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, tag)) {
    return fail(cbb);
  }
  bool started = false;
  for (int i = 7; i >= 0; i--) {
    const uint8_t byte = uint8_t(value >> (8 * i));
    if (!started) {
      // The test on i keeps the last byte, so value 0 is written as one zero octet and not as
      // empty contents.
      if (byte == 0 && i != 0) continue;  // drop leading zero bytes
      if ((byte & 0x80) && !CBB_add_u8(&child, 0)) return fail(cbb);  // keep it non-negative
      started = true;
    }
    if (!CBB_add_u8(&child, byte)) return fail(cbb);
  }
  // The child is a local, so it has to be closed before this function returns.
  if (!CBB_flush(cbb)) {
    return fail(cbb);
  }
  return 1;
}

int CBB_add_asn1_uint64(CBB *cbb, uint64_t value) {
  return CBB_add_asn1_uint64_with_tag(cbb, value, CBS_ASN1_INTEGER);
}

int CBB_add_asn1_bool(CBB *cbb, int value) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_BOOLEAN) || !CBB_add_u8(&child, value ? 0xff : 0x00) ||
      !CBB_flush(cbb)) {
    return fail(cbb);
  }
  return 1;
}

}  // extern "C"
