// The errors of a service call. Inside the orchestrator every failure is an `OrchestratorError`;
// the caller receives a `ServiceCallError`, which carries transport failures (`ConnectorError`)
// unchanged and hook failures (`InterceptorError`) as their source.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "sdk/ovx_fernix_runtime_api/client/connection.hpp"
#include "sdk/ovx_fernix_runtime_api/client/retries.hpp"
#include "sdk/ovx_fernix_runtime_api/http/response.hpp"
#include "sdk/ovx_fernix_types/type_erasure.hpp"

namespace ovx_fernix_runtime_api::client::orchestrator {

using ovx_fernix_types::BoxError;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::StdError;
using ovx_fernix_types::WriteResult;

// A hook that failed, by its index in the hook order (0 to 18), or a context-access failure.
enum class InterceptorErrorKind : uint8_t {
  // The position of an enumerator is its index in the text and name tables: read_before_execution
  // is 0, read_after_execution 18 and invalid_output_access 22. Inserting a hook moves everything
  // behind it, including the bound of 18 up to which display prints the interceptor's name.
  read_before_execution, modify_before_serialization, read_before_serialization, read_after_serialization,
  modify_before_retry_loop, read_before_attempt, modify_before_signing, read_before_signing, read_after_signing,
  modify_before_transmit, read_before_transmit, read_after_transmit, modify_before_deserialization,
  read_before_deserialization, read_after_deserialization, modify_before_attempt_completion, read_after_attempt,
  modify_before_completion, read_after_execution,
  invalid_request_access, invalid_response_access, invalid_input_access, invalid_output_access,
};

// Ties a failed hook or context access to its cause. The name is optional, and it is kept for any
// kind even though only hook kinds display it.
class InterceptorError final : public StdError {
 public:
  InterceptorError(InterceptorErrorKind kind, std::optional<std::string> interceptor_name, BoxError source)
      : m_kind(kind), m_name(std::move(interceptor_name)), m_source(std::move(source)) {}
  [[nodiscard]] InterceptorErrorKind kind() const { return m_kind; }
  [[nodiscard]] const std::optional<std::string>& interceptor_name() const { return m_name; }
  // The interceptor's name, then the hook's text; context-access kinds print their text alone.
  void display(std::string& out) const override;
  // Borrowed from the boxed source, so the pointer must not outlive the handles that keep that
  // source alive.
  const StdError* source() const override { return m_source.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  InterceptorErrorKind m_kind;
  std::optional<std::string> m_name;
  BoxError m_source;
};

// What is known of the connection a failed send used.
class ConnectionStatus {
 public:
  static ConnectionStatus never_connected() { return ConnectionStatus(NeverConnected{}); }
  static ConnectionStatus unknown() { return ConnectionStatus(Unknown{}); }
  static ConnectionStatus connected(connection::ConnectionMetadata m) { return ConnectionStatus(std::move(m)); }
  // Null both for never connected and for unknown; use the two predicates below to tell them
  // apart. The pointer refers into this object and ends with it.
  [[nodiscard]] const connection::ConnectionMetadata* metadata() const { return std::get_if<connection::ConnectionMetadata>(&m_value); }
  [[nodiscard]] bool is_never_connected() const { return m_value.index() == 0; }
  [[nodiscard]] bool is_unknown() const { return m_value.index() == 1; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  struct NeverConnected {};
  struct Unknown {};
  // Private, so the three factories above decide which alternatives can be stored.
  template <class V>
  explicit ConnectionStatus(V v) : m_value(std::move(v)) {}
  // The order is part of the contract: is_never_connected, is_unknown and write_diagnostic test
  // the positions 0, 1 and 2 directly.
  std::variant<NeverConnected, Unknown, connection::ConnectionMetadata> m_value;
};

// A transport failure.
class ConnectorError final : public StdError {
 public:
  // Used as an index into the display texts, so the order here and there must agree.
  enum class Kind { timeout, user, io, other };
  static ConnectorError timeout(BoxError source, ConnectionStatus c) { return ConnectorError(Kind::timeout, std::move(source), std::move(c)); }
  // Takes no connection status, and records it as unknown instead of never connected, since
  // nothing is claimed about the connection.
  static ConnectorError user(BoxError source) { return ConnectorError(Kind::user, std::move(source), ConnectionStatus::unknown()); }
  static ConnectorError io(BoxError source, ConnectionStatus c) { return ConnectorError(Kind::io, std::move(source), std::move(c)); }
  // The retry kind is set after construction because the shared private constructor has no
  // parameter for it. It may be empty when the caller has no classification to offer.
  static ConnectorError other(BoxError source, std::optional<retries::ErrorKind> kind) {
    ConnectorError e(Kind::other, std::move(source), ConnectionStatus::unknown());
    e.m_other_kind = kind;
    return e;
  }
  [[nodiscard]] Kind kind() const { return m_kind; }
  [[nodiscard]] bool is_timeout() const { return m_kind == Kind::timeout; }
  [[nodiscard]] bool is_io() const { return m_kind == Kind::io; }
  // An empty result has two meanings: the error is of another kind, or it is of kind other with no
  // retry kind given. Check kind() where the difference matters.
  [[nodiscard]] std::optional<retries::ErrorKind> as_other() const { return m_kind == Kind::other ? m_other_kind : std::nullopt; }
  [[nodiscard]] const ConnectionStatus& connection() const { return m_connection; }
  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  // The source as the shared handle it is kept in, for callers that pass it on.
  [[nodiscard]] const BoxError& boxed_source() const { return m_source; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  ConnectorError(Kind k, BoxError s, ConnectionStatus c) : m_kind(k), m_source(std::move(s)), m_connection(std::move(c)) {}
  Kind m_kind;
  // Filled in by other() alone; it stays empty for timeout, user and io errors.
  std::optional<retries::ErrorKind> m_other_kind;
  BoxError m_source;
  ConnectionStatus m_connection;
};

// A failure inside the orchestrator. `Operation` holds the operation's erased error (owned, so
// that `finalize` can hand it to the caller); every other kind holds a boxed error.
class OrchestratorError {
 public:
  // The order indexes the variant names in write_diagnostic.
  enum class Kind { interceptor, operation, timeout, connector, response, other };
  // The error is boxed as its concrete type, which is what lets as_interceptor_error cast the
  // source back. Giving this kind to any other boxed type would break that cast.
  static OrchestratorError interceptor(InterceptorError e) { return OrchestratorError(Kind::interceptor, ovx_fernix_types::box_error(std::move(e))); }
  // The one factory that leaves the boxed source null and fills m_operation instead; error() picks
  // whichever of the two is present.
  static OrchestratorError operation(ovx_fernix_types::TypeErasedError e) {
    OrchestratorError out(Kind::operation, nullptr);
    out.m_operation.emplace(std::move(e));
    return out;
  }
  static OrchestratorError timeout(BoxError source) { return OrchestratorError(Kind::timeout, std::move(source)); }
  static OrchestratorError connector(ConnectorError e) { return OrchestratorError(Kind::connector, ovx_fernix_types::box_error(std::move(e))); }
  static OrchestratorError response(BoxError source) { return OrchestratorError(Kind::response, std::move(source)); }
  static OrchestratorError other(BoxError source) { return OrchestratorError(Kind::other, std::move(source)); }
  // Declaring the moves removes the implicit copies, so an operation error held here keeps a
  // single owner until it is handed on.
  OrchestratorError(OrchestratorError&&) noexcept = default;
  OrchestratorError& operator=(OrchestratorError&&) noexcept = default;

  [[nodiscard]] Kind kind() const { return m_kind; }
  // The variant's one field as an error.
  [[nodiscard]] const StdError& error() const { return m_operation ? *m_operation : *m_source; }
  // The boxed field of every kind but `Operation` (null there).
  [[nodiscard]] const BoxError& boxed() const { return m_source; }
  // Doubles as the test for an operation error: null for every other kind. The error stays owned
  // by this object.
  [[nodiscard]] const ovx_fernix_types::TypeErasedError* as_operation_error() const { return m_operation ? &*m_operation : nullptr; }
  // Valid only for an operation error, as the optional is dereferenced without a check; test
  // kind() or as_operation_error() first. The optional stays engaged with a moved-from value, so
  // this object should not be read afterwards.
  [[nodiscard]] ovx_fernix_types::TypeErasedError into_operation_error() && { return std::move(*m_operation); }
  [[nodiscard]] const ConnectorError* as_connector_error() const;
  [[nodiscard]] const InterceptorError* as_interceptor_error() const;
  [[nodiscard]] bool is_timeout_error() const { return m_kind == Kind::timeout; }
  // OrchestratorError { kind: Other { source: ... } }
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  OrchestratorError(Kind k, BoxError s) : m_kind(k), m_source(std::move(s)) {}
  Kind m_kind;
  BoxError m_source;
  // Engaged exactly when m_kind is operation; error() and as_operation_error() test this field
  // rather than the kind.
  std::optional<ovx_fernix_types::TypeErasedError> m_operation;
};

// The caller's error: E is the operation's error type, R the raw response.
template <class E, class R = http::HttpResponse>
class ServiceCallError final : public StdError {
 public:
  struct ConstructionFailure { BoxError source; };
  struct TimeoutError { BoxError source; };
  // Holds the connector error by value, not boxed, so a caller can read its kind and connection
  // without a cast.
  struct DispatchFailure { ConnectorError source; };
  // Carries the raw response beside the error, as ServiceError does; the three variants before it
  // have none.
  struct ResponseError { BoxError source; R raw; };
  struct ServiceError { E source; R raw; };
  using Variant = std::variant<ConstructionFailure, TimeoutError, DispatchFailure, ResponseError, ServiceError>;

  // Deliberately not explicit: any of the five structs converts to the error, which
  // map_service_error relies on in its return statements.
  template <class V>
  ServiceCallError(V v) : m_value(std::move(v)) {}

  [[nodiscard]] const Variant& variant() const { return m_value; }
  [[nodiscard]] Variant& variant_mut() { return m_value; }
  // Null when another variant is held. V must be one of the five structs of this same
  // instantiation, or the code does not compile.
  template <class V>
  [[nodiscard]] const V* as() const {
    return std::get_if<V>(&m_value);
  }
  // Points into this error, and is null for construction, timeout and dispatch failures.
  [[nodiscard]] const R* raw_response() const {
    if (auto* r = as<ResponseError>()) return &r->raw;
    if (auto* s = as<ServiceError>()) return &s->raw;
    return nullptr;
  }
  // The boxed cause of any variant; the raw response is dropped.
  [[nodiscard]] BoxError into_source() && {
    // Visiting the variant as an rvalue lets each source be moved out, which leaves this error in
    // a moved-from state.
    return std::visit(
        [](auto&& v) -> BoxError {
          using V = std::decay_t<decltype(v)>;
          // These two hold their source by value and must be boxed first; the remaining three
          // already hold a BoxError that can be returned as it is.
          if constexpr (std::is_same_v<V, DispatchFailure>) return ovx_fernix_types::box_error(std::move(v.source));
          else if constexpr (std::is_same_v<V, ServiceError>) return ovx_fernix_types::box_error(std::move(v.source));
          else return std::move(v.source);
        },
        std::move(m_value));
  }
  // Converts a service error's E with `f` (F: E -> E2); every other variant is passed on.
  template <class E2, class F>
  [[nodiscard]] ServiceCallError<E2, R> map_service_error(F&& f) && {
    using Out = ServiceCallError<E2, R>;
    // The variant structs are nested in the template, so ServiceCallError<E, R>::TimeoutError and
    // ServiceCallError<E2, R>::TimeoutError are different types. Even the variants that do not
    // change therefore have to be rebuilt one by one. f runs only for a service error, and the raw
    // response moves across untouched.
    return std::visit(
        [&](auto&& v) -> Out {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, ConstructionFailure>) return typename Out::ConstructionFailure{std::move(v.source)};
          else if constexpr (std::is_same_v<V, TimeoutError>) return typename Out::TimeoutError{std::move(v.source)};
          else if constexpr (std::is_same_v<V, DispatchFailure>) return typename Out::DispatchFailure{std::move(v.source)};
          else if constexpr (std::is_same_v<V, ResponseError>) return typename Out::ResponseError{std::move(v.source), std::move(v.raw)};
          else return typename Out::ServiceError{f(std::move(v.source)), std::move(v.raw)};
        },
        std::move(m_value));
  }

  void display(std::string& out) const override {
    static constexpr std::string_view texts[] = {"failed to construct request", "request has timed out", "dispatch failure",
                                                 "response error", "service error"};
    // Indexed by the position in Variant: 0 is a construction failure, 4 a service error. The
    // cause is left out and is available from source().
    out += texts[m_value.index()];
  }
  const StdError* source() const override {
    return std::visit(
        [](const auto& v) -> const StdError* {
          using V = std::decay_t<decltype(v)>;
          // A source held by value is returned by address, which requires E to derive from
          // StdError; a boxed one gives its inner pointer. Either way the result is borrowed and
          // must not outlive this error.
          if constexpr (std::is_same_v<V, DispatchFailure> || std::is_same_v<V, ServiceError>) return &v.source;
          else return v.source.get();
        },
        m_value);
  }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    static constexpr std::string_view names[] = {"ConstructionFailure", "TimeoutError", "DispatchFailure", "ResponseError",
                                                 "ServiceError"};
    std::string_view name = names[m_value.index()];
    // The name is written twice, as a tuple around a record of the same name:
    // TimeoutError(TimeoutError { source: ... }).
    return w.tuple(name)
        .value_with([&](DiagnosticWriter& r) {
          return std::visit(
              [&](const auto& v) {
                auto rec = r.record(name);
                rec.field("source", v.source);
                // The check is made for each variant at compile time, so only the two structs with
                // a raw member write the field and the others need no branch of their own.
                if constexpr (requires { v.raw; }) rec.field("raw", v.raw);
                return rec.finish();
              },
              m_value);
        })
        .finish();
  }

 private:
  // The alternative's index selects the texts in display and the names in write_diagnostic, so
  // reordering Variant means reordering both tables.
  Variant m_value;
};

}  // namespace ovx_fernix_runtime_api::client::orchestrator
