// The retry quota shared by every operation of one retry partition. A retry first takes permits
// whose number depends on the kind of error retried; a retry that cannot get them is not made.
// Successes give permits back or earn new ones; optionally the bucket also earns fractional tokens
// per elapsed second and per success. Copies share the permits, the fraction accumulator and the
// last-refill time; no lock guards the bucket (the semaphore and the atomics are thread-safe, and
// the fraction accumulator is updated by compare-and-swap loops, so no addition is lost).
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/runtime/semaphore.hpp"
#include "sdk/ovx_fernix_async/time.hpp"
#include "sdk/ovx_fernix_runtime_api/client/retries.hpp"

namespace ovx_fernix_runtime::client::retries {

using ovx_fernix_runtime_api::client::retries::ErrorKind;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

// A 32-bit float kept as its bit pattern in an atomic word.
class AtomicF32 {
 public:
  explicit AtomicF32(float v = 0.0f) : m_bits(std::bit_cast<uint32_t>(v)) {}
  [[nodiscard]] float load() const { return std::bit_cast<float>(m_bits.load(std::memory_order_acquire)); }
  void store(float v) { m_bits.store(std::bit_cast<uint32_t>(v), std::memory_order_release); }
  // Replaces the value by f(value) atomically; f may run several times.
  template <class F>
  void update(F f) {
    uint32_t old = m_bits.load(std::memory_order_acquire);
    while (!m_bits.compare_exchange_weak(old, std::bit_cast<uint32_t>(f(std::bit_cast<float>(old))), std::memory_order_acq_rel)) {
    }
  }
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("AtomicF32").value(load()).finish(); }

 private:
  std::atomic<uint32_t> m_bits;
};

class TokenBucket {
 public:
  static constexpr size_t default_capacity = 500;
  static constexpr uint32_t default_retry_cost = 5;
  static constexpr uint32_t default_retry_timeout_cost = 10;
  static constexpr uint32_t default_throttling_retry_cost = 5;
  static constexpr std::string_view type_name = "ovx_fernix_runtime::client::retries::token_bucket::TokenBucket";

  using Permit = ovx::runtime::Semaphore::Permit;

  TokenBucket();  // the defaults: 500 permits, costs 10/5/5, no reward, no refill

  // The permit for one retry of an error of `kind`, or none when the bucket cannot pay; the
  // time source drives the per-second refill.
  [[nodiscard]] std::optional<Permit> acquire(ErrorKind kind, const ovx_fernix_async::time::SharedTimeSource& time) const;
  // One whole permit back, unless the bucket is full.
  void regenerate_a_token() const;
  // Adds the success reward to the fraction accumulator (capped at the capacity).
  void reward_success() const;

  [[nodiscard]] size_t available_permits() const { return m_shared->semaphore.available_permits(); }
  [[nodiscard]] size_t max_permits() const { return m_max_permits; }
  [[nodiscard]] float success_reward() const { return m_success_reward; }
  [[nodiscard]] float fractional_tokens() const { return m_shared->fractional_tokens.load(); }
  void set_fractional_tokens(float v) const { m_shared->fractional_tokens.store(v); }
  // True when both handles share one balance.
  [[nodiscard]] bool same_bucket(const TokenBucket& o) const { return m_shared == o.m_shared; }

  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  friend class TokenBucketBuilder;
  struct Shared {
    explicit Shared(size_t permits) : semaphore(permits) {}
    ovx::runtime::Semaphore semaphore;
    AtomicF32 fractional_tokens;
    std::atomic<uint32_t> last_refill_time_secs{0};
  };
  void refill_by_time(const ovx_fernix_async::time::SharedTimeSource& time) const;
  void convert_fractional_tokens() const;

  std::shared_ptr<Shared> m_shared;
  size_t m_max_permits = default_capacity;
  uint32_t m_timeout_retry_cost = default_retry_timeout_cost;
  uint32_t m_retry_cost = default_retry_cost;
  uint32_t m_throttling_retry_cost = default_throttling_retry_cost;
  float m_success_reward = 0.0f;
  float m_refill_rate = 0.0f;
};

class TokenBucketBuilder {
 public:
  TokenBucketBuilder& capacity(size_t v) { m_capacity = v; return *this; }
  TokenBucketBuilder& retry_cost(uint32_t v) { m_retry_cost = v; return *this; }
  TokenBucketBuilder& throttling_retry_cost(uint32_t v) { m_throttling_retry_cost = v; return *this; }
  TokenBucketBuilder& timeout_retry_cost(uint32_t v) { m_timeout_retry_cost = v; return *this; }
  TokenBucketBuilder& success_reward(float v) { m_success_reward = v; return *this; }
  TokenBucketBuilder& refill_rate(float v) { m_refill_rate = v; return *this; }
  [[nodiscard]] TokenBucket build() const;

 private:
  std::optional<size_t> m_capacity;
  std::optional<uint32_t> m_retry_cost, m_throttling_retry_cost, m_timeout_retry_cost;
  std::optional<float> m_success_reward, m_refill_rate;
};

}  // namespace ovx_fernix_runtime::client::retries
