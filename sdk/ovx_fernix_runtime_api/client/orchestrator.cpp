/*
 * Renders the call errors as text and gives typed access to the causes boxed inside them. The
 * display functions append a short text chosen by the error's kind, while the diagnostic writers
 * print the structure: kind, source and, for a transport failure, the connection.
 * OrchestratorError nests the diagnostic of the error it holds inside its own record. The texts
 * and names come mostly from tables indexed by enum value, so a table and its enum must change
 * together.
 */
#include "sdk/ovx_fernix_runtime_api/client/orchestrator.hpp"

#include <array>

namespace ovx_fernix_runtime_api::client::orchestrator {

namespace {

// Indexed by InterceptorErrorKind. Entries 0 to 18 start with a space because the interceptor's
// name goes in front of them; entries 19 to 22 are whole messages. The fixed size of 23 rejects an
// extra entry, but a forgotten one would leave an empty text at the end.
constexpr std::array<std::string_view, 23> interceptor_texts = {
    " read_before_execution interceptor encountered an error",
    " modify_before_serialization interceptor encountered an error",
    " read_before_serialization interceptor encountered an error",
    " read_after_serialization interceptor encountered an error",
    " modify_before_retry_loop interceptor encountered an error",
    " read_Before_attempt interceptor encountered an error",
    " modify_before_signing interceptor encountered an error",
    " read_before_signing interceptor encountered an error",
    " read_after_signing interceptor encountered an error",
    " modify_before_transmit interceptor encountered an error",
    " read_before_transmit interceptor encountered an error",
    " read_after_transmit interceptor encountered an error",
    " modify_before_deserialization interceptor encountered an error",
    " read_before_deserialization interceptor encountered an error",
    " read_after_deserialization interceptor encountered an error",
    " modify_before_attempt_completion interceptor encountered an error",
    " read_after_attempt interceptor encountered an error",
    " modify_before_completion interceptor encountered an error",
    " read_after_execution interceptor encountered an error",
    "tried to access the request before request serialization",
    "tried to access the response before transmitting a request",
    "tried to access the input after request serialization",
    "tried to access the output before response deserialization",
};

// Runs parallel to the texts above and to the enum, so a new kind needs an entry at the same
// position in both tables.
constexpr std::array<std::string_view, 23> interceptor_kind_names = {
    "ReadBeforeExecution", "ModifyBeforeSerialization", "ReadBeforeSerialization", "ReadAfterSerialization",
    "ModifyBeforeRetryLoop", "ReadBeforeAttempt", "ModifyBeforeSigning", "ReadBeforeSigning", "ReadAfterSigning",
    "ModifyBeforeTransmit", "ReadBeforeTransmit", "ReadAfterTransmit", "ModifyBeforeDeserialization",
    "ReadBeforeDeserialization", "ReadAfterDeserialization", "ModifyBeforeAttemptCompletion", "ReadAfterAttempt",
    "ModifyBeforeCompletion", "ReadAfterExecution", "InvalidRequestAccess", "InvalidResponseAccess",
    "InvalidInputAccess", "InvalidOutputAccess",
};

}  // namespace

void InterceptorError::display(std::string& out) const {
  auto index = static_cast<size_t>(m_kind);
  // Kind 7 with the name "Foo" gives "Foo read_before_signing interceptor encountered an error".
  // Kinds from 19 up leave the name out even when one is stored.
  if (index <= 18 && m_name) out += *m_name;
  out += interceptor_texts[index];
}

WriteResult InterceptorError::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("InterceptorError")
      .field("kind", ovx_fernix_types::Verbatim{interceptor_kind_names[static_cast<size_t>(m_kind)]})
      .field("interceptor_name", m_name)
      .field("source", m_source)
      .finish();
}

// The indexes follow the order of the variant's alternatives; index 2 carries connection metadata,
// which is written as the payload.
WriteResult ConnectionStatus::write_diagnostic(DiagnosticWriter& w) const {
  if (m_value.index() == 0) return w.write("NeverConnected");
  if (m_value.index() == 1) return w.write("Unknown");
  return w.tuple("Connected").value(std::get<2>(m_value)).finish();
}

// The order must match ConnectorError::Kind. The source's own text is not added; callers reach it
// through source().
void ConnectorError::display(std::string& out) const {
  static constexpr std::string_view texts[] = {"timeout", "user error", "io error", "other"};
  out += texts[static_cast<int>(m_kind)];
}

WriteResult ConnectorError::write_diagnostic(DiagnosticWriter& w) const {
  auto kind = [&](DiagnosticWriter& k) -> WriteResult {
    switch (m_kind) {
      case Kind::timeout: return k.write("Timeout");
      case Kind::user: return k.write("User");
      case Kind::io: return k.write("Io");
      case Kind::other: return k.tuple("Other").value(m_other_kind).finish();
    }
    // The switch returns for each declared kind; this line gives the lambda a result on the
    // remaining path.
    return {};
  };
  return w.record("ConnectorError").field_with("kind", kind).field("source", m_source).field("connection", m_connection).finish();
}

// The downcast rests on the connector() factory being the one place that sets this kind, and it
// boxes a ConnectorError. The pointer is borrowed from this error.
const ConnectorError* OrchestratorError::as_connector_error() const {
  return m_kind == Kind::connector ? static_cast<const ConnectorError*>(m_source.get()) : nullptr;
}

const InterceptorError* OrchestratorError::as_interceptor_error() const {
  return m_kind == Kind::interceptor ? static_cast<const InterceptorError*>(m_source.get()) : nullptr;
}

WriteResult OrchestratorError::write_diagnostic(DiagnosticWriter& w) const {
  static constexpr std::string_view names[] = {"Interceptor", "Operation", "Timeout", "Connector", "Response", "Other"};
  // The operation variant names its single field differently from the others, so the field name is
  // chosen before the record is opened.
  std::string_view field = m_kind == Kind::operation ? "err" : "source";
  auto kind = [&](DiagnosticWriter& k) {
    return k.record(names[static_cast<int>(m_kind)])
        .field_with(field, [&](DiagnosticWriter& v) { return error().write_diagnostic(v); })
        .finish();
  };
  return w.record("OrchestratorError").field_with("kind", kind).finish();
}

}  // namespace ovx_fernix_runtime_api::client::orchestrator
