#include "sdk/ovx_fernix_http_client/client/tls.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <type_traits>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "platform/runtime/mutex.hpp"
#include "platform/tls/suites.hpp"
#include "platform/tls/x509.hpp"
#include "sdk/constants/constants.hpp"

namespace ovx_fernix_http_client::client::tls {

namespace http = ovx::http;
namespace otls = ovx::tls;
using ovx::runtime::Task;

namespace {

constexpr std::string_view log_target = "ovx_fernix_http_client::client::tls";
constexpr size_t read_size = 1 << 15;

// A transport's failure comes back as the HTTP client's I/O error it was, its prefix said once.
http::Error io_error(const otls::Error& e) {
  return http::make_error(http::ErrorKind::io, e.code == otls::ErrorCode::io ? e.detail : e.text());
}

http::Error from_tls(const otls::Error& e) {
  if (e.code == otls::ErrorCode::io || e.code == otls::ErrorCode::end_of_stream) return io_error(e);
  http::Error out = http::make_error(http::ErrorKind::connect, e.text());
  out.tls = true;
  return out;
}

// A TLS connection over the HTTP client's stream. Once shared it is full duplex: one task may read
// while another writes, as an HTTP/2 connection needs. The connection state is then touched under
// `m_mutex`, never across an await, and records go out in the order they were sealed because
// output is only taken from the connection while holding the write lock. Until then (the
// handshake, an HTTP/1.1 connection) one task uses the stream at a time and takes neither lock.
class TlsByteStream final : public http::ByteStream {
 public:
  TlsByteStream(std::unique_ptr<http::ByteStream> inner, std::shared_ptr<const otls::ClientConfig> config, otls::ServerName name)
      : m_inner(std::move(inner)), m_connection(std::move(config), std::move(name)), m_info(m_inner->info()) {}

  Task<std::expected<void, otls::Error>> handshake() {
    {
      auto lock = hold();
      if (auto s = m_connection.start(); !s) co_return std::unexpected(s.error());
    }
    if (auto f = co_await flush(); !f) co_return std::unexpected(f.error());
    auto done = co_await receive_until<otls::Error>(
        [this] { return m_connection.handshake_complete() ? std::optional(true) : std::nullopt; });
    if (!done) co_return std::unexpected(done.error());
    m_info.alpn = m_connection.info().alpn;
    co_return std::expected<void, otls::Error>{};
  }

  // Not coroutines themselves: the task of the receiving loop is handed back as it is.
  Task<std::expected<size_t, http::Error>> read_some(std::span<uint8_t> buffer) override {
    return receive_until<http::Error>([this, buffer] {
      return buffer.empty() || readable() ? std::optional(m_connection.read(buffer)) : std::nullopt;
    });
  }

  // The plaintext stays where its record was opened; only the reader task receives, reads or
  // consumes, so the view stays put while the lock is not held. Releasing and counting it are the
  // reader's too, and the connection's writing calls never touch the received plaintext, so they
  // take no lock.
  Task<std::expected<std::span<const uint8_t>, http::Error>> read_held() override {
    return receive_until<http::Error>(
        [this] { return readable() ? std::optional(m_connection.plaintext_front()) : std::nullopt; });
  }
  std::span<const uint8_t> release(size_t n) override {
    m_connection.consume(n);
    return m_connection.plaintext_front();
  }
  size_t held() const override { return m_connection.plaintext_available(); }

  // Not a coroutine itself, as read_some: the task that seals and sends is handed back as it is.
  Task<std::expected<void, http::Error>> write_all(std::span<const uint8_t> bytes) override {
    return send<http::Error>(bytes);
  }

  // Unshared, the records are sealed and handed to the transport here, without an operation of
  // their own; what it does not take now waits in m_out for the write_all that must follow.
  // Shared, every write goes through write_all's turn.
  std::expected<bool, http::Error> try_write(std::span<const uint8_t>& bytes) override {
    if (m_shared || !m_unsent.empty()) return bytes.empty() && m_unsent.empty();
    if (bytes.empty()) return true;
    if (auto w = m_connection.write(bytes); !w) return std::unexpected(io(w.error()));
    bytes = {};
    m_connection.take_output_into(m_out);
    m_unsent = m_out;
    auto all = m_inner->try_write(m_unsent);
    // A failed transport fails again in the write_all that must follow, which reads what the
    // server said before it closed (see write_failure); what was not sent waits in m_unsent.
    if (!all) return false;
    return *all;
  }

  // Set before the stream is handed to its reader and writers, so they all see it.
  void share() override {
    m_shared = true;
    m_inner->share();  // a tunnel's stream to the proxy carries both directions too
  }

  // Records waiting on an idle connection are an alert or close_notify: not reusable.
  bool stale() const override { return m_inner->stale(); }
  const http::ConnectionInfo& info() const override { return m_info; }

 private:
  static http::Error io(const otls::Error& e) { return io_error(e); }
  // The transport's error as the TLS connection's: an I/O error keeps its own detail, so it
  // displays with one "connection error" prefix when it comes back up.
  static otls::Error transport_error(const http::Error& e) {
    const bool io = e.kind == http::ErrorKind::io && !e.plain;
    return otls::Error{otls::ErrorCode::io, otls::AlertDescription::internal_error, io ? e.detail : e.display(), {}};
  }
  // A failure as `Err`: the TLS error itself, or the HTTP client's I/O error with its text.
  template <typename Err>
  static std::unexpected<Err> failed(const otls::Error& e) {
    if constexpr (std::is_same_v<Err, http::Error>) {
      return std::unexpected(io(e));
    } else {
      return std::unexpected(e);
    }
  }

  // The connection's state under the lock while the stream is shared; unlocked otherwise.
  std::unique_lock<std::mutex> hold() { return m_shared ? std::unique_lock(m_mutex) : std::unique_lock<std::mutex>(); }

  // Called with the lock held: plaintext waits, or the server has closed (nothing then waits).
  bool readable() const { return m_connection.plaintext_available() > 0 || m_connection.peer_closed(); }

  // Reads the transport into the connection until `attempt`, called under the lock (when shared)
  // before each read and after it, gives a value: when it does at once, nothing is read and the
  // lock is taken once; otherwise twice a read. What the connection answers (alerts, key
  // updates) goes out before the next read, and the alert for a failure before the error is
  // reported. Errors come as `Err` (see `failed`).
  template <typename Err, typename Attempt>
  Task<std::expected<typename std::invoke_result_t<Attempt&>::value_type, Err>> receive_until(Attempt attempt) {
    for (;;) {
      // Straight into the connection's record buffer, where the records are opened. Only the
      // reader task receives, so the space stays put while the read is out of the lock.
      std::span<uint8_t> space;
      {
        auto lock = hold();
        if (auto value = attempt()) co_return std::move(*value);
        if (const otls::Error* e = m_connection.error()) co_return failed<Err>(*e);
        space = m_connection.receive_space(read_size);
      }
      auto n = co_await m_inner->read_into(space);
      if (!n) co_return failed<Err>(transport_error(n.error()));
      std::expected<void, otls::Error> r;
      bool answer = false;
      {
        auto lock = hold();
        if (*n == 0) {
          co_return failed<Err>(otls::Error{otls::ErrorCode::end_of_stream, otls::AlertDescription::internal_error,
                                       m_connection.handshake_complete() ? "the server closed without close_notify"
                                                                         : "the server closed during the handshake",
                                       {}});
        }
        r = m_connection.received(*n);
        answer = m_connection.has_output();
        if (r && !answer) {
          if (auto value = attempt()) co_return std::move(*value);
        }
      }
      // Most reads bring only application data: the write lock is taken only when there is an
      // answer to send.
      std::expected<void, otls::Error> f;
      if (answer) f = co_await flush();
      if (!r) co_return failed<Err>(r.error());
      if (!f) co_return failed<Err>(f.error());
    }
  }

  // Seals `bytes` (none for what the connection queued itself: handshake messages, alerts, key
  // updates) and sends every record waiting, in one hold of the lock and under the write lock that
  // keeps them in order on the wire. They go out of a buffer kept for the next write, so a steady
  // stream of requests allocates none, and usually without a write of their own awaited.
  template <typename Err>
  Task<std::expected<void, Err>> send(std::span<const uint8_t> bytes) {
    std::optional<ovx::runtime::Mutex::Guard> turn;
    if (m_shared) turn.emplace(co_await m_write_lock.lock());
    if (!m_unsent.empty()) {
      if (auto w = co_await m_inner->write_all(std::exchange(m_unsent, {})); !w) {
        co_return failed<Err>(co_await write_failure(w.error()));
      }
    }
    {
      auto lock = hold();
      // Nothing to write seals no record: the write that finishes a try_write often has none.
      if (!bytes.empty()) {
        if (auto w = m_connection.write(bytes); !w) co_return failed<Err>(w.error());
      }
      m_connection.take_output_into(m_out);
    }
    std::span<const uint8_t> rest = m_out;
    auto all = m_inner->try_write(rest);
    if (!all) co_return failed<Err>(co_await write_failure(all.error()));
    if (!*all) {
      if (auto w = co_await m_inner->write_all(rest); !w) co_return failed<Err>(co_await write_failure(w.error()));
    }
    co_return std::expected<void, Err>{};
  }

  // A write fails once the server has closed; a server that refused us (a TLS 1.3 server that
  // wanted a client certificate, after our Finished) sent its alert before it closed, and the
  // alert says why. So what waits is read first, and the error it ends the connection with is the
  // one reported; the write's own error otherwise. A shared stream's reader sees the alert itself.
  // The socket has failed, so the reads end at once.
  Task<otls::Error> write_failure(const http::Error& e) {
    if (!m_shared) {
      for (int reads = 0; reads < 4 && !m_connection.error(); ++reads) {
        auto n = co_await m_inner->read_into(m_connection.receive_space(read_size));
        if (!n || *n == 0 || !m_connection.received(*n) || m_connection.peer_closed()) break;
      }
      if (const otls::Error* refused = m_connection.error()) co_return *refused;
    }
    co_return transport_error(e);
  }
  Task<std::expected<void, otls::Error>> flush() { return send<otls::Error>({}); }

  std::unique_ptr<http::ByteStream> m_inner;
  bool m_shared = false;
  std::mutex m_mutex;
  otls::ClientConnection m_connection;
  ovx::runtime::Mutex m_write_lock;
  std::vector<uint8_t> m_out;  // under m_write_lock; the records last sent, dropped by the next take
  // The end of m_out that try_write's transport did not take yet (unshared only): it goes out
  // before any other record, and m_out is taken into again only once it has.
  std::span<const uint8_t> m_unsent;
  http::ConnectionInfo m_info;
};

}  // namespace

std::expected<void, otls::CertError> ServerVerifier::verify_server_cert(otls::ByteView leaf,
                                                                      std::span<const otls::ByteView> intermediates,
                                                                      const otls::ServerName& name,
                                                                      ovx::base::SystemTime now) const {
  auto first = m_web_pki_server_verifier->verify_server_cert(leaf, intermediates, name, now);
  if (first) return first;
  for (const otls::ServerName& other : m_additional_server_names) {
    if (m_web_pki_server_verifier->verify_server_cert(leaf, intermediates, other, now)) return {};
  }
  return first;
}

ovx_fernix_types::WriteResult ServerVerifier::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  using ovx_fernix_types::DiagnosticWriter;
  // The standard verifier's roots are many and long: its name stands for it.
  auto web_pki = [](DiagnosticWriter& v) { return v.record("WebPkiVerifier").finish_open(); };
  auto names = [&](DiagnosticWriter& l) {
    auto list = l.list();
    for (const otls::ServerName& n : m_additional_server_names) list.entry(n.text());
    return list.finish();
  };
  return w.record("ServerVerifier")
      .field_with("web_pki_server_verifier", web_pki)
      .field_with("additional_server_names", names)
      .finish();
}

const otls::NativeCerts& native_roots() {
  static const otls::NativeCerts& roots = [] -> const otls::NativeCerts& {
    const otls::NativeCerts& r = otls::native_certs();
    if (!r.errors.empty()) {
      OVX_LOG_WARN(log_target, "native root CA certificate loading errors: {}", ovx_fernix_types::diagnostic_text(r.errors));
    }
    if (r.certs.empty()) OVX_LOG_WARN(log_target, "no native root CA certificates found!");
    return r;
  }();
  return roots;
}

namespace {
void add_native_roots(otls::RootStore& roots) {
  auto counts = roots.add_parsable(native_roots().certs);
  OVX_LOG_DEBUG(log_target, "added {} native roots, skipped {} that do not parse", counts.added, counts.skipped);
}

const std::shared_ptr<const otls::RootStore>& native_root_store() {
  static const std::shared_ptr<const otls::RootStore> store = [] {
    auto roots = std::make_shared<otls::RootStore>();
    add_native_roots(*roots);
    return std::shared_ptr<const otls::RootStore>(std::move(roots));
  }();
  return store;
}
}  // namespace

std::shared_ptr<const otls::ClientConfig> build_client_config(const TlsTrustSettings& settings,
                                                              std::vector<std::string> alpn) {
  otls::ClientConfig config;
  config.provider = otls::default_provider();
  for (uint16_t id : otls::default_cipher_suites()) {
    if (otls::find_cipher_suite(id)) config.cipher_suites.push_back(id);
  }
  config.groups = otls::default_groups();
  config.enable_tls13 = true;
  config.enable_tls12 = true;
  if (config.cipher_suites.empty() || !config.provider) {
    ovx::base::fatal(
        fmt::format("Error with the TLS configuration. Please file a bug report under {}.", ovx_sdk_constants::issue_tracker));
  }

  // Only a client with certificates of its own parses a store of its own; the rest share the
  // native one, which is parsed once per process (a few hundred certificates, about a millisecond).
  std::shared_ptr<const otls::RootStore> roots;
  if (settings.native_roots && settings.custom_certificates.empty()) {
    roots = native_root_store();
  } else {
    auto own = std::make_shared<otls::RootStore>();
    if (settings.native_roots) add_native_roots(*own);
    for (const std::string& pem : settings.custom_certificates) {
      auto ders = otls::read_pem_certificates(pem);
      if (!ders) ovx::base::fatal("valid PEM certificate");
      for (const auto& der : *ders) {
        if (!own->add_der(der)) ovx::base::fatal("cert parsable");
      }
    }
    roots = std::move(own);
  }

  auto web_pki = std::make_shared<const otls::WebPkiVerifier>(roots, config.provider->verifier);
  config.verifier = web_pki;
  if (!settings.additional_server_names.empty()) {
    if (roots->empty()) ovx::base::fatal("at least one root certificate was provided as a trust anchor");
    std::vector<otls::ServerName> names;
    for (const std::string& n : settings.additional_server_names) {
      // A name that cannot be one of a certificate matches nothing; leaving it out changes nothing.
      if (auto parsed = otls::ServerName::parse(n)) names.push_back(std::move(*parsed));
    }
    config.verifier = std::make_shared<const ServerVerifier>(std::move(web_pki), std::move(names));
  }
  config.alpn = std::move(alpn);
  // The connector's connections resume TLS 1.3 sessions with each other's tickets (each used
  // once); a resumed handshake skips the certificate and its signatures.
  config.sessions = std::make_shared<otls::SessionCache>();
  return std::make_shared<const otls::ClientConfig>(std::move(config));
}

Task<std::expected<std::unique_ptr<http::ByteStream>, http::Error>> TlsLayer::wrap(std::unique_ptr<http::ByteStream> inner,
                                                                                   const http::Uri& destination) {
  if (!destination.is_https()) co_return std::move(inner);  // the client hands every stream here
  auto name = otls::ServerName::parse(destination.bare_host());
  if (!name) {
    co_return std::unexpected(http::plain_error(http::ErrorKind::connect, "invalid server name for TLS handshake: " + name.error()));
  }
  auto stream = std::make_unique<TlsByteStream>(std::move(inner), m_config, std::move(*name));
  if (auto h = co_await stream->handshake(); !h) co_return std::unexpected(from_tls(h.error()));
  co_return std::unique_ptr<http::ByteStream>(std::move(stream));
}

}  // namespace ovx_fernix_http_client::client::tls
