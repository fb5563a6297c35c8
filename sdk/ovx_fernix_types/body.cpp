#include "sdk/ovx_fernix_types/body.hpp"

#include "platform/base/environment.hpp"
#include "platform/base/fatal.hpp"
#include "platform/base/secret.hpp"
#include "sdk/ovx_fernix_types/byte_stream.hpp"

namespace ovx_fernix_types::body {

Bytes Bytes::slice(size_t from, size_t count) const {
  if (from > m_size || count > m_size - from) ovx::base::fatal("slice out of range");
  Bytes out = *this;
  out.m_offset += from;
  out.m_size = count;
  return out;
}

bool log_sensitive_bodies() {
  static const bool on = ovx::base::process_environment().get("LOG_SENSITIVE_BODIES") == "true";
  return on;
}

// An in-memory body needs no rebuild function: its copies are made from `m_bytes`, and a
// function is made only when `map` has to compose one.
Bytes Bytes::wiping(std::string&& owned) {
  struct WipedText {
    std::string text;
    ~WipedText() { ovx::base::secure_wipe(text.data(), text.size()); }
  };
  auto owner = std::make_shared<WipedText>();
  owner->text = std::move(owned);
  Bytes bytes;
  bytes.m_size = owner->text.size();
  bytes.m_storage = std::shared_ptr<const std::string>(owner, &owner->text);
  return bytes;
}

SdkBody SdkBody::from_bytes(Bytes bytes) {
  SdkBody body = once(bytes);
  body.m_bytes = std::move(bytes);
  return body;
}

SdkBody SdkBody::empty() {
  SdkBody body = once(std::nullopt);
  body.m_bytes = Bytes();
  body.m_copies_empty = true;
  return body;
}

class SdkBody::StreamRebuild final : public RebuildFn {
 public:
  explicit StreamRebuild(std::function<std::unique_ptr<HttpBody>()> make) : m_make(std::move(make)) {}
  SdkBody operator()() const override { return from_body(m_make()); }

 private:
  std::function<std::unique_ptr<HttpBody>()> m_make;
};

const Bytes* SdkBody::unread_bytes() const {
  return m_kind == Kind::once && m_chunk ? &*m_chunk : nullptr;
}

SdkBody SdkBody::taken() { return SdkBody(Kind::taken, std::nullopt, nullptr); }

SdkBody SdkBody::from_body(std::unique_ptr<HttpBody> stream) {
  return SdkBody(Kind::stream, std::nullopt, std::move(stream));
}

SdkBody SdkBody::retryable(std::function<std::unique_ptr<HttpBody>()> rebuild) {
  SdkBody body = from_body(rebuild());
  body.m_rebuild = std::make_shared<const StreamRebuild>(std::move(rebuild));
  return body;
}

std::optional<SdkBody> SdkBody::try_clone() const {
  if (!is_retryable()) return std::nullopt;
  SdkBody copy = m_rebuild ? (*m_rebuild)() : once(m_copies_empty ? std::nullopt : m_bytes);
  copy.m_rebuild = m_rebuild;
  copy.m_copies_empty = m_copies_empty;
  copy.m_data_ended = m_data_ended;
  copy.m_trailers = m_trailers;
  copy.m_bytes = m_bytes;
  return copy;
}

std::optional<uint64_t> SdkBody::content_length() const {
  if (m_kind == Kind::once) return m_chunk ? m_chunk->size() : 0;
  if (m_kind == Kind::taken) return 0;
  SizeHint hint = size_hint();
  if (hint.upper && *hint.upper == hint.lower) return hint.lower;
  return std::nullopt;
}

bool SdkBody::is_end_stream() const {
  if (m_kind == Kind::once) return !m_chunk || m_chunk->empty();
  if (m_kind == Kind::stream) return m_stream->is_end_stream();
  return true;
}

SizeHint SdkBody::size_hint() const {
  if (m_kind == Kind::once) return SizeHint::exact(m_chunk ? m_chunk->size() : 0);
  if (m_kind == Kind::stream) {
    SizeHint hint = m_stream->size_hint();
    if (hint.upper && *hint.upper < hint.lower) ovx::base::fatal("a body's size hint has an upper bound below its lower bound");
    return hint;
  }
  return SizeHint::exact(0);
}

PollData SdkBody::poll_data(const PollContext& cx) {
  if (m_kind == Kind::once) {
    std::optional<Bytes> chunk = std::exchange(m_chunk, std::nullopt);
    if (!chunk || chunk->empty()) return PollData::end();
    return PollData::ready(std::move(*chunk));
  }
  if (m_kind == Kind::stream) {
    if (m_data_ended) return PollData::end();
    PollFrame next = m_stream->poll_frame(cx);
    if (next.is_pending()) return PollData::pending();
    if (next.is_end()) return PollData::end();
    if (next.is_error()) return PollData::failed(next.error());
    if (next.value().is_data()) return PollData::ready(std::move(next.value()).into_data());
    m_data_ended = true;
    m_trailers = std::move(next.value()).into_trailers();
    return PollData::end();
  }
  return PollData::failed(message_error("A `Taken` body should never be polled"));
}

// A stream's frames pass through as they come: what poll_data and poll_trailers would make of
// them, without taking each frame apart and building it again. At the end of the data the stream
// is asked once more, for trailers, as poll_trailers asks it, unless it says it has ended: then it
// would answer the end again. One frame object, returned on every path, so that it is built in
// the caller's place rather than moved there.
PollFrame SdkBody::poll_stream_frame(const PollContext& cx) {
  PollFrame next = m_stream->poll_frame(cx);
  if (next.is_end()) {
    if (!m_stream->is_end_stream()) next = poll_trailers(cx);
  } else if (next.is_ready() && !next.value().is_data()) {
    m_data_ended = true;
  }
  return next;
}

PollFrame SdkBody::poll_frame(const PollContext& cx) {
  if (m_kind == Kind::stream && !m_data_ended) return poll_stream_frame(cx);
  PollData data = poll_data(cx);
  if (data.is_pending()) return PollFrame::pending();
  if (data.is_ready()) return PollFrame::ready(Frame::data(std::move(data.value())));
  if (data.is_error()) return PollFrame::failed(data.error());
  if (m_kind == Kind::once) return PollFrame::end();
  return poll_trailers(cx);
}

PollFrame SdkBody::poll_trailers(const PollContext& cx) {
  if (m_kind != Kind::stream) {
    if (m_kind == Kind::taken) return PollFrame::failed(message_error("A `Taken` body should never be polled for trailers"));
    return PollFrame::end();
  }
  if (m_trailers) return PollFrame::ready(Frame::trailers(*std::exchange(m_trailers, std::nullopt)));
  PollFrame next = m_stream->poll_frame(cx);
  if (!next.is_ready() || !next.value().is_data()) return next;
  return PollFrame::failed(message_error("Trailers polled while body still has data"));
}

WriteResult SdkBody::write_diagnostic(DiagnosticWriter& w, bool redact) const {
  bool show = !redact && log_sensitive_bodies();
  auto inner = [&](DiagnosticWriter& iw) -> WriteResult {
    if (m_kind == Kind::once) {
      return iw.tuple("Once")
          .value_with([&](DiagnosticWriter& v) -> WriteResult {
            if (!m_chunk) return v.write("None");
            return v.tuple("Some")
                .value_with([&](DiagnosticWriter& b) -> WriteResult {
                  if (show) return m_chunk->write_diagnostic(b);
                  return b.write("** redacted (length=" + std::to_string(m_chunk->size()) + ") **");
                })
                .finish();
          })
          .finish();
    }
    if (m_kind == Kind::taken) return iw.write("Taken");
    return iw.write("BoxBody");
  };
  return w.record("SdkBody").field_with("inner", inner).field("retryable", is_retryable()).finish();
}

}  // namespace ovx_fernix_types::body

namespace ovx_fernix_types::byte_stream {

void ByteStreamError::display(std::string& out) const {
  switch (m_kind) {
    case Kind::offset_larger_than_file_size: out += "offset must be less than or equal to file size but was greater than"; return;
    case Kind::length_larger_than_file_size_minus_read_offset: out += "`Length::Exact` was larger than file size minus read offset"; return;
    case Kind::io_error: out += "IO error"; return;
    case Kind::streaming_error: out += "streaming error"; return;
  }
}

WriteResult ByteStreamError::write_diagnostic(DiagnosticWriter& w) const {
  static constexpr std::string_view names[] = {"OffsetLargerThanFileSize", "LengthLargerThanFileSizeMinusReadOffset",
                                               "IoError", "StreamingError"};
  return w.record("Error").field("kind", Verbatim{names[static_cast<int>(m_kind)]}).field("source", m_source).finish();
}

}  // namespace ovx_fernix_types::byte_stream
