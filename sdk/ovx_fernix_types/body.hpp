// Request and response bodies. An `SdkBody` is bytes held in memory (read once, rebuilt for every
// retry), a stream supplied by someone else (polled frame by frame, retryable only when its creator
// gave a rebuild function), or the placeholder left after the body was moved elsewhere.
//
// Polling: a body answers at once with a frame, the end, an error, or "pending". A body that answers
// pending keeps the waker of the poll context and calls it when it can make progress; the poller
// then polls again. Nothing here reads a whole stream into memory.
//
// A body belongs to one task at a time and may move between threads; byte buffers and rebuild
// functions are shared through atomic reference counts and immutable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/fatal.hpp"
#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_fernix_types::body {

// A shared, immutable byte buffer, or a slice of one. Copies share the storage.
class Bytes {
 public:
  Bytes() = default;
  // A string handed over is moved straight into the storage, not through a parameter of its own
  // (a short string's bytes are copied at every move).
  explicit Bytes(std::string&& owned)
      : m_storage(std::make_shared<const std::string>(std::move(owned))), m_size(m_storage->size()) {}
  explicit Bytes(const std::string& copied) : Bytes(std::string(copied)) {}
  // As the constructor above, and the storage is wiped when its last copy goes: for request
  // bodies, which may carry secrets (a token, a client secret).
  static Bytes wiping(std::string&& owned);
  static Bytes copy_from(std::span<const uint8_t> bytes) {
    return Bytes(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  [[nodiscard]] size_t size() const { return m_size; }
  [[nodiscard]] bool empty() const { return m_size == 0; }
  [[nodiscard]] std::string_view view() const {
    return m_storage ? std::string_view(*m_storage).substr(m_offset, m_size) : std::string_view();
  }
  [[nodiscard]] std::span<const uint8_t> span() const {
    auto v = view();
    return {reinterpret_cast<const uint8_t*>(v.data()), v.size()};
  }
  // The bytes [from, from + count) of this buffer, sharing its storage.
  [[nodiscard]] Bytes slice(size_t from, size_t count) const;
  // True when both share one storage (no copy was made).
  [[nodiscard]] bool shares_storage_with(const Bytes& other) const { return m_storage == other.m_storage; }
  // b"..." with escapes.
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return write_byte_string(w, span()); }

 private:
  std::shared_ptr<const std::string> m_storage;
  size_t m_offset = 0;
  size_t m_size = 0;
};

// Trailer fields after the data: lower-case names and their values, in order.
using Trailers = std::vector<std::pair<std::string, std::string>>;

class Frame {
 public:
  static Frame data(Bytes bytes) { return Frame(std::move(bytes), {}, true); }
  static Frame trailers(Trailers t) { return Frame({}, std::move(t), false); }
  [[nodiscard]] const Bytes* data_ref() const { return m_is_data ? &m_data : nullptr; }
  [[nodiscard]] const Trailers* trailers_ref() const { return m_is_data ? nullptr : &m_trailers; }
  // Taking the other kind out of a frame is a bug and stops the program.
  [[nodiscard]] Bytes into_data() && {
    if (!m_is_data) ovx::base::fatal("data taken out of a trailers frame");
    return std::move(m_data);
  }
  [[nodiscard]] Trailers into_trailers() && {
    if (m_is_data) ovx::base::fatal("trailers taken out of a data frame");
    return std::move(m_trailers);
  }
  [[nodiscard]] bool is_data() const { return m_is_data; }

 private:
  // By reference: each part is moved once, into the frame, not through a parameter first.
  Frame(Bytes&& data, Trailers&& trailers, bool is_data)
      : m_data(std::move(data)), m_trailers(std::move(trailers)), m_is_data(is_data) {}
  // Both kinds side by side rather than a variant: a frame is moved at every layer of a poll, and a
  // variant's move and destruction go through a table of functions each time.
  Bytes m_data;
  Trailers m_trailers;
  bool m_is_data;
};

// One poll's answer: not ready yet, a value, the end of the stream, or an error.
template <class T>
class BodyPoll {
 public:
  static BodyPoll pending() { return BodyPoll(State::pending); }
  static BodyPoll end() { return BodyPoll(State::end); }
  static BodyPoll ready(T value) {
    BodyPoll p(State::ready);
    p.m_value.emplace(std::move(value));
    return p;
  }
  static BodyPoll failed(BoxError e) {
    BodyPoll p(State::error);
    p.m_error = std::move(e);
    return p;
  }
  [[nodiscard]] bool is_pending() const { return m_state == State::pending; }
  [[nodiscard]] bool is_end() const { return m_state == State::end; }
  [[nodiscard]] bool is_ready() const { return m_state == State::ready; }
  [[nodiscard]] bool is_error() const { return m_state == State::error; }
  [[nodiscard]] T& value() { return *m_value; }
  [[nodiscard]] const BoxError& error() const { return m_error; }

 private:
  enum class State { pending, ready, end, error };
  explicit BodyPoll(State s) : m_state(s) {}
  State m_state;
  std::optional<T> m_value;
  BoxError m_error;
};
using PollFrame = BodyPoll<Frame>;
using PollData = BodyPoll<Bytes>;

// What a poll may keep to be woken later.
class PollContext {
 public:
  virtual ~PollContext() = default;
  // A function that asks for the body to be polled again; callable from any thread.
  [[nodiscard]] virtual std::function<void()> waker() const = 0;
};

// Bounds of a body's remaining length.
struct SizeHint {
  uint64_t lower = 0;
  std::optional<uint64_t> upper;
  static SizeHint exact(uint64_t n) { return SizeHint{n, n}; }
  bool operator==(const SizeHint&) const = default;
};

// The streaming body interface: slots poll next frame, is end of stream, size hint.
class HttpBody {
 public:
  virtual ~HttpBody() = default;
  [[nodiscard]] virtual PollFrame poll_frame(const PollContext& cx) = 0;
  [[nodiscard]] virtual bool is_end_stream() const { return false; }
  [[nodiscard]] virtual SizeHint size_hint() const { return SizeHint{}; }
};

class SdkBody;

// Makes a new, unread body for a retry. One object per kind of copy (in-memory bytes, a stream's
// maker, a wrapped body) rather than a std::function: each is then one allocation where a
// function that captures shared state is two.
class RebuildFn {
 public:
  virtual ~RebuildFn() = default;
  [[nodiscard]] virtual SdkBody operator()() const = 0;
};

class SdkBody final : public HttpBody {
 public:
  static SdkBody from_bytes(Bytes bytes);
  // The operations' request bodies: wiped when the last copy goes.
  static SdkBody from_string(std::string text) { return from_bytes(Bytes::wiping(std::move(text))); }
  static SdkBody from_vec(std::vector<uint8_t> bytes) {
    return from_bytes(Bytes(std::string(bytes.begin(), bytes.end())));
  }
  static SdkBody from_slice(std::span<const uint8_t> bytes) { return from_bytes(Bytes::copy_from(bytes)); }
  static SdkBody empty();
  static SdkBody taken();
  // A stream; not retryable.
  static SdkBody from_body(std::unique_ptr<HttpBody> stream);
  // A stream that `rebuild` can make again from the start; retryable. `rebuild` must answer a
  // streaming body (it is called once per copy).
  static SdkBody retryable(std::function<std::unique_ptr<HttpBody>()> rebuild);

  SdkBody(SdkBody&&) noexcept = default;
  SdkBody& operator=(SdkBody&&) noexcept = default;

  [[nodiscard]] bool is_retryable() const { return m_rebuild || m_bytes; }
  [[nodiscard]] std::optional<SdkBody> try_clone() const;
  // The whole content of a body built from memory (shared, not copied); null for streams.
  [[nodiscard]] const Bytes* bytes() const { return m_bytes ? &*m_bytes : nullptr; }
  // What reading an in-memory body would give now: its one chunk while nobody has polled it; null
  // once it has been read, and for every other kind of body.
  [[nodiscard]] const Bytes* unread_bytes() const;
  [[nodiscard]] std::optional<uint64_t> content_length() const;
  [[nodiscard]] bool is_end_stream() const override;
  // A stream whose upper bound is below its lower bound is a broken body and stops the program.
  [[nodiscard]] SizeHint size_hint() const override;
  [[nodiscard]] PollData poll_data(const PollContext& cx);
  [[nodiscard]] PollFrame poll_frame(const PollContext& cx) override;
  // The trailers after the data has ended; an error when data is still coming.
  [[nodiscard]] PollFrame poll_trailers(const PollContext& cx);
  // Moves the body out, leaving `Taken` behind.
  [[nodiscard]] SdkBody take() { return std::exchange(*this, taken()); }
  // Replaces the body by `wrap(body)`; a retryable body stays retryable, each copy wrapped anew.
  // `wrap` is kept with what the copies start from (the bytes of an in-memory body, or the rebuild
  // function), in one allocation.
  template <class F>
    requires std::is_invocable_r_v<SdkBody, const F&, SdkBody>
  void map(F wrap) {
    if (!is_retryable()) {
      *this = std::invoke(std::as_const(wrap), take());
      return;
    }
    auto mapped = std::make_shared<const MappedRebuild<F>>(copy_source(), std::move(wrap));
    SdkBody wrapped = mapped->wrap(take());
    wrapped.m_rebuild = std::move(mapped);
    *this = std::move(wrapped);
  }

  // SdkBody { inner: ..., retryable: ... }. The bytes of an in-memory body show only when
  // `LOG_SENSITIVE_BODIES` is "true"; otherwise, and always with `redact`, their length.
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return write_diagnostic(w, false); }
  WriteResult write_diagnostic(DiagnosticWriter& w, bool redact) const;

 private:
  class StreamRebuild;
  // What a retryable body's copies are made from.
  struct CopySource {
    std::shared_ptr<const RebuildFn> rebuild;  // or, when null, the bytes:
    std::optional<Bytes> bytes;
    bool copies_empty = false;
    [[nodiscard]] SdkBody make() const {
      if (rebuild) return (*rebuild)();
      return copies_empty ? empty() : once(bytes);
    }
  };
  template <class F>
  class MappedRebuild final : public RebuildFn {
   public:
    MappedRebuild(CopySource source, F wrap) : m_source(std::move(source)), m_wrap(std::move(wrap)) {}
    SdkBody operator()() const override { return wrap(m_source.make()); }
    [[nodiscard]] SdkBody wrap(SdkBody inner) const { return std::invoke(m_wrap, std::move(inner)); }

   private:
    CopySource m_source;
    F m_wrap;
  };
  enum class Kind : uint8_t { once, stream, taken };
  // Plain members rather than a variant of the kinds: a body is moved several times on its way
  // through a request, and a variant's move and destruction each go through a table of functions.
  SdkBody(Kind kind, std::optional<Bytes> chunk, std::unique_ptr<HttpBody> stream)
      : m_kind(kind), m_chunk(std::move(chunk)), m_stream(std::move(stream)) {}
  static SdkBody once(std::optional<Bytes> chunk) { return SdkBody(Kind::once, std::move(chunk), nullptr); }
  // poll_frame of a stream whose data has not ended.
  [[nodiscard]] PollFrame poll_stream_frame(const PollContext& cx);
  // Precondition: the body is retryable.
  [[nodiscard]] CopySource copy_source() const {
    if (m_rebuild) return {m_rebuild, std::nullopt, false};
    return {nullptr, m_bytes, m_copies_empty};
  }
  Kind m_kind;
  std::optional<Bytes> m_chunk;         // in memory: the one chunk, until it is read
  std::unique_ptr<HttpBody> m_stream;   // a stream
  bool m_data_ended = false;            // a stream answered trailers where data could have come
  // An empty body's copies are "no chunk at all", unlike those of a body of zero bytes. A mark
  // rather than a shared rebuild function: every new request starts with an empty body.
  bool m_copies_empty = false;
  std::optional<Trailers> m_trailers;   // trailers that poll_data met, until they are polled
  std::shared_ptr<const RebuildFn> m_rebuild;
  std::optional<Bytes> m_bytes;
};

// Whether body bytes may appear in diagnostic texts (`LOG_SENSITIVE_BODIES` is "true"; read once).
[[nodiscard]] bool log_sensitive_bodies();

}  // namespace ovx_fernix_types::body

namespace ovx_fernix_types {
using body::Bytes;
using body::SdkBody;
}  // namespace ovx_fernix_types
