// What the HTTP connector reports back about the connection that carried a request: its metadata
// with the means to keep the pool from reusing it, and the two capture handles that travel in the
// request's extensions so that interceptors and the connector share them without knowing each
// other. Capture handles are shared (copies share one lock-guarded slot) and safe across threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/system_time.hpp"
#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_fernix_runtime_api::client::connection {

using ovx::base::Duration;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

class ConnectionId {
 public:
  explicit ConnectionId(uint64_t v) : m_value(v) {}
  [[nodiscard]] uint64_t value() const { return m_value; }
  bool operator==(const ConnectionId&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("ConnectionId").value(m_value).finish(); }

 private:
  uint64_t m_value;
};

struct ConnectionEstablishmentMetadataInner {
  Duration total_duration;
  Duration transport_duration;
  std::optional<Duration> protocol_handshake_duration;
  std::optional<Duration> dns_duration;
  std::optional<Duration> socket_connect_duration;
  std::optional<Duration> proxy_duration;
  std::optional<Duration> tls_duration;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

// Shared; copies see one record.
class ConnectionEstablishmentMetadata {
 public:
  explicit ConnectionEstablishmentMetadata(ConnectionEstablishmentMetadataInner inner)
      : m_inner(std::make_shared<const ConnectionEstablishmentMetadataInner>(inner)) {}
  [[nodiscard]] const ConnectionEstablishmentMetadataInner& inner() const { return *m_inner; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("ConnectionEstablishmentMetadata").field("inner", *m_inner).finish();
  }

 private:
  std::shared_ptr<const ConnectionEstablishmentMetadataInner> m_inner;
};

using PoisonFn = std::function<void()>;

class ConnectionMetadata {
 public:
  [[nodiscard]] bool is_proxied() const { return m_is_proxied; }
  // Socket addresses as text ("127.0.0.1:443", "[::1]:443").
  [[nodiscard]] const std::optional<std::string>& remote_addr() const { return m_remote_addr; }
  [[nodiscard]] const std::optional<std::string>& local_addr() const { return m_local_addr; }
  [[nodiscard]] const std::optional<ConnectionId>& connection_id() const { return m_connection_id; }
  [[nodiscard]] const std::optional<ConnectionEstablishmentMetadata>& establishment() const { return m_establishment; }
  // Logs at debug that the connection will be closed, then marks it so the pool drops it.
  void poison() const;
  // FernixConnection { is_proxied, remote_addr, local_addr, connection_id, establishment }.
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  friend class ConnectionMetadataBuilder;
  ConnectionMetadata() = default;
  bool m_is_proxied = false;
  std::optional<std::string> m_remote_addr;
  std::optional<std::string> m_local_addr;
  std::optional<ConnectionId> m_connection_id;
  std::optional<ConnectionEstablishmentMetadata> m_establishment;
  std::shared_ptr<const PoisonFn> m_poison;
};

class ConnectionMetadataBuilder {
 public:
  ConnectionMetadataBuilder& is_proxied(bool v) { return set(m_is_proxied, v); }
  ConnectionMetadataBuilder& remote_addr(std::string v) { return set(m_remote_addr, std::move(v)); }
  ConnectionMetadataBuilder& local_addr(std::string v) { return set(m_local_addr, std::move(v)); }
  ConnectionMetadataBuilder& connection_id(ConnectionId v) { return set(m_connection_id, v); }
  ConnectionMetadataBuilder& establishment(ConnectionEstablishmentMetadata v) { return set(m_establishment, std::move(v)); }
  ConnectionMetadataBuilder& poison_fn(PoisonFn f) {
    m_poison = std::make_shared<const PoisonFn>(std::move(f));
    return *this;
  }
  // `is_proxied` and `poison_fn` must be set: a connector that forgets one has a bug, and the
  // program stops.
  [[nodiscard]] ConnectionMetadata build();

 private:
  template <class F, class V>
  ConnectionMetadataBuilder& set(F& field, V v) {
    field = std::move(v);
    return *this;
  }
  std::optional<bool> m_is_proxied;
  std::optional<std::string> m_remote_addr;
  std::optional<std::string> m_local_addr;
  std::optional<ConnectionId> m_connection_id;
  std::optional<ConnectionEstablishmentMetadata> m_establishment;
  std::shared_ptr<const PoisonFn> m_poison;
};

using ConnectionLoader = std::function<std::optional<ConnectionMetadata>()>;

// A slot in which the connector leaves a loader of the connection's metadata.
class CaptureFernixConnection {
 public:
  CaptureFernixConnection() : m_state(std::make_shared<State>()) {}
  // Replaces an earlier loader.
  void set_connection_retriever(ConnectionLoader loader);
  // The loader's answer; nothing (logged at debug) when no loader was set.
  [[nodiscard]] std::optional<ConnectionMetadata> get() const;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write("CaptureFernixConnection"); }

 private:
  struct State {
    std::mutex mutex;
    ConnectionLoader loader;
  };
  std::shared_ptr<State> m_state;
};

struct HttpAttemptTelemetry {
  std::optional<std::pair<ConnectionMetadata, std::optional<Duration>>> connection;
  std::optional<Duration> acquisition_duration;
};

// A record in which the connector leaves the time it took to get a connection.
class CaptureHttpAttemptTelemetry {
 public:
  CaptureHttpAttemptTelemetry() : m_state(std::make_shared<State>()) {}
  // Stores the duration unless one is stored already; answers whether it stored it.
  bool set_acquisition_duration(Duration d);
  [[nodiscard]] HttpAttemptTelemetry read() const;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write("CaptureHttpAttemptTelemetry { .. }"); }

 private:
  struct State {
    std::mutex mutex;
    HttpAttemptTelemetry record;
  };
  std::shared_ptr<State> m_state;
};

// The HTTP client's name and version: "http#name-version".
struct ConnectorMetadata {
  std::string name;
  std::optional<std::string> version;
  [[nodiscard]] std::string to_string() const { return "http#" + name + (version ? "-" + *version : ""); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("ConnectorMetadata").field("name", name).field("version", version).finish();
  }
};

}  // namespace ovx_fernix_runtime_api::client::connection
