// What a generated operation gives the orchestrator to turn its input into a request and a
// response into its output or error. Both are shared between operations and must be safe for
// concurrent use.
#pragma once

#include <expected>
#include <optional>

#include "sdk/ovx_fernix_runtime_api/client/interceptors/context.hpp"
#include "sdk/ovx_fernix_runtime_api/shared.hpp"
#include "sdk/ovx_fernix_types/config_bag.hpp"

namespace ovx_fernix_runtime_api::client::ser_de {

using interceptors::context::Input;
using interceptors::context::OutputOrError;
using ovx_fernix_types::BoxError;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

// Slot after the diagnostic text: serialize_input.
class SerializeRequest {
 public:
  static constexpr std::string_view shared_name = "SharedRequestSerializer";
  virtual ~SerializeRequest() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual std::expected<http::HttpRequest, BoxError> serialize_input(Input input, ConfigBag& bag) const = 0;
};
using SharedRequestSerializer = shared::SharedComponent<SerializeRequest>;

// Slots after the diagnostic text: the streaming deserialisation (tried first, with the body not
// yet read; none when the operation does not stream), then the one over an in-memory body.
class DeserializeResponse {
 public:
  static constexpr std::string_view shared_name = "SharedResponseDeserializer";
  virtual ~DeserializeResponse() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual std::optional<OutputOrError> deserialize_streaming(http::HttpResponse&) const { return std::nullopt; }
  [[nodiscard]] virtual OutputOrError deserialize_nonstreaming(const http::HttpResponse& response) const = 0;
};
using SharedResponseDeserializer = shared::SharedComponent<DeserializeResponse>;

// Marks an operation whose responses are not logged unless `LOG_SENSITIVE_BODIES` allows it.
struct SensitiveOutput {
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write("SensitiveOutput"); }
};

}  // namespace ovx_fernix_runtime_api::client::ser_de
