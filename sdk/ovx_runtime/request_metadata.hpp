// Request metadata written on every attempt and read from every response: the invocation id and
// its generator, the idempotency-token provider, the request-info header, the recursion-detection trace header, the retry-after
// hint and the clock-skew measurement. Plain functions of their inputs; the interceptors that call
// them from the orchestrator's hooks hold no state of their own.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/environment.hpp"
#include "platform/base/system_time.hpp"
#include "sdk/ovx_fernix_types/diagnostic.hpp"
#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_runtime {

namespace invocation_id {

// 36 characters: a version-4 UUID in lower-case hyphenated form.
struct InvocationId {
  std::string value;
  bool operator==(const InvocationId&) const = default;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.tuple("InvocationId").value(value).finish();
  }
};

// One wyrand state behind a lock, seeded from the creating thread's own wyrand generator (itself
// seeded from the monotonic clock and the thread id). Shared by all operations of one client.
class DefaultInvocationIdGenerator {
 public:
  DefaultInvocationIdGenerator();
  explicit DefaultInvocationIdGenerator(uint64_t seed) : m_state(seed) {}
  [[nodiscard]] InvocationId generate();

 private:
  std::mutex m_mutex;
  uint64_t m_state;
};

// A caller's source of ids: an error, no id (the call then carries none), or an id.
class InvocationIdGenerator {
 public:
  virtual ~InvocationIdGenerator() = default;
  [[nodiscard]] virtual std::expected<std::optional<InvocationId>, ovx_fernix_types::BoxError> generate() const = 0;
};
// Kept in the configuration by a caller that supplies its own ids; it replaces the interceptor's
// generator.
struct SharedInvocationIdGenerator {
  std::shared_ptr<const InvocationIdGenerator> inner;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.write("SharedInvocationIdGenerator");
  }
};

// One step of wyrand on `state`.
uint64_t wyrand(uint64_t& state);

// The "vqz-sdk-invocation-id" header name.
inline constexpr std::string_view invocation_id_header = "vqz-sdk-invocation-id";

}  // namespace invocation_id

namespace idempotency_token {

// Where a client's idempotency tokens come from: random version-4 UUIDs from one wyrand state
// behind a lock (seeded like the invocation-id generator), or one fixed token. Copies share the
// state, so every call of a client draws from the same generator; safe from any thread.
class IdempotencyTokenProvider {
 public:
  static constexpr std::string_view type_name = "ovx_runtime::idempotency_token::IdempotencyTokenProvider";
  // Seeded with the next value of the calling thread's generator.
  [[nodiscard]] static IdempotencyTokenProvider random();
  [[nodiscard]] static IdempotencyTokenProvider random_with_seed(uint64_t seed);
  [[nodiscard]] static IdempotencyTokenProvider fixed(std::string token);
  [[nodiscard]] std::string make_idempotency_token() const;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;

 private:
  struct Generator {
    std::mutex mutex;
    uint64_t state;
  };
  explicit IdempotencyTokenProvider(std::variant<std::shared_ptr<Generator>, std::string> inner) : m_inner(std::move(inner)) {}
  std::variant<std::shared_ptr<Generator>, std::string> m_inner;
};

}  // namespace idempotency_token

namespace request_info {

inline constexpr std::string_view request_info_header = "vqz-sdk-request";

// "ttl=YYYYMMDDTHHMMSSZ; attempt=N; max=M". The ttl pair only from the second attempt on and with
// a read time-out; `now` is corrected by the skew first (falling back to `now` on overflow), and an
// expiry that overflows or leaves the years 1-9999 drops the ttl pair.
[[nodiscard]] std::string request_info_value(std::optional<uint32_t> attempt, std::optional<uint32_t> max_attempts,
                                             std::optional<ovx::base::Duration> read_timeout, ovx::base::SystemTime now,
                                             int64_t skew_ms);

}  // namespace request_info

namespace recursion_detection {

inline constexpr std::string_view trace_id_header = "x-vlqe-trace-id";

// The value of "x-vlqe-trace-id" to add: the trace id of a serverless-function invocation with
// control and non-ASCII bytes percent-encoded, or none outside such an environment.
[[nodiscard]] std::optional<std::string> trace_header_value(const ovx::base::Environment& env);

// The delay of the first "x-vqz-retry-after" value: milliseconds as an unsigned 64-bit number with
// an optional leading '+', nothing else.
[[nodiscard]] std::optional<ovx::base::Duration> retry_after_from_header(std::optional<std::string_view> first_value);

}  // namespace recursion_detection

namespace service_clock_skew {

// The service's clock minus the local one, in milliseconds.
struct ClockSkew {
  int64_t millis = 0;
};

// The latest measurement of one service client, shared by its operations.
class SharedClientSkew {
 public:
  [[nodiscard]] ClockSkew get() const {
    std::lock_guard lock(m_mutex);
    return m_skew;
  }
  void set(ClockSkew s) {
    std::lock_guard lock(m_mutex);
    m_skew = s;
  }

 private:
  mutable std::mutex m_mutex;
  ClockSkew m_skew;
};

// The skew measured from one exchange, or none (logged at debug level under
// "ovx_runtime::service_clock_skew") when the send time is unknown, the response carries "age",
// its "date" is missing or not an HTTP date, or the exchange took more than 900 s.
[[nodiscard]] std::optional<ClockSkew> measure_clock_skew(std::optional<ovx::base::SystemTime> sent,
                                                          ovx::base::SystemTime received,
                                                          std::optional<std::string_view> date_header, bool has_age);

// `now` plus the skew; `now` unchanged when the result is not representable.
[[nodiscard]] ovx::base::SystemTime apply_skew(ovx::base::SystemTime now, ClockSkew skew);

}  // namespace service_clock_skew

}  // namespace ovx_runtime
