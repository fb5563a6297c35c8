#include "sdk/ovx_fernix_types/body.hpp"

#include "platform/base/environment.hpp"
#include "platform/base/fatal.hpp"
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
SdkBody SdkBody::from_bytes(Bytes bytes) {
  SdkBody body{Inner(std::in_place_index<0>, bytes)};
  body.m_bytes = std::move(bytes);
  return body;
}

SdkBody SdkBody::empty() {
  // Shared by every empty body: a copy is "no chunk at all", unlike a body of zero bytes.
  static const auto rebuild = std::make_shared<const RebuildFn>([] { return SdkBody{Inner(std::in_place_index<0>, std::nullopt)}; });
  SdkBody body{Inner(std::in_place_index<0>, std::nullopt)};
  body.m_rebuild = rebuild;
  body.m_bytes = Bytes();
  return body;
}

std::shared_ptr<const RebuildFn> SdkBody::rebuild_fn() const {
  if (m_rebuild || !m_bytes) return m_rebuild;
  return std::make_shared<const RebuildFn>([bytes = *m_bytes] { return SdkBody{Inner(std::in_place_index<0>, bytes)}; });
}

const Bytes* SdkBody::unread_bytes() const {
  const auto* once = std::get_if<0>(&m_inner);
  return once != nullptr && *once ? &**once : nullptr;
}

SdkBody SdkBody::taken() { return SdkBody{Inner(std::in_place_index<2>, Taken{})}; }

SdkBody SdkBody::from_body(std::unique_ptr<HttpBody> stream) {
  return SdkBody{Inner(std::in_place_index<1>, std::move(stream))};
}

SdkBody SdkBody::retryable(std::function<std::unique_ptr<HttpBody>()> rebuild) {
  SdkBody body = from_body(rebuild());
  body.m_rebuild = std::make_shared<const RebuildFn>([rebuild = std::move(rebuild)] { return from_body(rebuild()); });
  return body;
}

std::optional<SdkBody> SdkBody::try_clone() const {
  if (!is_retryable()) return std::nullopt;
  SdkBody copy = m_rebuild ? (*m_rebuild)() : SdkBody{Inner(std::in_place_index<0>, *m_bytes)};
  copy.m_rebuild = m_rebuild;
  copy.m_trailers = m_trailers;
  copy.m_bytes = m_bytes;
  return copy;
}

void SdkBody::map(std::function<SdkBody(SdkBody)> wrap) {
  auto rebuild = rebuild_fn();
  SdkBody wrapped = wrap(take());
  if (rebuild) {
    auto shared_wrap = std::make_shared<std::function<SdkBody(SdkBody)>>(std::move(wrap));
    wrapped.m_rebuild = std::make_shared<const RebuildFn>([rebuild, shared_wrap] { return (*shared_wrap)((*rebuild)()); });
  }
  *this = std::move(wrapped);
}

std::optional<uint64_t> SdkBody::content_length() const {
  if (const auto* once = std::get_if<0>(&m_inner)) return *once ? (*once)->size() : 0;
  if (std::holds_alternative<Taken>(m_inner)) return 0;
  SizeHint hint = size_hint();
  if (hint.upper && *hint.upper == hint.lower) return hint.lower;
  return std::nullopt;
}

bool SdkBody::is_end_stream() const {
  if (const auto* once = std::get_if<0>(&m_inner)) return !*once || (*once)->empty();
  if (const auto* stream = std::get_if<1>(&m_inner)) return (*stream)->is_end_stream();
  return true;
}

SizeHint SdkBody::size_hint() const {
  if (const auto* once = std::get_if<0>(&m_inner)) return SizeHint::exact(*once ? (*once)->size() : 0);
  if (const auto* stream = std::get_if<1>(&m_inner)) {
    SizeHint hint = (*stream)->size_hint();
    if (hint.upper && *hint.upper < hint.lower) ovx::base::fatal("a body's size hint has an upper bound below its lower bound");
    return hint;
  }
  return SizeHint::exact(0);
}

PollData SdkBody::poll_data(const PollContext& cx) {
  if (auto* once = std::get_if<0>(&m_inner)) {
    std::optional<Bytes> chunk = std::exchange(*once, std::nullopt);
    if (!chunk || chunk->empty()) return PollData::end();
    return PollData::ready(std::move(*chunk));
  }
  if (auto* stream = std::get_if<1>(&m_inner)) {
    if (m_trailers) return PollData::end();
    PollFrame next = (*stream)->poll_frame(cx);
    if (next.is_pending()) return PollData::pending();
    if (next.is_end()) return PollData::end();
    if (next.is_error()) return PollData::failed(next.error());
    if (next.value().is_data()) return PollData::ready(std::move(next.value()).into_data());
    m_trailers.emplace().push_back(std::move(next.value()));
    return PollData::end();
  }
  return PollData::failed(message_error("A `Taken` body should never be polled"));
}

PollFrame SdkBody::poll_frame(const PollContext& cx) {
  // A stream's frames pass through as they come: what poll_data and poll_trailers would make of
  // them, without taking each frame apart and building it again. At the end of the data the
  // stream is asked once more, for trailers, as poll_trailers asks it.
  if (auto* stream = std::get_if<1>(&m_inner); stream != nullptr && !m_trailers) {
    PollFrame next = (*stream)->poll_frame(cx);
    if (next.is_end()) return poll_trailers(cx);
    if (next.is_ready() && !next.value().is_data()) m_trailers.emplace();  // the data has ended
    return next;
  }
  PollData data = poll_data(cx);
  if (data.is_pending()) return PollFrame::pending();
  if (data.is_ready()) return PollFrame::ready(Frame::data(std::move(data.value())));
  if (data.is_error()) return PollFrame::failed(data.error());
  if (std::holds_alternative<std::optional<Bytes>>(m_inner)) return PollFrame::end();
  return poll_trailers(cx);
}

PollFrame SdkBody::poll_trailers(const PollContext& cx) {
  auto* stream = std::get_if<1>(&m_inner);
  if (stream == nullptr) {
    if (std::holds_alternative<Taken>(m_inner)) return PollFrame::failed(message_error("A `Taken` body should never be polled for trailers"));
    return PollFrame::end();
  }
  if (m_trailers && !m_trailers->empty()) {
    if (!m_trailers->front().is_data()) {
      PollFrame out = PollFrame::ready(std::move(m_trailers->front()));
      m_trailers->pop_front();
      return out;
    }
    m_trailers->pop_front();
  }
  PollFrame next = (*stream)->poll_frame(cx);
  if (!next.is_ready() || !next.value().is_data()) return next;
  return PollFrame::failed(message_error("Trailers polled while body still has data"));
}

WriteResult SdkBody::write_diagnostic(DiagnosticWriter& w, bool redact) const {
  bool show = !redact && log_sensitive_bodies();
  auto inner = [&](DiagnosticWriter& iw) -> WriteResult {
    if (const auto* once = std::get_if<0>(&m_inner)) {
      return iw.tuple("Once")
          .value_with([&](DiagnosticWriter& v) -> WriteResult {
            if (!*once) return v.write("None");
            return v.tuple("Some")
                .value_with([&](DiagnosticWriter& b) -> WriteResult {
                  if (show) return (*once)->write_diagnostic(b);
                  return b.write("** redacted (length=" + std::to_string((*once)->size()) + ") **");
                })
                .finish();
          })
          .finish();
    }
    if (std::holds_alternative<Taken>(m_inner)) return iw.write("Taken");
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
