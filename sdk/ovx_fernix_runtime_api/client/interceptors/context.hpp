// The state of one operation that hooks see: input, request, response, output or error, the phase
// the pipeline stands in, and the request checkpoint that each retry starts from. The views give
// each hook exactly the parts that exist at its point; a view whose part is missing is the
// orchestrator's bug and stops the program. One context per operation, owned by its task.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "sdk/ovx_fernix_runtime_api/client/orchestrator.hpp"
#include "sdk/ovx_fernix_runtime_api/http/request.hpp"
#include "sdk/ovx_fernix_runtime_api/http/response.hpp"
#include "sdk/ovx_fernix_types/type_erasure.hpp"

namespace ovx_fernix_runtime_api::client::interceptors::context {

using http::HttpRequest;
using http::HttpResponse;
using orchestrator::OrchestratorError;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::TypeErasedBox;
using ovx_fernix_types::TypeErasedError;
using ovx_fernix_types::WriteResult;

using Input = TypeErasedBox;
using Output = TypeErasedBox;
using Error = TypeErasedError;
using OutputOrError = std::expected<Output, OrchestratorError>;
using FinalizeResult = std::expected<Output, orchestrator::ServiceCallError<Error>>;

enum class Phase {
  before_serialization,
  serialization,
  before_transmit,
  transmit,
  before_deserialization,
  deserialization,
  after_deserialization,
};
// The variant name: "BeforeSerialization", ...
std::string_view phase_name(Phase p);

// Whether a retry can start from the saved request.
enum class RewindResult {
  unnecessary,  // the first attempt: nothing to rewind
  impossible,   // no checkpoint could be saved (the body cannot be copied)
  occurred,     // the request is a fresh copy of the checkpoint
};

class InterceptorContext {
 public:
  explicit InterceptorContext(Input input) : m_input(std::move(input)) {}

  [[nodiscard]] const Input* input() const { return m_input ? &*m_input : nullptr; }
  [[nodiscard]] Input* input_mut() { return m_input ? &*m_input : nullptr; }
  [[nodiscard]] std::optional<Input> take_input() { return std::exchange(m_input, std::nullopt); }
  void set_input(Input input) { m_input = std::move(input); }

  [[nodiscard]] const HttpRequest* request() const { return m_request ? &*m_request : nullptr; }
  [[nodiscard]] HttpRequest* request_mut() {
    m_checkpoint_current = false;
    return m_request ? &*m_request : nullptr;
  }
  void set_request(HttpRequest r) {
    m_checkpoint_current = false;
    m_request = std::move(r);
  }
  [[nodiscard]] std::optional<HttpRequest> take_request() {
    m_checkpoint_current = false;
    return std::exchange(m_request, std::nullopt);
  }

  [[nodiscard]] const HttpResponse* response() const { return m_response ? &*m_response : nullptr; }
  [[nodiscard]] HttpResponse* response_mut() { return m_response ? &*m_response : nullptr; }
  void set_response(HttpResponse r) { m_response = std::move(r); }
  [[nodiscard]] std::optional<HttpResponse> take_response() { return std::exchange(m_response, std::nullopt); }

  [[nodiscard]] const OutputOrError* output_or_error() const { return m_output_or_error ? &*m_output_or_error : nullptr; }
  [[nodiscard]] OutputOrError* output_or_error_mut() { return m_output_or_error ? &*m_output_or_error : nullptr; }
  void set_output_or_error(OutputOrError v) { m_output_or_error = std::move(v); }
  [[nodiscard]] bool is_failed() const { return m_output_or_error && !m_output_or_error->has_value(); }

  [[nodiscard]] Phase phase() const { return m_phase; }
  void set_phase(Phase p) { m_phase = p; }

  // Phase moves, each logged at debug. Entering "before transmit" also keeps a silent checkpoint
  // of the serialised request.
  void enter_serialization_phase();
  void enter_before_transmit_phase();
  void enter_transmit_phase();
  void enter_before_deserialization_phase();
  void enter_deserialization_phase();
  void enter_after_deserialization_phase();
  // Records `error` as the result; the phase stays, so it decides how the error is reported. A
  // replaced earlier error is logged at error level and dropped.
  void fail(OrchestratorError error);

  // Keeps a copy of the request for retries; without a copyable body none is kept (logged at
  // trace) and retries cannot happen. The copy made on entering "before transmit" is kept when
  // nothing has reached the request mutably since.
  void save_checkpoint();
  // Before an attempt: the first attempt uses the request as it is; each later one a fresh copy of
  // the checkpoint, with the response and output of the previous attempt cleared.
  RewindResult rewind();

  // Consumes the context: the output, or the caller's error converted by kind and phase.
  [[nodiscard]] FinalizeResult finalize() &&;

 private:
  std::optional<Input> m_input;
  std::optional<HttpRequest> m_request;
  std::optional<HttpResponse> m_response;
  std::optional<OutputOrError> m_output_or_error;
  Phase m_phase = Phase::before_serialization;
  std::optional<HttpRequest> m_checkpoint;
  // The checkpoint is a copy of the request as it is now: set when one is taken, cleared by every
  // mutable access to the request.
  bool m_checkpoint_current = false;
  bool m_attempt_started = false;
};

// Output(...), Error(...), and Ok(Output(...)) / Err(OrchestratorError {...}).
WriteResult write_output(DiagnosticWriter& w, const Output& output);
WriteResult write_error(DiagnosticWriter& w, const Error& error);
WriteResult write_output_or_error(DiagnosticWriter& w, const OutputOrError& result);

// Whether the orchestrator loads the request body into memory before the retry loop.
class RequestBodyLoading {
 public:
  static RequestBodyLoading not_needed() { return RequestBodyLoading(0); }
  static RequestBodyLoading requested() { return RequestBodyLoading(1); }
  static RequestBodyLoading loaded(ovx_fernix_types::Bytes bytes) {
    RequestBodyLoading r(2);
    r.m_bytes = std::move(bytes);
    return r;
  }
  [[nodiscard]] const ovx_fernix_types::Bytes* bytes() const { return m_state == 2 ? &m_bytes : nullptr; }
  [[nodiscard]] bool is_requested() const { return m_state == 1; }
  // Loaded(b"...") only when body logging is allowed; otherwise the length.
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  explicit RequestBodyLoading(int s) : m_state(s) {}
  int m_state;
  ovx_fernix_types::Bytes m_bytes;
};

// Views: thin borrowed handles on the context, one kind per group of hooks.
class BeforeSerializationView {
 public:
  explicit BeforeSerializationView(const InterceptorContext& c) : m_ctx(c) {}
  [[nodiscard]] const Input& input() const;

 protected:
  const InterceptorContext& m_ctx;
};
class BeforeSerializationMutView : public BeforeSerializationView {
 public:
  explicit BeforeSerializationMutView(InterceptorContext& c) : BeforeSerializationView(c), m_mut(c) {}
  [[nodiscard]] Input& input_mut();

 private:
  InterceptorContext& m_mut;
};
class BeforeTransmitView {
 public:
  explicit BeforeTransmitView(const InterceptorContext& c) : m_ctx(c) {}
  [[nodiscard]] const HttpRequest& request() const;

 protected:
  const InterceptorContext& m_ctx;
};
class BeforeTransmitMutView : public BeforeTransmitView {
 public:
  explicit BeforeTransmitMutView(InterceptorContext& c) : BeforeTransmitView(c), m_mut(c) {}
  [[nodiscard]] HttpRequest& request_mut();

 private:
  InterceptorContext& m_mut;
};
class BeforeDeserializationView {
 public:
  explicit BeforeDeserializationView(const InterceptorContext& c) : m_ctx(c) {}
  [[nodiscard]] const HttpResponse& response() const;

 protected:
  const InterceptorContext& m_ctx;
};
class BeforeDeserializationMutView : public BeforeDeserializationView {
 public:
  explicit BeforeDeserializationMutView(InterceptorContext& c) : BeforeDeserializationView(c), m_mut(c) {}
  [[nodiscard]] HttpResponse& response_mut();

 private:
  InterceptorContext& m_mut;
};
class AfterDeserializationView : public BeforeDeserializationView {
 public:
  using BeforeDeserializationView::BeforeDeserializationView;
  [[nodiscard]] const OutputOrError& output_or_error() const;
  [[nodiscard]] const InterceptorContext& inner() const { return m_ctx; }
};
class FinalizerView {
 public:
  explicit FinalizerView(const InterceptorContext& c) : m_ctx(c) {}
  [[nodiscard]] const Input* input() const { return m_ctx.input(); }
  [[nodiscard]] const HttpRequest* request() const { return m_ctx.request(); }
  [[nodiscard]] const HttpResponse* response() const { return m_ctx.response(); }
  [[nodiscard]] const OutputOrError* output_or_error() const { return m_ctx.output_or_error(); }

 protected:
  const InterceptorContext& m_ctx;
};
class FinalizerMutView : public FinalizerView {
 public:
  explicit FinalizerMutView(InterceptorContext& c) : FinalizerView(c), m_mut(c) {}
  [[nodiscard]] Input* input_mut() { return m_mut.input_mut(); }
  [[nodiscard]] HttpRequest* request_mut() { return m_mut.request_mut(); }
  [[nodiscard]] HttpResponse* response_mut() { return m_mut.response_mut(); }
  [[nodiscard]] OutputOrError* output_or_error_mut() { return m_mut.output_or_error_mut(); }

 private:
  InterceptorContext& m_mut;
};

}  // namespace ovx_fernix_runtime_api::client::interceptors::context
