/*
 * Measures calls, attempts and body sizes, and records them into histograms carried in the
 * configuration bag. The plugin's `config` supplies the histograms as a layer, and its two
 * interceptors look them up there, recording nothing when they are absent. `read_before_execution`
 * must run before the other timing hooks, because it puts in the bag the measurements that they
 * update. Attributes are read once per operation through `shared_attributes` and reused by the
 * byte counters and the duration records. Body sizes are recorded when the wrapped body is
 * destroyed, which may be later than the hook that wrapped it.
 */
#include "sdk/ovx_fernix_runtime/client/metrics.hpp"

#include "sdk/ovx_fernix_runtime_api/client/interceptors/context.hpp"
#include "sdk/ovx_fernix_runtime_api/client/metadata.hpp"

#include <algorithm>

#include "platform/base/fatal.hpp"
#include "sdk/ovx_fernix_observability/provider.hpp"

namespace ovx_fernix_runtime::client::metrics {

using ovx_fernix_observability::Attributes;
using ovx_fernix_observability::Histogram;
using ovx_fernix_types::SdkBody;
using ovx_fernix_types::body::PollContext;
using ovx_fernix_types::body::PollFrame;

namespace {

// Forwards every call to the inner body and adds up the data bytes on the way. The histogram must
// not be null, since the destructor uses it unchecked.
class ByteCountingBody final : public ovx_fernix_types::body::HttpBody {
 public:
  ByteCountingBody(SdkBody inner, std::shared_ptr<const Histogram> histogram, std::shared_ptr<const Attributes> attributes)
      : m_inner(std::move(inner)), m_histogram(std::move(histogram)), m_attributes(std::move(attributes)) {}
  // Records once per body, whether it was read to the end, dropped halfway or never polled; the
  // last case records 0.
  ~ByteCountingBody() override { m_histogram->record(static_cast<double>(m_count), m_attributes.get(), nullptr); }
  // A copy would record the same bytes a second time when destroyed.
  ByteCountingBody(const ByteCountingBody&) = delete;
  ByteCountingBody& operator=(const ByteCountingBody&) = delete;
  PollFrame poll_frame(const PollContext& cx) override {
    PollFrame p = m_inner.poll_frame(cx);
    // Pending polls and frames that hold no data add nothing. Data frames of 5 and 7 bytes give a
    // count of 12.
    if (p.is_ready() && p.value().is_data()) m_count += p.value().data_ref()->size();
    return p;
  }
  // The end flag and size hint come from the inner body, so wrapping does not hide a known length
  // from the reader.
  bool is_end_stream() const override { return m_inner.is_end_stream(); }
  ovx_fernix_types::body::SizeHint size_hint() const override { return m_inner.size_hint(); }

 private:
  SdkBody m_inner;
  std::shared_ptr<const Histogram> m_histogram;
  std::shared_ptr<const Attributes> m_attributes;  // shared by the copies a retry rebuilds
  uint64_t m_count = 0;
};

// A copy with room for the attributes the call metrics add.
Attributes extensible(const Attributes& a) {
  Attributes out;
  // Two is the most that one record adds: `read_after_execution` may add "error.type" and
  // "http.status_code", while `read_after_attempt` adds only "attempt". The copy is needed because
  // the shared attributes are const and serve other records too.
  out.entries.reserve(a.entries.size() + 2);
  out.entries.insert(out.entries.end(), a.entries.begin(), a.entries.end());
  return out;
}

SdkBody counting(SdkBody body, std::shared_ptr<const Histogram> histogram, std::shared_ptr<const Attributes> attributes) {
  return SdkBody::from_body(std::make_unique<ByteCountingBody>(std::move(body), std::move(histogram), std::move(attributes)));
}

// The operation's attributes, kept in its measurements once read; read anew for each use when the
// call metrics interceptor, which stores the measurements, is not there.
std::shared_ptr<const Attributes> shared_attributes(ConfigBag& bag) {
  auto* m = bag.get_mut<MeasurementsContainer>();
  if (m != nullptr && m->attributes) return m->attributes;
  auto attributes = std::make_shared<const Attributes>(operation_attributes(bag));
  // From here on the operation's attributes are fixed. Metadata or captured values that reach the
  // bag after the first use do not show up in its metrics.
  if (m != nullptr) m->attributes = attributes;
  return attributes;
}

// The instrument keeps what it is given (the default no-op one keeps nothing, and then neither
// the counting body nor the attributes are made).
bool keeps(const std::shared_ptr<const Histogram>& h) { return h && !h->discards_values(); }

void wrap(SdkBody& body, const std::shared_ptr<const Histogram>& histogram, ConfigBag& bag) {
  if (!keeps(histogram)) return;
  auto attributes = shared_attributes(bag);
  // The lambda copies its shared pointers into each counter instead of moving them out, so it can
  // run again when the body is rebuilt for a retry. Each rebuilt body then has its own count
  // starting at 0 and makes its own record.
  body.map([histogram, attributes = std::move(attributes)](SdkBody inner) { return counting(std::move(inner), histogram, attributes); });
}

}  // namespace

WriteResult OperationTelemetry::write_diagnostic(DiagnosticWriter& w) const {
  // The inner lambda refers to the member handle itself, so it must be used while this object is
  // alive, as the chain below does.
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

bool string_list_contains(const TelemetryInputCaptureSettings& settings, std::string_view name) {
  return std::ranges::find(settings.metric_attributes, name) != settings.metric_attributes.end() ||
         std::ranges::find(settings.trace_attributes, name) != settings.trace_attributes.end();
}

Attributes operation_attributes(const ConfigBag& bag) {
  Attributes out;
  // Metadata gates everything: without it even captured values are left out, and the duration
  // hooks take the empty result as a reason not to record.
  if (const auto* m = bag.load<ovx_fernix_runtime_api::client::orchestrator::Metadata>()) {
    out.entries.reserve(2);
    out.entries.emplace_back("rpc.service", m->service());
    out.entries.emplace_back("rpc.method", m->name());
    // Captured values follow in the map's name order, not the order of the settings list. With
    // "Bucket" and "Key" captured and only "Key" in `metric_attributes`, the result is
    // "rpc.service", "rpc.method", "Key".
    const auto* captured = bag.load<CapturedTelemetryAttributes>();
    const auto* names = bag.load<TelemetryInputCaptureSettings>();
    if (captured != nullptr && names != nullptr)
      for (const auto& [name, value] : captured->values)
        if (std::ranges::find(names->metric_attributes, name) != names->metric_attributes.end()) out.entries.emplace_back(name, value);
  }
  return out;
}

// Unlike `wrap`, this does not test the histogram: it must not be null, and one that discards its
// values still gets a counting body.
SdkBody byte_counting(SdkBody body, std::shared_ptr<const Histogram> histogram, Attributes attributes) {
  return counting(std::move(body), std::move(histogram), std::make_shared<const Attributes>(std::move(attributes)));
}

HookResult TelemetryBytesInterceptor::modify_before_transmit(ovx_fernix_runtime_api::client::interceptors::BeforeTransmitMutView& v,
                                                             const RuntimeComponents&, ConfigBag& bag) const {
  // Wrapping waits until just before transmission and applies to the body the request holds at
  // that point; body changes by interceptors that run later are outside the counter.
  if (const auto* t = bag.load<OperationTelemetry>()) wrap(v.request_mut().body_mut(), t->request_body_size, bag);
  return {};
}

HookResult TelemetryBytesInterceptor::modify_before_deserialization(
    ovx_fernix_runtime_api::client::interceptors::BeforeDeserializationMutView& v, const RuntimeComponents&, ConfigBag& bag) const {
  if (const auto* t = bag.load<OperationTelemetry>()) wrap(v.response_mut().body_mut(), t->response_body_size, bag);
  return {};
}

namespace {
using ovx_fernix_runtime_api::client::connection::CaptureHttpAttemptTelemetry;
using ovx_fernix_runtime_api::client::orchestrator::OrchestratorError;

// Gets the operation's measurements for the hooks that cannot work without them. A missing
// container means the hooks ran out of order, which stops the program.
MeasurementsContainer& measurements(ConfigBag& bag) {
  auto* m = bag.get_mut<MeasurementsContainer>();
  if (m == nullptr) ovx::base::fatal("set in `read_before_execution`");
  return *m;
}

// Converts to fractional seconds, the unit the duration histograms are created with: 1,500,000,000
// ns becomes 1.5.
double seconds(ovx::base::Duration d) { return static_cast<double>(d.total_nanos()) / 1e9; }

// Overwrites an existing key instead of appending a duplicate. A captured input member that
// happens to be called "attempt" is thus replaced by the attempt number.
void set_attribute(Attributes& a, std::string key, std::string value) {
  for (auto& [k, v] : a.entries)
    if (k == key) {
      v = std::move(value);
      return;
    }
  a.entries.emplace_back(std::move(key), std::move(value));
}

// Maps the error to one of five fixed words, so the attribute keeps a small set of values and
// carries no error text.
std::string_view error_type(const OrchestratorError& e) {
  switch (e.kind()) {
    case OrchestratorError::Kind::operation: return "operation";
    case OrchestratorError::Kind::timeout: return "timeout";
    case OrchestratorError::Kind::connector: return "connector";
    case OrchestratorError::Kind::response: return "response";
    default: return "other";
  }
}
}  // namespace

HookResult MetricsInterceptor::read_before_execution(const ovx_fernix_runtime_api::client::interceptors::BeforeSerializationView&,
                                                     ConfigBag& bag) const {
  MeasurementsContainer m;
  m.call_start = m_time_source.now();
  // A placeholder until `read_before_attempt` sets the real start.
  m.attempt_start = ovx::base::SystemTime::from_unix(0);
  bag.top_layer_mut().put(std::move(m));
  return {};
}

HookResult MetricsInterceptor::read_before_attempt(ovx_fernix_runtime_api::client::interceptors::BeforeTransmitView&, const RuntimeComponents&,
                                                   ConfigBag& bag) const {
  auto& m = measurements(bag);
  // Counting starts at 1 for the first attempt, and this number becomes the "attempt" attribute.
  m.attempts += 1;
  m.attempt_start = m_time_source.now();
  // An attempt that fails before `read_before_transmit` must not report the connection of the
  // attempt before it.
  m.attempt_capture.reset();
  return {};
}

HookResult MetricsInterceptor::modify_before_transmit(ovx_fernix_runtime_api::client::interceptors::BeforeTransmitMutView& v,
                                                      const RuntimeComponents&, ConfigBag&) const {
  auto& request = v.request_mut();
  // A capture already on the request is kept, so whoever put it there and this interceptor read
  // the same one.
  if (request.extensions().get<CaptureHttpAttemptTelemetry>() == nullptr) request.add_extension(CaptureHttpAttemptTelemetry());
  return {};
}

HookResult MetricsInterceptor::read_before_transmit(ovx_fernix_runtime_api::client::interceptors::BeforeTransmitView& v,
                                                    const RuntimeComponents&, ConfigBag& bag) const {
  auto& m = measurements(bag);
  // Runs after `modify_before_transmit` has made sure a capture is present. The copy is kept in
  // the measurements so that `read_after_attempt` can read it without the request.
  if (const auto* capture = v.request().extensions().get<CaptureHttpAttemptTelemetry>()) m.attempt_capture = *capture;
  return {};
}

HookResult MetricsInterceptor::read_after_attempt(ovx_fernix_runtime_api::client::interceptors::FinalizerView&, const RuntimeComponents&,
                                                  ConfigBag& bag) const {
  auto& m = measurements(bag);
  // Takes the capture out of the measurements, so it is used for one attempt only.
  std::optional<CaptureHttpAttemptTelemetry> capture = std::exchange(m.attempt_capture, std::nullopt);
  uint32_t attempts = m.attempts;
  ovx::base::SystemTime started = m.attempt_start;
  const auto* telemetry = bag.load<OperationTelemetry>();
  if (telemetry == nullptr) return {};  // the provider was not available: nothing to record into
  if (capture && keeps(telemetry->connection_acquisition_duration)) {
    auto record = capture->read();
    // Both levels are optional: there may be no connection, or a connection without an acquisition
    // time, and then nothing is recorded. This record carries no attributes, so it does not depend
    // on operation metadata.
    if (record.connection && record.connection->second)
      telemetry->connection_acquisition_duration->record(seconds(*record.connection->second), nullptr, nullptr);
  }
  // Tested only now because the two instruments are independent: the acquisition time is recorded
  // even if attempt durations are discarded.
  if (!keeps(telemetry->attempt_duration)) return {};
  std::optional<ovx::base::Duration> elapsed = m_time_source.now().duration_since(started);
  Attributes attributes = extensible(*shared_attributes(bag));
  // No record is made without operation metadata, or when the time source yields no elapsed time
  // since the start.
  if (!attributes.entries.empty() && elapsed) {
    set_attribute(attributes, "attempt", std::to_string(attempts));
    telemetry->attempt_duration->record(seconds(*elapsed), &attributes, nullptr);
  }
  return {};
}

HookResult MetricsInterceptor::read_after_execution(ovx_fernix_runtime_api::client::interceptors::FinalizerView& v, const RuntimeComponents&,
                                                    ConfigBag& bag) const {
  // Fetched before the telemetry test, so missing measurements stop the program even when there is
  // nothing to record into.
  const auto& m = measurements(bag);
  const auto* telemetry = bag.load<OperationTelemetry>();
  if (telemetry == nullptr || !keeps(telemetry->operation_duration)) return {};
  Attributes attributes = extensible(*shared_attributes(bag));
  if (attributes.entries.empty()) return {};
  // The two attributes are independent. A call that ends in a response error with status 500 still
  // at hand gets "error.type" = "response" and "http.status_code" = "500"; a success gets only the
  // status.
  if (const auto* result = v.output_or_error(); result != nullptr && !result->has_value())
    set_attribute(attributes, "error.type", std::string(error_type(result->error())));
  if (const auto* response = v.response()) set_attribute(attributes, "http.status_code", std::to_string(response->status().as_u16()));
  // Measured from `read_before_execution`, so it spans all attempts and the waits between them.
  if (auto elapsed = m_time_source.now().duration_since(m.call_start))
    telemetry->operation_duration->record(seconds(*elapsed), &attributes, nullptr);
  return {};
}

// The scope is kept as a view, so its text must outlive the plugin. The interceptors are
// registered once here, and `runtime_components` lends out the same set each time.
MetricsRuntimePlugin::MetricsRuntimePlugin(std::string_view scope, ovx_fernix_async::time::SharedTimeSource time_source,
                                           std::optional<ovx_fernix_runtime_api::client::orchestrator::Metadata> metadata)
    : m_scope(scope), m_time_source(std::move(time_source)), m_metadata(std::move(metadata)), m_components("Metrics") {
  using ovx_fernix_runtime_api::client::interceptors::SharedInterceptor;
  m_components.push_interceptor(SharedInterceptor::permanent(MetricsInterceptor(m_time_source)));
  m_components.push_interceptor(SharedInterceptor::permanent(TelemetryBytesInterceptor()));
}

WriteResult MetricsRuntimePlugin::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("MetricsRuntimePlugin").field("scope", m_scope).field("time_source", m_time_source).field("metadata", m_metadata).finish();
}

// Returns the layer with the instruments, making it on first use and again when the global
// provider changes. Without a provider there is no layer at all, so the plugin's metadata is not
// supplied either.
std::optional<ovx_fernix_types::FrozenLayer> MetricsRuntimePlugin::config() const {
  auto provider = ovx_fernix_observability::telemetry_provider_global();
  if (!provider) return std::nullopt;
  // Held until the new layer is stored, so concurrent operations do not each create a set of
  // instruments.
  std::lock_guard lock(m_made->mutex);
  // Providers are compared by pointer. `m_made` owns the old provider, so its address cannot be
  // reused by a new one and mistaken for it.
  if (m_made->layer && m_made->provider == *provider) return m_made->layer;
  auto meter = (*provider)->meter_provider()->get_meter(m_scope, nullptr);
  auto histogram = [&](std::string name, std::string units, std::string description) {
    ovx_fernix_observability::InstrumentBuilder b;
    b.name = std::move(name);
    b.units = std::move(units);
    b.description = std::move(description);
    b.meter = meter;
    return meter->create_histogram(std::move(b));
  };
  OperationTelemetry telemetry;
  telemetry.operation_duration = histogram("fernix.client.call.duration", "s",
                                           "Overall call duration (including retries and time to send or receive request and response body)");
  telemetry.attempt_duration = histogram("fernix.client.call.attempt.duration", "s",
                                         "The time it takes to connect to the service, send the request, and get back HTTP status code and "
                                         "headers (including time queued waiting to be sent)");
  telemetry.connection_acquisition_duration = histogram("fernix.client.http.connections.acquire_duration", "s",
                                                        "Time spent acquiring the connection that accepted the request");
  telemetry.request_body_size = histogram("fernix.client.call.request.size", "By", "Size of the transferred request body, in bytes");
  telemetry.response_body_size = histogram("fernix.client.call.response.size", "By", "Size of the transferred response body, in bytes");
  ovx_fernix_types::Layer layer("Metrics");
  layer.put(std::move(telemetry));
  // `operation_attributes` looks this up in the bag. If the plugin has no metadata, another layer
  // must supply it or the duration metrics stay empty.
  if (m_metadata) layer.put(*m_metadata);
  m_made->provider = *provider;
  m_made->layer = std::move(layer).freeze();
  return m_made->layer;
}

ovx_fernix_runtime_api::client::runtime_plugin::PluginComponents MetricsRuntimePlugin::runtime_components(
    const ovx_fernix_runtime_api::client::runtime_components::RuntimeComponentsBuilder&) const {
  // The result borrows `m_components`, so the plugin must stay alive while it is in use.
  return ovx_fernix_runtime_api::client::runtime_plugin::PluginComponents::borrowed(m_components);
}

std::expected<MetricsRuntimePlugin, ovx_fernix_types::BoxError> MetricsRuntimePluginBuilder::build() const {
  // Only the scope is mandatory. The builder's values are copied, so it can build again; the
  // scope's text is still the caller's and must outlive each plugin built.
  if (!m_scope) return std::unexpected(ovx_fernix_types::message_error("Scope is required for MetricsRuntimePlugin."));
  return MetricsRuntimePlugin(*m_scope, m_time_source.value_or(ovx_fernix_async::time::default_time_source()), m_metadata);
}

}  // namespace ovx_fernix_runtime::client::metrics
