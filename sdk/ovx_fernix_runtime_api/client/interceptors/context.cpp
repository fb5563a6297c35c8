/*
 * Moves one operation's context through its phases, keeps the request copy that retries start
 * from, and turns the final result into the caller's output or error. The phase setters log and
 * store the phase; entering before-transmit also copies the request, which must be set by then.
 * Before each later attempt rewind restores that copy, while fail stores an error and leaves the
 * phase alone, so that finalize can choose the error's form from it. The view accessors at the end
 * read the same context.
 */
#include "sdk/ovx_fernix_runtime_api/client/interceptors/context.hpp"

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"

namespace ovx_fernix_runtime_api::client::interceptors::context {

namespace log = ovx::base::log;
using orchestrator::ConnectorError;
using ServiceCallError = orchestrator::ServiceCallError<Error>;

namespace {
constexpr std::string_view target = "ovx_fernix_runtime_api::client::interceptors::context";

// Tests the level first, so the string is built only when it will be written.
void debug(std::string_view message) {
  if (log::enabled(log::Level::debug, target)) log::write(log::Level::debug, target, std::string(message));
}
}  // namespace

std::string_view phase_name(Phase p) {
  // Indexed by the enum's value, so the order must match Phase: before_transmit is 2 and gives
  // "BeforeTransmit".
  static constexpr std::string_view names[] = {"BeforeSerialization", "Serialization", "BeforeTransmit", "Transmit",
                                               "BeforeDeserialization", "Deserialization", "AfterDeserialization"};
  return names[static_cast<int>(p)];
}

void InterceptorContext::enter_serialization_phase() {
  debug("entering 'serialization' phase");
  m_phase = Phase::serialization;
}

void InterceptorContext::enter_before_transmit_phase() {
  debug("entering 'before transmit' phase");
  if (!m_request) ovx::base::fatal("checked above");
  // When the copy fails the flag stays false, so save_checkpoint will try again.
  m_checkpoint = m_request->try_clone();
  m_checkpoint_current = m_checkpoint.has_value();
  m_phase = Phase::before_transmit;
}

void InterceptorContext::enter_transmit_phase() {
  debug("entering 'transmit' phase");
  m_phase = Phase::transmit;
}

void InterceptorContext::enter_before_deserialization_phase() {
  debug("entering 'before deserialization' phase");
  m_phase = Phase::before_deserialization;
}

void InterceptorContext::enter_deserialization_phase() {
  debug("entering 'deserialization' phase");
  m_phase = Phase::deserialization;
}

void InterceptorContext::enter_after_deserialization_phase() {
  debug("entering 'after deserialization' phase");
  m_phase = Phase::after_deserialization;
}

void InterceptorContext::fail(OrchestratorError error) {
  // Must run before the exchange below, after which is_failed is true. A second failure therefore
  // logs no transition.
  if (!is_failed() && log::enabled(log::Level::trace, target))
    log::write(log::Level::trace, target,
               "orchestrator is transitioning to the 'failure' phase from the '" + std::string(phase_name(m_phase)) + "' phase");
  // The exchange hands back the old result so that a replaced error can be logged; a replaced
  // successful output is dropped silently.
  std::optional<OutputOrError> previous = std::exchange(m_output_or_error, OutputOrError(std::unexpect, std::move(error)));
  if (previous && !previous->has_value() && log::enabled(log::Level::error, target))
    log::write(log::Level::error, target,
               "orchestrator context received an error but one was already present; Throwing away previous error: " +
                   ovx_fernix_types::diagnostic_text(previous->error()));
}

void InterceptorContext::save_checkpoint() {
  if (log::enabled(log::Level::trace, target)) log::write(log::Level::trace, target, "saving request checkpoint...");
  // A current checkpoint already equals the request, so a second copy is skipped. Otherwise the
  // old one is overwritten even if copying fails: rewind then reports impossible instead of
  // restoring an outdated request.
  if (!m_checkpoint_current) {
    m_checkpoint = m_request ? m_request->try_clone() : std::nullopt;
    m_checkpoint_current = m_checkpoint.has_value();
  }
  if (log::enabled(log::Level::trace, target))
    log::write(log::Level::trace, target,
               m_checkpoint ? "successfully saved request checkpoint"
                            : "failed to save request checkpoint: request body could not be cloned");
}

RewindResult InterceptorContext::rewind() {
  // The first call only sets the flag, whether or not a checkpoint exists. It has to be made
  // before the first attempt, or the first retry would be taken for it and keep the used request.
  if (!m_attempt_started) {
    m_attempt_started = true;
    return RewindResult::unnecessary;
  }
  if (!m_checkpoint) return RewindResult::impossible;
  // Cloned rather than moved, so the checkpoint remains for further retries.
  std::optional<HttpRequest> copy = m_checkpoint->try_clone();
  if (!copy) ovx::base::fatal("if the request wasn't cloneable, then we should have already returned from this method.");
  m_request = std::move(copy);
  m_phase = Phase::before_transmit;
  // Leftovers would mislead later steps: is_failed would still report the old error, and finalize
  // could pair a new transmit error with the previous attempt's response.
  m_response.reset();
  m_output_or_error.reset();
  return RewindResult::occurred;
}

FinalizeResult InterceptorContext::finalize() && {
  if (!m_output_or_error) ovx::base::fatal("output_or_error must always be set before finalize is called.");
  OutputOrError result = std::move(*m_output_or_error);
  if (result) return std::move(*result);
  OrchestratorError error = std::move(result.error());
  // Moves the response out only when called, so branches that need no response also work without
  // one.
  auto raw = [&]() -> HttpResponse {
    if (!m_response) ovx::base::fatal("phase has a response");
    return std::move(*m_response);
  };
  // The three phases in neither group, from before_deserialization on, fall through to the last
  // return of the interceptor and other case.
  bool construction = m_phase == Phase::before_serialization || m_phase == Phase::serialization;
  bool transmit = m_phase == Phase::before_transmit || m_phase == Phase::transmit;
  using K = OrchestratorError::Kind;
  switch (error.kind()) {
    case K::operation: {
      HttpResponse response = raw();
      return std::unexpected(ServiceCallError::ServiceError{std::move(error).into_operation_error(), std::move(response)});
    }
    case K::timeout: return std::unexpected(ServiceCallError::TimeoutError{error.boxed()});
    case K::connector: return std::unexpected(ServiceCallError::DispatchFailure{*error.as_connector_error()});
    case K::response: return std::unexpected(ServiceCallError::ResponseError{error.boxed(), raw()});
    case K::interceptor:
    case K::other: {
      if (construction) return std::unexpected(ServiceCallError::ConstructionFailure{error.boxed()});
      if (transmit) {
        // An error of kind other that directly boxes a ConnectorError is unwrapped, so the caller
        // gets that connector error itself. An interceptor error is not unwrapped: during transmit
        // it becomes a ResponseError if a response exists, else a DispatchFailure around a new
        // connector error.
        if (error.kind() == K::other)
          if (const auto* c = dynamic_cast<const ConnectorError*>(error.boxed().get()))
            return std::unexpected(ServiceCallError::DispatchFailure{*c});
        if (m_response) return std::unexpected(ServiceCallError::ResponseError{error.boxed(), raw()});
        return std::unexpected(ServiceCallError::DispatchFailure{ConnectorError::other(error.boxed(), std::nullopt)});
      }
      // A response is required here; without one, raw stops the program.
      return std::unexpected(ServiceCallError::ResponseError{error.boxed(), raw()});
    }
  }
  ovx::base::fatal("unknown orchestrator error kind");
}

WriteResult write_output(DiagnosticWriter& w, const Output& output) {
  return w.tuple("Output").value_with([&](DiagnosticWriter& v) { return output.write_diagnostic(v); }).finish();
}

WriteResult write_error(DiagnosticWriter& w, const Error& error) {
  return w.tuple("Error").value_with([&](DiagnosticWriter& v) { return error.write_diagnostic(v); }).finish();
}

WriteResult write_output_or_error(DiagnosticWriter& w, const OutputOrError& result) {
  if (result) return w.tuple("Ok").value_with([&](DiagnosticWriter& v) { return write_output(v, *result); }).finish();
  return w.tuple("Err").value(result.error()).finish();
}

WriteResult RequestBodyLoading::write_diagnostic(DiagnosticWriter& w) const {
  if (m_state == 0) return w.write("NotNeeded");
  if (m_state == 1) return w.write("Requested");
  return w.tuple("Loaded")
      .value_with([&](DiagnosticWriter& v) -> WriteResult {
        // Unless body logging is allowed, only the size is shown: 12 bytes print as ** redacted
        // (length=12) **.
        if (ovx_fernix_types::body::log_sensitive_bodies()) return m_bytes.write_diagnostic(v);
        return v.write("** redacted (length=" + std::to_string(m_bytes.size()) + ") **");
      })
      .finish();
}

namespace {
// Being noreturn lets the accessors below end in this call without returning a reference.
[[noreturn]] void missing(std::string_view what) {
  ovx::base::fatal("`" + std::string(what) + "` wasn't set in the underlying interceptor context. This is a bug.");
}
}  // namespace

// The input is absent once take_input has moved it out.
const Input& BeforeSerializationView::input() const {
  if (const Input* i = m_ctx.input()) return *i;
  missing("input");
}
Input& BeforeSerializationMutView::input_mut() {
  if (Input* i = m_mut.input_mut()) return *i;
  missing("input");
}
const HttpRequest& BeforeTransmitView::request() const {
  if (const HttpRequest* r = m_ctx.request()) return *r;
  missing("request");
}
// Merely calling this marks the checkpoint as outdated, even if the request is not changed, so the
// next save_checkpoint copies again. Reading through request() does not.
HttpRequest& BeforeTransmitMutView::request_mut() {
  if (HttpRequest* r = m_mut.request_mut()) return *r;
  missing("request_mut");
}
const HttpResponse& BeforeDeserializationView::response() const {
  if (const HttpResponse* r = m_ctx.response()) return *r;
  missing("response");
}
HttpResponse& BeforeDeserializationMutView::response_mut() {
  if (HttpResponse* r = m_mut.response_mut()) return *r;
  missing("response_mut");
}
// Checks only that a result was stored; it may hold an error, which the caller must test for.
const OutputOrError& AfterDeserializationView::output_or_error() const {
  if (const OutputOrError* o = m_ctx.output_or_error()) return *o;
  ovx::base::fatal("`output_or_error` wasn't set in the underlying interceptor context. This is a bug.");
}

}  // namespace ovx_fernix_runtime_api::client::interceptors::context
