// A small service operation for tests and benchmarks of the orchestrator: an input that becomes a
// POST of its text to "/items", an output holding the response body, a modelled error for any
// status of 400 and above, a scripted in-memory connector, and a plugin that puts them together
// with the real retry strategy, classifier and token bucket.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/time.hpp"
#include "sdk/ovx_fernix_async/time.hpp"
#include "sdk/ovx_fernix_runtime/client/retries/classifiers.hpp"
#include "sdk/ovx_fernix_runtime/client/retries/strategy/standard.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_plugin.hpp"
#include "sdk/ovx_fernix_runtime_api/client/ser_de.hpp"
#include "sdk/ovx_fernix_runtime_api/http/body.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"
#include "sdk/ovx_fernix_types/timeout.hpp"

namespace ovx_fernix_runtime::testing {

using namespace ovx_fernix_runtime_api::client;
using ovx::base::Duration;
using ovx::runtime::Task;
using ovx_fernix_runtime_api::http::HttpRequest;
using ovx_fernix_runtime_api::http::HttpResponse;
using ovx_fernix_runtime_api::testing::Journal;
using ovx_fernix_types::BoxError;

// An error's text as the user reads it.
inline std::string display(const ovx_fernix_types::StdError& e) {
  // display() appends to its argument, so the text must start out empty.
  std::string out;
  e.display(out);
  return out;
}
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;
using orchestrator::ConnectorError;
using orchestrator::OrchestratorError;
using runtime_components::RuntimeComponents;

// The text becomes the whole request body. The value "unserializable" is reserved: it makes
// ItemSerializer fail.
struct ItemInput {
  std::string text;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("ItemInput").field("text", text).finish(); }
};
struct ItemOutput {
  std::string body;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("ItemOutput").field("body", body).finish(); }
};
// The modelled service error. It keeps only the status, so a 503 reads "item error 503" and the
// response body is lost.
class ItemError final : public ovx_fernix_types::StdError {
 public:
  explicit ItemError(uint16_t s) : status(s) {}
  uint16_t status;
  void display(std::string& out) const override { out += "item error " + std::to_string(status); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.record("ItemError").field("status", status).finish(); }
};

// The endpoint parameters of the operation; the resolver answers `base_url`.
struct ItemEndpointParams {
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write("ItemEndpointParams"); }
};

// Turns an ItemInput into the request and leaves behind, in the top layer of the bag, the
// parameters for choosing an endpoint and an auth scheme. Both failures return before the bag is
// touched.
struct ItemSerializer final : ser_de::SerializeRequest {
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("ItemSerializer"); }
  std::expected<HttpRequest, BoxError> serialize_input(ovx_fernix_types::TypeErasedBox input, ConfigBag& bag) const override {
    // The input arrives type-erased; the downcast gives null when the caller passed something
    // other than an ItemInput, and that becomes an ordinary error instead of a crash.
    const auto* item = input.downcast_ref<ItemInput>();
    if (item == nullptr) return std::unexpected(ovx_fernix_types::message_error("wrong input"));
    // Lets a test reach the path of a failed serialisation simply by choosing this input text.
    if (item->text == "unserializable") return std::unexpected(ovx_fernix_types::message_error("cannot serialise"));
    HttpRequest request(ovx_fernix_types::SdkBody::from_string(item->text));
    request.set_method(ovx_fernix_runtime_api::http::Method::from_text("POST").value());
    (void)request.set_uri("/items");
    // The same empty parameter type serves both resolvers. FixedEndpoint ignores what it is given,
    // so the parameters need only be present, not meaningful.
    bag.top_layer_mut().put(ovx_fernix_types::endpoint::EndpointResolverParams::make(ItemEndpointParams{}));
    bag.top_layer_mut().put(auth::AuthSchemeOptionResolverParams::make(ItemEndpointParams{}));
    return request;
  }
};

// Maps a response to an ItemOutput or, from status 400 on, to an ItemError wrapped as an operation
// error. A 399 is still an output and a 400 is already an error.
struct ItemDeserializer final : ser_de::DeserializeResponse {
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("ItemDeserializer"); }
  interceptors::context::OutputOrError deserialize_nonstreaming(const HttpResponse& response) const override {
    // This is null when the body is not held in memory. The output then has an empty text, so a
    // test that expects a body here must make sure it was read in first.
    const auto* bytes = response.body().bytes();
    if (response.status().as_u16() >= 400)
      return std::unexpected(OrchestratorError::operation(ovx_fernix_types::TypeErasedError(ItemError(response.status().as_u16()))));
    return ovx_fernix_types::erase_value(ItemOutput{bytes ? std::string(bytes->view()) : std::string()});
  }
};

// One scripted answer: a status and body after an optional delay, or a connector error.
struct Answer {
  // With the defaults an answer is an immediate 200 with the body "ok". The status must be one
  // that StatusCode accepts, unless `fail` is set, in which case it is not used.
  uint16_t status = 200;
  std::string body = "ok";
  // Waited for after the request body has been dealt with and before the answer or the failure is
  // given, so a failure can be delayed too.
  Duration delay;
  // When set, this wins over `status`, `body` and `stall_body`: the send ends in a connector error
  // and there is no response.
  std::optional<ConnectorError::Kind> fail;
  bool stall_body = false;            // the body sends `body`, then never anything again
  bool ignore_request_body = false;   // a connection that never takes the request body
};

// Sends `first` once, then stays pending without ever waking its reader.
struct StallingBody final : ovx_fernix_types::body::HttpBody {
  explicit StallingBody(std::string f) : first(std::move(f)) {}
  // What is still to be sent; empty means that it has been sent already.
  std::string first;
  ovx_fernix_types::body::PollFrame poll_frame(const ovx_fernix_types::body::PollContext&) override {
    // If the body was created with an empty text, even the first poll is pending and no frame ever
    // arrives.
    if (first.empty()) return ovx_fernix_types::body::PollFrame::pending();
    // The exchange hands out the text and empties `first` in one step, which is what turns the
    // next poll into a pending one.
    return ovx_fernix_types::body::PollFrame::ready(ovx_fernix_types::body::Frame::data(ovx_fernix_types::Bytes(std::exchange(first, {}))));
  }
};

// Sends nothing anywhere: answers the script in order (the last answer repeats) and notes the
// requests it got.
struct ScriptedConnector final : runtime_components::HttpConnector {
  // Shared between the connector, its copies and the sends under way. The mutex guards all three
  // containers.
  struct State {
    std::mutex mutex;
    std::deque<Answer> script;
    std::vector<std::string> requests;  // "METHOD uri | header=value ..."
    std::vector<std::string> bodies;    // the request bodies as read, "<unread>" when ignored
  };
  // Copying a connector copies this pointer, not the script. A test can therefore give a copy to a
  // client and still change the script or read the requests through its own object.
  std::shared_ptr<State> state = std::make_shared<State>();
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("ScriptedConnector"); }
  runtime_components::ConnectorFuture send(HttpRequest request) const override { return answer(std::move(request), state); }
  // A static coroutine that takes the request and the state by value, so both live in its frame.
  // The send can outlast the connector object that started it.
  static Task<std::expected<HttpResponse, ConnectorError>> answer(HttpRequest request, std::shared_ptr<State> state) {
    Answer next;
    {
      // The lock covers the note of the request and the choice of its answer, so concurrent sends
      // each get one whole step of the script. The block ends before the first co_await, since a
      // lock held across a suspension could block another send or be released on another thread.
      std::lock_guard lock(state->mutex);
      std::string seen = std::string(request.method().as_str()) + " " + std::string(request.uri().as_string()) + " |";
      for (auto [name, value] : request.headers().iter()) seen += " " + std::string(name) + "=" + std::string(value);
      state->requests.push_back(std::move(seen));
      // An empty script behaves as if it held one default answer, a 200 with "ok", and front()
      // below always has an element.
      if (state->script.empty()) state->script.push_back(Answer{});
      next = state->script.front();
      // The last answer stays in the queue. With a script of A and B, the first send gets A and
      // the second B, and every later send gets B again.
      if (state->script.size() > 1) state->script.pop_front();
    }
    std::string body = "<unread>";
    if (!next.ignore_request_body) {
      // Reading the body to its end is also what makes a wrapper around it see the bytes, such as
      // the one that counts sizes. With `ignore_request_body` no byte is taken and the note stays
      // "<unread>"; a read that fails is noted as "<failed>".
      auto read = co_await ovx_fernix_runtime_api::http::collect(request.body_mut());
      body = read ? std::string(read->view()) : "<failed>";
    }
    {
      // The body is noted later than its request line, so while a send is reading, `bodies` can be
      // shorter than `requests`. With sends running at the same time, the same index need not mean
      // the same send.
      std::lock_guard lock(state->mutex);
      state->bodies.push_back(std::move(body));
    }
    // A zero delay skips the sleep altogether, so the answer comes without a trip through the
    // timers.
    if (next.delay > Duration()) co_await ovx::runtime::sleep(ovx::runtime::to_nanos(next.delay));
    if (next.fail) {
      auto source = ovx_fernix_types::message_error("scripted failure");
      // Only timeout and io keep their own kind; any other scripted kind comes out as an "other"
      // error without a retry hint.
      switch (*next.fail) {
        case ConnectorError::Kind::timeout:
          co_return std::unexpected(ConnectorError::timeout(source, orchestrator::ConnectionStatus::unknown()));
        case ConnectorError::Kind::io: co_return std::unexpected(ConnectorError::io(source, orchestrator::ConnectionStatus::unknown()));
        default: co_return std::unexpected(ConnectorError::other(source, std::nullopt));
      }
    }
    // Reached only when no failure is scripted, so an answer that fails may carry a status of 0.
    auto status = ovx_fernix_runtime_api::http::StatusCode::try_from(next.status).value();
    if (next.stall_body) co_return HttpResponse(status, ovx_fernix_types::SdkBody::from_body(std::make_unique<StallingBody>(next.body)));
    co_return HttpResponse(status, ovx_fernix_types::SdkBody::from_string(next.body));
  }
};

// Gives the same connector for any settings, so the timeouts passed in have no effect on it and
// every call goes through one script.
struct ConnectorClient final : runtime_components::HttpClient {
  explicit ConnectorClient(runtime_components::SharedHttpConnector c) : connector(std::move(c)) {}
  runtime_components::SharedHttpConnector connector;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("ConnectorClient"); }
  runtime_components::SharedHttpConnector connector_for(const runtime_components::HttpConnectorSettings&,
                                                         const RuntimeComponents&) const override {
    return connector;
  }
};

// Adds "x-signed: <scheme>" so that a test sees the request was signed.
struct MarkingSigner final : auth::Signer {
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("MarkingSigner"); }
  // None of the identity, endpoint or configuration arguments is looked at, so any identity will
  // do, including the one from NoAuthIdentityResolver.
  std::expected<void, BoxError> sign_request(HttpRequest& request, const identity::Identity&, const auth::SchemeEndpointConfig&,
                                             const RuntimeComponents&, const ConfigBag&) const override {
    (void)request.headers_mut().insert(std::string("x-signed"), "yes");
    return {};
  }
};
struct MarkingScheme final : auth::AuthScheme {
  explicit MarkingScheme(std::string i) : id(std::move(i)) {}
  // Must match both the scheme option offered by the resolver and the id under which the identity
  // resolver is registered; operation_plugin uses "test" for all three.
  std::string id;
  MarkingSigner signer_value;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("MarkingScheme"); }
  auth::AuthSchemeId scheme_id() const override { return auth::AuthSchemeId(id); }
  // The scheme holds no resolver of its own: it looks one up in the components under its id and
  // passes on an empty result if none is registered.
  std::optional<identity::SharedIdentityResolver> identity_resolver(const RuntimeComponents& c) const override {
    return c.identity_resolver(auth::AuthSchemeId(id));
  }
  // Returns a reference to a member, so the signer is valid only as long as this scheme object.
  const auth::Signer& signer() const override { return signer_value; }
};

// Answers each request for an endpoint at once with the same URL, whatever the parameters.
struct FixedEndpoint final : runtime_components::EndpointResolver {
  std::string url;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("FixedEndpoint"); }
  runtime_components::EndpointFuture resolve(const ovx_fernix_types::endpoint::EndpointResolverParams&) const override {
    return runtime_components::EndpointFuture::ready(ovx_fernix_types::endpoint::Endpoint::builder().url(url).build().value());
  }
};

// What the status classifier does not see: a failed send is transient, a 429 is throttling.
struct ConnectorFailureClassifier final : retries::RetryClassifier {
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("ConnectorFailureClassifier"); }
  retries::RetryAction classify(const interceptors::InterceptorContext& ctx) const override {
    // Checked before the outcome, because a 429 does have a response and its error is an operation
    // error, which the test below would pass over.
    if (ctx.response() != nullptr && ctx.response()->status().as_u16() == 429) return retries::RetryAction::throttling_error();
    const auto* result = ctx.output_or_error();
    // Three cases are left to the other classifiers: no outcome yet, a success, and an error that
    // did not come from the connector. A 503, for example, ends as an ItemError, so this gives no
    // verdict on it.
    if (result == nullptr || result->has_value() || result->error().as_connector_error() == nullptr)
      return retries::RetryAction::no_action_indicated();
    return retries::RetryAction::transient_error();
  }
  std::string_view name() const override { return "ConnectorFailureClassifier"; }
};

// The settings of one test operation.
struct OperationSetup {
  std::string base_url = "https://items.example";
  // Counts the first try as well, so the default of 1 means no retries.
  uint32_t max_attempts = 1;
  // The starting point of the back-off. At one second, the waits after the first and second
  // failures are 1 s and 2 s.
  Duration initial_backoff = Duration::seconds(1);
  ovx_fernix_types::timeout::TimeoutConfig timeouts = ovx_fernix_types::timeout::TimeoutConfig::disabled();
  std::string partition = "items";
  bool auth_first = true;
  // Copied into the retry configuration as it is; left empty, the other retry settings stand
  // alone.
  std::optional<ovx_fernix_types::retry::RetrySpec> retry_spec;
  bool stalled_stream_protection = false;
};

// Client-level plugin: serializer, deserializer, retry and timeout settings, and components on
// the given clock and sleep (the current executor's timers).
// Without a client, the one of an earlier plugin (the defaults) is used.
inline runtime_plugin::StaticRuntimePlugin operation_plugin(const OperationSetup& setup, std::optional<runtime_components::SharedHttpClient> client,
                                                            ovx_fernix_async::time::SharedTimeSource time_source);

}  // namespace ovx_fernix_runtime::testing

#include "sdk/ovx_fernix_runtime/client/orchestrator/auth.hpp"
#include "sdk/ovx_fernix_runtime/client/identity/cache.hpp"
#include "sdk/ovx_fernix_runtime/client/stalled_stream_protection.hpp"
#include "sdk/ovx_fernix_types/stalled_stream_protection.hpp"

namespace ovx_fernix_runtime::testing {

inline runtime_plugin::StaticRuntimePlugin operation_plugin(const OperationSetup& setup, std::optional<runtime_components::SharedHttpClient> client,
                                                            ovx_fernix_async::time::SharedTimeSource time_source) {
  ovx_fernix_types::Layer layer("item_operation");
  layer.put(ser_de::SharedRequestSerializer::make(ItemSerializer{}));
  layer.put(ser_de::SharedResponseDeserializer::make(ItemDeserializer{}));
  ovx_fernix_types::retry::RetryConfig retry;
  retry.max_attempts = setup.max_attempts;
  // Keeps the back-off free of randomness, so tests can expect exact waits such as 1 s and 2 s.
  retry.use_static_exponential_base = true;
  retry.initial_backoff = setup.initial_backoff;
  retry.retry_spec = setup.retry_spec;
  layer.put(retry);
  layer.put(setup.timeouts);
  // The same partition name goes to the TokenBucketProvider further down. Change both together, or
  // the configuration and the token bucket will speak of different partitions.
  layer.put(ovx_fernix_runtime::client::retries::RetryPartition(setup.partition));
  if (setup.stalled_stream_protection)
    layer.put(ovx_fernix_types::stalled_stream_protection::StalledStreamProtectionConfig::enabled());
  // Stored only when asked for: with `auth_first` off the layer has no such entry at all, which
  // differs from an entry that says no.
  if (setup.auth_first) layer.put(ovx_fernix_runtime::client::orchestrator::auth::AuthSchemeAndEndpointOrchestrationV2{});

  runtime_components::RuntimeComponentsBuilder b("item_operation");
  // The id "test" ties together this option, the scheme and the identity resolver below. If one of
  // them is renamed alone, the lookup by id in MarkingScheme no longer finds its resolver.
  b.set_auth_scheme_option_resolver(auth::SharedAuthSchemeOptionResolver::make(auth::StaticAuthSchemeOptionResolver({auth::AuthSchemeOption("test")})));
  FixedEndpoint endpoint;
  endpoint.url = setup.base_url;
  b.set_endpoint_resolver(runtime_components::SharedEndpointResolver::make(std::move(endpoint)));
  b.push_auth_scheme(auth::SharedAuthScheme::make(MarkingScheme("test")));
  b.set_identity_resolver(auth::AuthSchemeId("test"), identity::SharedIdentityResolver::make(identity::NoAuthIdentityResolver{}));
  b.set_identity_cache(ovx_fernix_runtime::client::identity::no_cache());
  b.set_retry_strategy(retries::SharedRetryStrategy::make(ovx_fernix_runtime::client::retries::StandardRetryStrategy()));
  // The two classifiers share the work: this one judges by status code, and
  // ConnectorFailureClassifier adds failed sends, which have no status, and the 429.
  b.push_retry_classifier(retries::SharedRetryClassifier::make(ovx_fernix_runtime::client::retries::classifiers::HttpStatusCodeClassifier()));
  b.push_retry_classifier(retries::SharedRetryClassifier::make(ConnectorFailureClassifier{}));
  b.push_interceptor(interceptors::SharedInterceptor::permanent(
      ovx_fernix_runtime::client::retries::TokenBucketProvider(ovx_fernix_runtime::client::retries::RetryPartition(setup.partition))));
  // Goes with the configuration entry stored above under the same flag, so the setting and the
  // interceptor are switched on as a pair.
  if (setup.stalled_stream_protection)
    b.push_interceptor(interceptors::SharedInterceptor::permanent(ovx_fernix_runtime::client::stalled_stream_protection::StalledStreamProtectionInterceptor()));
  // Nothing is set when the client is empty, so this plugin does not replace a client that came
  // from an earlier one.
  if (client) b.set_http_client(std::move(*client));
  b.set_time_source(std::move(time_source));
  // Sleeps use the timers of the current executor, so `time_source` should read that executor's
  // clock. Otherwise measured durations would not include the back-offs that were slept through.
  b.set_sleep_impl(ovx_fernix_async::rt::sleep::SharedAsyncSleep::make(ovx_fernix_async::rt::sleep::RuntimeTimerSleep{}));
  return runtime_plugin::StaticRuntimePlugin().with_config(std::move(layer).freeze()).with_runtime_components(std::move(b));
}

// Wraps a copy of the connector in a client. The copy shares its State with the original, so the
// caller can go on reading `requests` and `bodies` from the object it passed in.
inline runtime_components::SharedHttpClient client_for(const ScriptedConnector& connector) {
  return runtime_components::SharedHttpClient::make(ConnectorClient(runtime_components::SharedHttpConnector::make(connector)));
}

}  // namespace ovx_fernix_runtime::testing
