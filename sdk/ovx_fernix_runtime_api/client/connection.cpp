#include "sdk/ovx_fernix_runtime_api/client/connection.hpp"

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "sdk/constants/constants.hpp"

namespace ovx_fernix_runtime_api::client::connection {

namespace log = ovx::base::log;

namespace {
constexpr std::string_view target = "ovx_fernix_runtime_api::client::connection";
}

WriteResult ConnectionEstablishmentMetadataInner::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("ConnectionEstablishmentMetadataInner")
      .field("total_duration", total_duration)
      .field("transport_duration", transport_duration)
      .field("protocol_handshake_duration", protocol_handshake_duration)
      .field("dns_duration", dns_duration)
      .field("socket_connect_duration", socket_connect_duration)
      .field("proxy_duration", proxy_duration)
      .field("tls_duration", tls_duration)
      .finish();
}

void ConnectionMetadata::poison() const {
  if (log::enabled(log::Level::debug, target)) {
    log::write(log::Level::debug, target, "Connection encountered an issue and should not be re-used. Marking it for closure",
               {{"see_for_more_info", std::string(ovx_sdk_constants::error_explanations)}});
  }
  (*m_poison)();
}

WriteResult ConnectionMetadata::write_diagnostic(DiagnosticWriter& w) const {
  auto addr = [](const std::optional<std::string>& a) {
    return [&a](DiagnosticWriter& v) -> WriteResult {
      if (!a) return v.write("None");
      return v.tuple("Some").value(ovx_fernix_types::Verbatim{*a}).finish();
    };
  };
  return w.record("FernixConnection")
      .field("is_proxied", m_is_proxied)
      .field_with("remote_addr", addr(m_remote_addr))
      .field_with("local_addr", addr(m_local_addr))
      .field("connection_id", m_connection_id)
      .field("establishment", m_establishment)
      .finish_open();
}

ConnectionMetadata ConnectionMetadataBuilder::build() {
  if (!m_is_proxied) ovx::base::fatal("is_proxied should be set for ConnectionMetadata");
  if (!m_poison) ovx::base::fatal("poison_fn should be set for ConnectionMetadata");
  ConnectionMetadata m;
  m.m_is_proxied = *m_is_proxied;
  m.m_remote_addr = std::move(m_remote_addr);
  m.m_local_addr = std::move(m_local_addr);
  m.m_connection_id = m_connection_id;
  m.m_establishment = std::move(m_establishment);
  m.m_poison = std::move(m_poison);
  return m;
}

void CaptureFernixConnection::set_connection_retriever(ConnectionLoader loader) {
  std::lock_guard lock(m_state->mutex);
  m_state->loader = std::move(loader);
}

std::optional<ConnectionMetadata> CaptureFernixConnection::get() const {
  std::lock_guard lock(m_state->mutex);
  if (!m_state->loader) {
    if (log::enabled(log::Level::debug, target))
      log::write(log::Level::debug, target, "no loader was set on the CaptureFernixConnection");
    return std::nullopt;
  }
  return m_state->loader();
}

bool CaptureHttpAttemptTelemetry::set_acquisition_duration(Duration d) {
  std::lock_guard lock(m_state->mutex);
  if (m_state->record.acquisition_duration) return false;
  m_state->record.acquisition_duration = d;
  return true;
}

HttpAttemptTelemetry CaptureHttpAttemptTelemetry::read() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->record;
}

}  // namespace ovx_fernix_runtime_api::client::connection
