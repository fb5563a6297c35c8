// Digests of the interface layer: algorithm identifiers, the one-shot algorithm records and an
// incremental context over the library's digest context.
//
// A DigestContext belongs to one thread at a time; try_clone gives an independent copy. Failures of
// the library here are impossible states and stop the process with the layer's fatal messages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "detail/lc_types.hpp"

namespace ovx::lc {

// Digest algorithm identifiers; the values are part of the provider's interface.
enum class DigestAlgorithmId : uint8_t {
  sha1 = 0,
  sha224 = 1,
  sha256 = 2,
  sha384 = 3,
  sha512 = 4,
  sha512_256 = 5,
  sha3_256 = 6,
  sha3_384 = 7,
  sha3_512 = 8,
};

// "SHA1", "SHA224", ..., "SHA3_512".
std::string_view algorithm_id_debug_fmt(DigestAlgorithmId id);

// The library digest an identifier selects. An identifier without one stops the process with
// "Digest algorithm not found: <name>".
const EVP_MD *digest_algorithm_md(DigestAlgorithmId id);

inline constexpr size_t max_output_len = 64;

struct DigestAlgorithm {
  uint8_t *(*one_shot)(const uint8_t *data, size_t len, uint8_t *out);
  size_t output_len;
  size_t chaining_len;
  size_t block_len;
  uint64_t max_input_len;  // in bytes; all bits set: no practical limit
  DigestAlgorithmId id;
};

// The algorithm records of SHA-1 (for names only, never for signatures), SHA-256, SHA-384 and
// SHA-512.
extern const DigestAlgorithm sha1;
extern const DigestAlgorithm sha256;
extern const DigestAlgorithm sha384;
extern const DigestAlgorithm sha512;

// A digest value of its algorithm's output length.
class DigestValue {
 public:
  DigestValue(const DigestAlgorithm &algorithm, std::span<const uint8_t> bytes);
  const DigestAlgorithm &algorithm() const { return *m_algorithm; }
  std::span<const uint8_t> bytes() const { return {m_value.data(), m_len}; }

 private:
  const DigestAlgorithm *m_algorithm;
  std::array<uint8_t, max_output_len> m_value{};
  size_t m_len = 0;
};

// The whole message at once.
DigestValue digest(const DigestAlgorithm &algorithm, std::span<const uint8_t> data);

class DigestContext {
 public:
  // Initialises the library context for the algorithm's digest; a failure is fatal.
  static DigestContext create(const DigestAlgorithm &algorithm);

  DigestContext(DigestContext &&other) noexcept;
  DigestContext &operator=(DigestContext &&other) noexcept;
  DigestContext(const DigestContext &) = delete;
  DigestContext &operator=(const DigestContext &) = delete;
  ~DigestContext();

  // Refuses, fatally ("digest update failed"), input beyond the algorithm's maximum length.
  void update(std::span<const uint8_t> data);
  // Finishes and releases the library context; the context cannot be fed afterwards.
  DigestValue finish() &&;
  // An independent copy with the same state, counter and flag ("Unable to clone DigestContext").
  DigestContext try_clone() const;

  const DigestAlgorithm &algorithm() const { return *m_algorithm; }
  uint64_t bytes_fed() const { return m_fed; }
  bool reached_max_input() const { return m_max_reached; }

 private:
  explicit DigestContext(const DigestAlgorithm &algorithm);

  const DigestAlgorithm *m_algorithm;
  detail::LcStorage<EVP_MD_CTX, 48, 8> m_ctx;
  uint64_t m_fed = 0;
  bool m_max_reached = false;
};

}  // namespace ovx::lc
