// CBS: a read cursor over caller-owned bytes with the library's strict DER reader.
#include "ovxlc/bytestring.h"

#include "crypto/internal.h"

namespace {

// Reads the identifier octets. High tag numbers are base 128, minimal, at least 31 and below 2^29.
bool parse_asn1_tag(CBS *cbs, CBS_ASN1_TAG *out) {
  uint8_t b;
  if (!CBS_get_u8(cbs, &b)) {
    return false;
  }
  // The top three bits, class and constructed, are moved to their place in CBS_ASN1_TAG; the low
  // five are the number, or 0x1f when more octets follow.
  CBS_ASN1_TAG tag = CBS_ASN1_TAG(b & 0xe0) << CBS_ASN1_TAG_SHIFT;
  CBS_ASN1_TAG number = b & 0x1f;
  if (number == 0x1f) {
    uint64_t v = 0;
    for (bool first = true;; first = false) {
      uint8_t c;
      if (!CBS_get_u8(cbs, &c)) return false;
      if (first && c == 0x80) return false;  // not minimal
      // The next shift needs the top seven of the 64 bits clear.
      if (v >> 57 != 0) return false;        // would overflow
      v = (v << 7) | (c & 0x7f);
      if (!(c & 0x80)) break;
    }
    // Numbers up to 30 fit the single-octet form, so finding one here means the encoding is not
    // minimal.
    if (v < 0x1f || v > CBS_ASN1_TAG_NUMBER_MASK) {
      return false;
    }
    number = CBS_ASN1_TAG(v);
  }
  tag |= number;
  // The constructed bit is masked out, so the identifier octets 0x00 and 0x20 are both refused.
  if ((tag & ~CBS_ASN1_CONSTRUCTED) == 0) {
    return false;  // universal tag 0 is reserved
  }
  *out = tag;
  return true;
}

}  // namespace

extern "C" {

void CBS_init(CBS *cbs, const uint8_t *data, size_t len) {
  cbs->data = data;
  cbs->len = len;
}

const uint8_t *CBS_data(const CBS *cbs) { return cbs->data; }
size_t CBS_len(const CBS *cbs) { return cbs->len; }

int CBS_skip(CBS *cbs, size_t len) {
  // Checked before anything changes, so a skip that is too long leaves the cursor where it was.
  if (cbs->len < len) return 0;
  cbs->data += len;
  cbs->len -= len;
  return 1;
}

int CBS_get_u8(CBS *cbs, uint8_t *out) {
  if (cbs->len == 0) return 0;
  *out = cbs->data[0];
  return CBS_skip(cbs, 1);
}

// Gives out a view of the next len bytes without copying them, so out is usable only as long as
// the caller's bytes are. out and cbs must be different objects, because out is written before cbs
// is advanced.
int CBS_get_bytes(CBS *cbs, CBS *out, size_t len) {
  if (cbs->len < len) return 0;
  CBS_init(out, cbs->data, len);
  return CBS_skip(cbs, len);
}

int CBS_copy_bytes(CBS *cbs, uint8_t *out, size_t len) {
  if (cbs->len < len) return 0;
  OVX_LC_NAMESPACE::lc_memcpy(out, cbs->data, len);
  return CBS_skip(cbs, len);
}

int CBS_stow(const CBS *cbs, uint8_t **out_ptr, size_t *out_len) {
  // The old block is released before the copy is made. So *out_ptr must be initialised on entry,
  // and cbs must not point into that block.
  OPENSSL_free(*out_ptr);
  *out_ptr = nullptr;
  *out_len = 0;
  // Empty input succeeds with a null pointer and length 0, so a null result alone does not mean
  // failure.
  if (cbs->len == 0) {
    return 1;
  }
  *out_ptr = static_cast<uint8_t *>(OPENSSL_memdup(cbs->data, cbs->len));
  if (*out_ptr == nullptr) {
    return 0;
  }
  *out_len = cbs->len;
  return 1;
}

int CBS_mem_equal(const CBS *cbs, const uint8_t *data, size_t len) {
  return len == cbs->len && CRYPTO_memcmp(cbs->data, data, len) == 0;
}

int cbs_get_any_asn1_element(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag, size_t *out_header_len) {
  // Parsing runs on a copy, so a malformed header leaves the caller's cursor unmoved.
  CBS header = *cbs;
  CBS_ASN1_TAG tag;
  uint8_t length_byte;
  if (!parse_asn1_tag(&header, &tag) || !CBS_get_u8(&header, &length_byte)) {
    return 0;
  }
  // Counts the identifier octets and the first length octet; the long form adds its own octets
  // below. For 04 82 01 00 this is 2, then 4, with a contents length of 256.
  size_t header_len = cbs->len - header.len;
  size_t len;
  if (!(length_byte & 0x80)) {
    len = length_byte;
  } else {
    // Long form: 1 to 4 length octets, minimal, never the indefinite form.
    const size_t num_bytes = length_byte & 0x7f;
    if (num_bytes == 0 || num_bytes > 4) {
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < num_bytes; i++) {
      uint8_t b;
      if (!CBS_get_u8(&header, &b)) return 0;
      if (i == 0 && b == 0) return 0;  // leading zero octet
      v = (v << 8) | b;
    }
    if (v < 128) {
      return 0;  // the short form must be used
    }
    header_len += num_bytes;
    len = size_t(v);
  }
  // Keeps the sum below from wrapping where size_t is 32 bits wide.
  if (len > SIZE_MAX - header_len) {
    return 0;
  }
  // These are set before the contents are known to be present, so on failure the caller must not
  // rely on them.
  if (out_tag != nullptr) *out_tag = tag;
  if (out_header_len != nullptr) *out_header_len = header_len;
  return CBS_get_bytes(cbs, out, header_len + len);
}

int CBS_get_asn1_element_checked(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag, size_t *out_header_len) {
  return cbs_get_any_asn1_element(cbs, out, out_tag, out_header_len);
}

int CBS_get_asn1(CBS *cbs, CBS *out, CBS_ASN1_TAG tag_value) {
  CBS_ASN1_TAG tag;
  size_t header_len;
  CBS element;
  // The element is consumed before its tag is compared, so a wrong tag still advances cbs. Callers
  // that must not lose the element peek first, as CBS_get_optional_asn1 does.
  if (!cbs_get_any_asn1_element(cbs, &element, &tag, &header_len) || tag != tag_value) {
    return 0;
  }
  // The view is built in a local and stored last, so out may be cbs itself, which then steps into
  // the element's contents.
  CBS_skip(&element, header_len);
  *out = element;
  return 1;
}

int CBS_peek_asn1_tag(const CBS *cbs, CBS_ASN1_TAG tag_value) {
  CBS copy = *cbs;
  CBS_ASN1_TAG tag;
  return parse_asn1_tag(&copy, &tag) && tag == tag_value;
}

int CBS_get_optional_asn1(CBS *cbs, CBS *out, int *out_present, CBS_ASN1_TAG tag) {
  int present = 0;
  // When the tag differs or no tag can be read, this succeeds with present 0, and out is left
  // unwritten.
  if (CBS_peek_asn1_tag(cbs, tag)) {
    if (!CBS_get_asn1(cbs, out, tag)) {
      return 0;
    }
    present = 1;
  }
  if (out_present != nullptr) *out_present = present;
  return 1;
}

int CBS_get_asn1_bool(CBS *cbs, int *out) {
  CBS contents;
  uint8_t value;
  if (!CBS_get_asn1(cbs, &contents, CBS_ASN1_BOOLEAN) || CBS_len(&contents) != 1 ||
      !CBS_get_u8(&contents, &value) || (value != 0x00 && value != 0xff)) {
    return 0;
  }
  *out = value != 0;
  return 1;
}

int CBS_is_valid_asn1_integer(const CBS *cbs, int *out_is_negative) {
  CBS copy = *cbs;
  uint8_t first, second;
  if (!CBS_get_u8(&copy, &first)) {
    return 0;  // empty contents
  }
  // Set before the minimality test, so it may be written even when the result is 0.
  if (out_is_negative != nullptr) *out_is_negative = (first & 0x80) != 0;
  if (!CBS_get_u8(&copy, &second)) {
    return 1;
  }
  // Minimal two's complement: no redundant leading 0x00 or 0xff.
  if ((first == 0x00 && !(second & 0x80)) || (first == 0xff && (second & 0x80))) {
    return 0;
  }
  return 1;
}

int CBS_is_unsigned_asn1_integer(const CBS *cbs) {
  int negative;
  return CBS_is_valid_asn1_integer(cbs, &negative) && !negative;
}

int CBS_get_asn1_uint64(CBS *cbs, uint64_t *out) {
  CBS contents;
  if (!CBS_get_asn1(cbs, &contents, CBS_ASN1_INTEGER) || !CBS_is_unsigned_asn1_integer(&contents)) {
    return 0;
  }
  uint64_t v = 0;
  for (size_t i = 0; i < CBS_len(&contents); i++) {
    // Tested on the value and not the octet count, so nine octets pass when the first is the 00
    // that keeps a large value positive. For 01 followed by eight zero octets, v is 2^56 before
    // the last one and the read fails.
    if (v >> 56 != 0) return 0;  // too large
    v = (v << 8) | CBS_data(&contents)[i];
  }
  *out = v;
  return 1;
}

int CBS_get_asn1_int64(CBS *cbs, int64_t *out) {
  CBS contents;
  int negative;
  if (!CBS_get_asn1(cbs, &contents, CBS_ASN1_INTEGER) || !CBS_is_valid_asn1_integer(&contents, &negative) ||
      CBS_len(&contents) > 8) {
    return 0;
  }
  // Starting from all ones extends the sign: the single octet ff gives -1. With eight octets the
  // starting value is shifted out completely.
  uint64_t v = negative ? ~uint64_t{0} : 0;
  for (size_t i = 0; i < CBS_len(&contents); i++) v = (v << 8) | CBS_data(&contents)[i];
  *out = int64_t(v);
  return 1;
}

}  // extern "C"
