#include "sdk/ovx_fernix_runtime/client/metrics.hpp"

#include "sdk/ovx_fernix_runtime_api/client/interceptors/context.hpp"
#include "sdk/ovx_fernix_runtime_api/client/metadata.hpp"

namespace ovx_fernix_runtime::client::metrics {

using ovx_fernix_observability::Attributes;
using ovx_fernix_observability::Histogram;
using ovx_fernix_types::SdkBody;
using ovx_fernix_types::body::PollContext;
using ovx_fernix_types::body::PollFrame;

namespace {

class ByteCountingBody final : public ovx_fernix_types::body::HttpBody {
 public:
  ByteCountingBody(SdkBody inner, std::shared_ptr<const Histogram> histogram, Attributes attributes)
      : m_inner(std::move(inner)), m_histogram(std::move(histogram)), m_attributes(std::move(attributes)) {}
  ~ByteCountingBody() override { m_histogram->record(static_cast<double>(m_count), &m_attributes, nullptr); }
  ByteCountingBody(const ByteCountingBody&) = delete;
  ByteCountingBody& operator=(const ByteCountingBody&) = delete;
  PollFrame poll_frame(const PollContext& cx) override {
    PollFrame p = m_inner.poll_frame(cx);
    if (p.is_ready() && p.value().is_data()) m_count += p.value().data_ref()->size();
    return p;
  }
  bool is_end_stream() const override { return m_inner.is_end_stream(); }
  ovx_fernix_types::body::SizeHint size_hint() const override { return m_inner.size_hint(); }

 private:
  SdkBody m_inner;
  std::shared_ptr<const Histogram> m_histogram;
  Attributes m_attributes;
  uint64_t m_count = 0;
};

void wrap(SdkBody& body, const std::shared_ptr<const Histogram>& histogram, const ConfigBag& bag) {
  Attributes attributes = operation_attributes(bag);
  body.map([histogram, attributes](SdkBody inner) { return byte_counting(std::move(inner), histogram, attributes); });
}

}  // namespace

WriteResult OperationTelemetry::write_diagnostic(DiagnosticWriter& w) const {
  auto handle = [](const std::shared_ptr<const Histogram>& h) {
    return [&h](DiagnosticWriter& v) { return h ? h->write_diagnostic(v) : v.write("None"); };
  };
  return w.record("OperationTelemetry")
      .field_with("operation_duration", handle(operation_duration))
      .field_with("attempt_duration", handle(attempt_duration))
      .field_with("connection_acquisition_duration", handle(connection_acquisition_duration))
      .field_with("request_body_size", handle(request_body_size))
      .field_with("response_body_size", handle(response_body_size))
      .finish();
}

Attributes operation_attributes(const ConfigBag& bag) {
  Attributes out;
  if (const auto* m = bag.load<ovx_fernix_runtime_api::client::orchestrator::Metadata>()) {
    out.entries.emplace_back("rpc.service", m->service());
    out.entries.emplace_back("rpc.method", m->name());
  }
  return out;
}

SdkBody byte_counting(SdkBody body, std::shared_ptr<const Histogram> histogram, Attributes attributes) {
  return SdkBody::from_body(std::make_unique<ByteCountingBody>(std::move(body), std::move(histogram), std::move(attributes)));
}

HookResult TelemetryBytesInterceptor::modify_before_transmit(ovx_fernix_runtime_api::client::interceptors::BeforeTransmitMutView& v,
                                                             const RuntimeComponents&, ConfigBag& bag) const {
  if (const auto* t = bag.load<OperationTelemetry>()) wrap(v.request_mut().body_mut(), t->request_body_size, bag);
  return {};
}

HookResult TelemetryBytesInterceptor::modify_before_deserialization(
    ovx_fernix_runtime_api::client::interceptors::BeforeDeserializationMutView& v, const RuntimeComponents&, ConfigBag& bag) const {
  if (const auto* t = bag.load<OperationTelemetry>()) wrap(v.response_mut().body_mut(), t->response_body_size, bag);
  return {};
}

}  // namespace ovx_fernix_runtime::client::metrics
