/*
 * Maps digest identifiers to library digests and computes hashes either in one call or
 * incrementally. A DigestContext is made by create, fed by update and ended by finish, which hands
 * the bytes to DigestValue for a length check against the algorithm record. Failures end in
 * fatal_error instead of an error result.
 */
#include "crypto/interface/digest.hpp"

#include "ovxlc/digest.h"

#include <cstring>
#include <string>

#include "crypto/interface/error.hpp"
#include "ovxlc/sha.h"

namespace ovx::lc {

namespace {

struct IdRow {
  std::string_view name;
  const EVP_MD *(*md)();
};

// Indexed by the numeric value of DigestAlgorithmId, so the rows must stay in the enum's order:
// sha512_256 is 5 and finds row 5.
constexpr IdRow kIds[] = {
    {"SHA1", EVP_sha1},           {"SHA224", EVP_sha224},     {"SHA256", EVP_sha256},
    {"SHA384", EVP_sha384},       {"SHA512", EVP_sha512},     {"SHA512_256", EVP_sha512_256},
    {"SHA3_256", EVP_sha3_256},   {"SHA3_384", EVP_sha3_384}, {"SHA3_512", EVP_sha3_512},
};

const IdRow *row_of(DigestAlgorithmId id) {
  auto i = size_t(id);
  return i < std::size(kIds) ? &kIds[i] : nullptr;
}

}  // namespace

std::string_view algorithm_id_debug_fmt(DigestAlgorithmId id) {
  const IdRow *row = row_of(id);
  return row == nullptr ? "unknown" : row->name;
}

const EVP_MD *digest_algorithm_md(DigestAlgorithmId id) {
  const IdRow *row = row_of(id);
  const EVP_MD *md = row == nullptr ? nullptr : row->md();
  if (md == nullptr) {
    fatal_error(std::string("Digest algorithm not found: ") + std::string(algorithm_id_debug_fmt(id)));
  }
  return md;
}

const DigestAlgorithm sha1 = {::SHA1, 20, 20, 64, ~uint64_t{0}, DigestAlgorithmId::sha1};
const DigestAlgorithm sha256 = {::SHA256, 32, 32, 64, ~uint64_t{0}, DigestAlgorithmId::sha256};
// SHA-384 is a truncated SHA-512, so its chaining state is 64 bytes although the output is 48.
const DigestAlgorithm sha384 = {::SHA384, 48, 64, 128, ~uint64_t{0}, DigestAlgorithmId::sha384};
const DigestAlgorithm sha512 = {::SHA512, 64, 64, 128, ~uint64_t{0}, DigestAlgorithmId::sha512};

DigestValue::DigestValue(const DigestAlgorithm &algorithm, std::span<const uint8_t> bytes)
    : m_algorithm(&algorithm), m_len(bytes.size()) {
  // The first test keeps the copy inside m_value; the second ties the value to its algorithm, so
  // 32 bytes are refused for SHA-384.
  if (bytes.size() > m_value.size() || bytes.size() != algorithm.output_len) {
    fatal_error("EVP_DigestFinal failed");
  }
  std::memcpy(m_value.data(), bytes.data(), bytes.size());
}

DigestValue digest(const DigestAlgorithm &algorithm, std::span<const uint8_t> data) {
  std::array<uint8_t, max_output_len> out{};
  algorithm.one_shot(data.data(), data.size(), out.data());
  return DigestValue(algorithm, std::span(out.data(), algorithm.output_len));
}

DigestContext::DigestContext(const DigestAlgorithm &algorithm) : m_algorithm(&algorithm) {
  EVP_MD_CTX_init(m_ctx.get());
}

DigestContext DigestContext::create(const DigestAlgorithm &algorithm) {
  DigestContext ctx(algorithm);
  if (!EVP_DigestInit_ex(ctx.m_ctx.get(), digest_algorithm_md(algorithm.id), nullptr)) {
    EVP_MD_CTX_cleanup(ctx.m_ctx.get());
    fatal_error("EVP_DigestInit_ex failed");
  }
  return ctx;
}

// m_ctx is copied byte for byte, pointers included, so the source is reset; otherwise both
// destructors would release the same library state.
DigestContext::DigestContext(DigestContext &&other) noexcept
    : m_algorithm(other.m_algorithm), m_ctx(other.m_ctx), m_fed(other.m_fed), m_max_reached(other.m_max_reached) {
  EVP_MD_CTX_init(other.m_ctx.get());  // the library context has one owner
}

DigestContext &DigestContext::operator=(DigestContext &&other) noexcept {
  if (this != &other) {
    // The old library state has to be released before its bytes are overwritten, or it would leak.
    EVP_MD_CTX_cleanup(m_ctx.get());
    m_algorithm = other.m_algorithm;
    m_ctx = other.m_ctx;
    m_fed = other.m_fed;
    m_max_reached = other.m_max_reached;
    EVP_MD_CTX_init(other.m_ctx.get());
  }
  return *this;
}

DigestContext::~DigestContext() { EVP_MD_CTX_cleanup(m_ctx.get()); }

void DigestContext::update(std::span<const uint8_t> data) {
  // For the records above, max_input_len is the largest 64-bit value, so total cannot exceed it
  // and only an overflowing addition trips the length test.
  uint64_t total;
  // Checked before the library sees the bytes, so an oversized message never reaches it.
  if (__builtin_add_overflow(m_fed, uint64_t(data.size()), &total) || total > m_algorithm->max_input_len ||
      !EVP_DigestUpdate(m_ctx.get(), data.data(), data.size())) {
    fatal_error("digest update failed");
  }
  m_fed = total;
  m_max_reached = total == m_algorithm->max_input_len;
}

DigestValue DigestContext::finish() && {
  std::array<uint8_t, EVP_MAX_MD_SIZE> out{};
  unsigned len = 0;
  if (!EVP_DigestFinal(m_ctx.get(), out.data(), &len)) {
    fatal_error("EVP_DigestFinal failed");
  }
  return DigestValue(*m_algorithm, std::span(out.data(), len));
}

DigestContext DigestContext::try_clone() const {
  // The private constructor initialises the context, which EVP_MD_CTX_copy_ex needs of its
  // destination. The counter and flag live outside the library context and are copied by hand.
  DigestContext copy(*m_algorithm);
  if (!EVP_MD_CTX_copy_ex(copy.m_ctx.get(), m_ctx.get())) {
    fatal_error("Unable to clone DigestContext", "EVP_MD_CTX_copy failed");
  }
  copy.m_fed = m_fed;
  copy.m_max_reached = m_max_reached;
  return copy;
}

}  // namespace ovx::lc
