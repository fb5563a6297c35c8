#include "sdk/ovx_fernix_http_client/conversion.hpp"

#include <charconv>

#include "sdk/ovx_fernix_http_client/error.hpp"
#include "sdk/ovx_fernix_runtime_api/http/body.hpp"

namespace ovx_fernix_http_client {

namespace http = ovx::http;
using ovx::runtime::Task;
using ovx_fernix_runtime_api::client::connection::ConnectionMetadata;
using ovx_fernix_runtime_api::client::connection::ConnectionMetadataBuilder;
using ovx_fernix_types::Bytes;
using ovx_fernix_types::SdkBody;
using ovx_fernix_types::body::Frame;
using ovx_fernix_types::body::PollFrame;

namespace {

// Pulls an SDK body frame by frame as the connection takes it. Trailers are not sent: the
// platform client writes none.
class SdkBodySource final : public http::BodySource {
 public:
  SdkBodySource(SdkBody body, std::shared_ptr<ovx_fernix_types::BoxError> failure)
      : m_body(std::move(body)), m_length(m_body.content_length()), m_failure(std::move(failure)) {}
  std::optional<uint64_t> length() const override { return m_length; }
  Task<std::expected<std::string, http::Error>> next() override {
    for (;;) {
      PollFrame frame = co_await sdk_http::next_frame(m_body);
      if (frame.is_end()) co_return std::string();
      if (frame.is_error()) {
        *m_failure = frame.error();
        co_return std::unexpected(http::make_error(http::ErrorKind::user, "request body: " + frame.error()->to_string()));
      }
      if (!frame.value().is_data()) continue;
      Bytes data = std::move(frame.value()).into_data();
      if (data.empty()) continue;  // an empty piece would read as the end
      co_return std::string(data.view());
    }
  }

 private:
  SdkBody m_body;
  std::optional<uint64_t> m_length;
  std::shared_ptr<ovx_fernix_types::BoxError> m_failure;
};

// Only a stream is taken out of the request: bytes in memory are copied where they are. A stream
// leaves the error it fails with in `failure`, made here.
std::unique_ptr<http::BodySource> library_body(sdk_http::HttpRequest& request, std::string_view method,
                                               std::shared_ptr<ovx_fernix_types::BoxError>& failure) {
  const SdkBody& body = request.body();
  if (const Bytes* bytes = body.bytes()) {
    // GET and HEAD without content carry no framing at all; other methods say "0".
    if (bytes->empty() && (method == "GET" || method == "HEAD")) return nullptr;
    return http::body_from_string(std::string(bytes->view()));
  }
  if (body.is_end_stream() && body.content_length() == std::optional<uint64_t>(0)) return nullptr;
  failure = std::make_shared<ovx_fernix_types::BoxError>();
  return std::make_unique<SdkBodySource>(request.take_body(), failure);
}

// Takes the piece by reference: a short piece's bytes are copied at every move of its string.
PollFrame frame_of(std::expected<std::string, http::Error>&& piece) {
  if (!piece) return PollFrame::failed(library_error(std::move(piece.error())));
  if (piece->empty()) return PollFrame::end();
  return PollFrame::ready(Frame::data(Bytes(std::move(*piece))));
}

// A platform response body as the SDK's poll-based body. A poll answers from the bytes the
// connection already holds when it can (a small body usually came with its head); only a poll
// that has to wait starts a read task, through TaskBody. The task shares the reader with this
// body, so the reader is put in shared storage only then: a body that came with its head never is.
class ResponseBodyAdapter final : public ovx_fernix_types::body::HttpBody {
 public:
  ResponseBodyAdapter(http::ResponseBody&& body, ovx_fernix_types::body::SizeHint hint)
      : m_body(std::move(body)), m_hint(hint) {}

  PollFrame poll_frame(const ovx_fernix_types::body::PollContext& cx) override {
    if (m_ended) return PollFrame::end();
    PollFrame frame = next(cx);
    if (frame.is_end() || frame.is_error()) m_ended = true;
    return frame;
  }
  bool is_end_stream() const override { return m_ended; }
  ovx_fernix_types::body::SizeHint size_hint() const override { return m_hint; }

 private:
  // The read's frame holds the reader itself: a dropped body aborts its read task, which the
  // executor ends later, after this body and the closure that started the read are gone. (A
  // coroutine lambda would keep only a reference to its closure's copy.)
  static Task<PollFrame> read_one(std::shared_ptr<http::ResponseBody> reader) { co_return frame_of(co_await reader->next()); }
  static sdk_http::TaskBody::Next read_next(std::shared_ptr<http::ResponseBody> reader) {
    return [reader] { return read_one(reader); };
  }
  PollFrame next(const ovx_fernix_types::body::PollContext& cx) {
    // While a read task is out, the reader is its alone.
    if (!m_reading) {
      http::ResponseBody& reader = m_shared ? *m_shared : m_body;
      if (auto piece = reader.try_next()) return frame_of(std::move(*piece));
    }
    if (!m_reads) {
      m_shared = std::make_shared<http::ResponseBody>(std::move(m_body));
      m_reads.emplace(read_next(m_shared), m_hint);
    }
    PollFrame frame = m_reads->poll_frame(cx);
    m_reading = frame.is_pending();
    return frame;
  }

  http::ResponseBody m_body;                     // the reader until a read task is needed
  std::shared_ptr<http::ResponseBody> m_shared;  // the reader from then on
  ovx_fernix_types::body::SizeHint m_hint;
  std::optional<sdk_http::TaskBody> m_reads;
  bool m_reading = false;
  bool m_ended = false;
};

// A response's path is one of three values but for a forwarding proxy's credentials: every
// response without such credentials refers to one of these constants instead of carrying a copy
// of its own.
const ovx_fernix_types::TypeErasedBox::Constant<ConnectPathInner>& path_of(http::ConnectPath made) {
  using Constant = ovx_fernix_types::TypeErasedBox::Constant<ConnectPathInner>;
  static const Constant direct(ConnectPathInner{ConnectPathInner::Kind::direct, std::nullopt});
  static const Constant http_proxy(ConnectPathInner{ConnectPathInner::Kind::http_proxy, std::nullopt});
  static const Constant tunnel(ConnectPathInner{ConnectPathInner::Kind::tunnel, std::nullopt});
  switch (made) {
    case http::ConnectPath::direct: return direct;
    case http::ConnectPath::http_proxy: return http_proxy;
    case http::ConnectPath::tunnel: return tunnel;
  }
  return direct;
}

}  // namespace

ovx_fernix_types::WriteResult ConnectPathInner::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  switch (kind) {
    case Kind::direct: return w.write("Direct");
    case Kind::tunnel: return w.write("Tunnel");
    case Kind::http_proxy:
      return w.record("HttpProxy").field("auth", ovx_fernix_types::Verbatim{auth ? "Some(** redacted **)" : "None"}).finish();
  }
  return w.write("Direct");
}

std::expected<LibraryRequest, sdk_http::HttpError> try_into_library_request(sdk_http::HttpRequest&& request) {
  // The SDK's URI is already split into its parts and held against the URI grammar; the HTTP
  // library checks only what it addresses, without searching the text again.
  const ovx_fernix_http::Uri& parts = request.uri().parsed();
  // One result object, returned on both paths, so that it is built in the caller's place.
  std::expected<LibraryRequest, sdk_http::HttpError> out;
  http::Request& lib = out->request;
  if (auto uri = http::fill_uri_from_checked_parts(lib.uri, parts.scheme().value_or(""), parts.authority().value_or(""),
                                                   parts.path_and_query());
      !uri) {
    out = std::unexpected(sdk_http::HttpError(sdk_http::HttpError::Kind::invalid_uri,
                                              ovx_fernix_types::message_error(uri.error().detail)));
    return out;
  }
  lib.method = std::string(request.method().as_str());
  request.headers().for_each_raw([&](std::string_view name, const sdk_http::HeaderValue& v) {
    lib.headers.add(std::string(name), v.bytes);
  });
  lib.body = library_body(request, lib.method, out->body_failure);
  out->extensions = std::move(request.extensions_mut());
  return out;
}

std::expected<sdk_http::HttpResponse, sdk_http::HttpError> try_from_library_response(http::Response&& response,
                                                                                    sdk_http::Extensions&& extensions) {
  sdk_http::Headers headers;
  std::optional<uint64_t> length;
  for (http::Header& h : std::move(response.headers).take()) {
    // The name is looked at as the headers keep it, lowered: one exact comparison.
    auto [name, value] = headers.append_received(std::move(h.name), sdk_http::HeaderValue{std::move(h.value), false});
    if (name == "content-length") {
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc() && end == value.data() + value.size()) length = n;
    }
  }
  const http::ConnectionMetadata* connection = response.connection.get();
  if (connection && connection->proxy_authorization) {
    extensions.insert(ConnectPathInner{ConnectPathInner::Kind::http_proxy, connection->proxy_authorization});
  } else {
    extensions.insert_constant(path_of(connection ? connection->path : http::ConnectPath::direct));
  }

  ovx_fernix_types::body::SizeHint hint;
  if (length) hint = ovx_fernix_types::body::SizeHint::exact(*length);
  SdkBody body = response.body.done() ? SdkBody::empty()
                                      : SdkBody::from_body(std::make_unique<ResponseBodyAdapter>(std::move(response.body), hint));
  // Built where it is returned rather than moved there: a response is moved whole at every layer
  // above this one already.
  std::expected<sdk_http::HttpResponse, sdk_http::HttpError> out(std::in_place, response.status, std::move(headers),
                                                                  std::move(body), std::move(extensions));
  return out;
}

std::optional<ConnectionMetadata> extract_connection_metadata(const std::shared_ptr<http::ConnectionCapture>& capture) {
  auto recorded = capture->get();
  if (!recorded) return std::nullopt;
  ConnectionMetadataBuilder b;
  b.is_proxied(recorded->path != http::ConnectPath::direct);
  b.poison_fn([capture] { capture->poison(); });
  if (!recorded->info.remote_addr.empty()) b.remote_addr(recorded->info.remote_addr);
  if (!recorded->info.local_addr.empty()) b.local_addr(recorded->info.local_addr);
  return b.build();
}

}  // namespace ovx_fernix_http_client
