/*
 * Takes an operation's erased input through to an output, a finished context or a converted error.
 * `run_operation` owns the config bag and the interceptor context, and hands both by reference
 * down through `operation_body`, `try_op` and `attempt_and_close`. Those stages pass almost
 * nothing back by return value: outputs and failures are recorded in the context, and the retry
 * strategy and the closing hooks read them there. The order of the phases matters, since each
 * `enter_..._phase` call and each `take_...` call relies on what the step before it left in the
 * context. Configuration must be merged into the bag before the body runs, because later stages
 * treat a missing entry as fatal.
 */
#include "sdk/ovx_fernix_runtime/client/orchestrator.hpp"

#include <limits>

#include <cstdlib>
#include <strings.h>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_runtime/client/http/body/minimum_throughput.hpp"
#include "sdk/ovx_fernix_runtime/client/interceptors.hpp"
#include "sdk/ovx_fernix_runtime/client/orchestrator/auth.hpp"
#include "sdk/ovx_fernix_runtime/client/orchestrator/endpoints.hpp"
#include "sdk/ovx_fernix_runtime/client/retries/strategy/standard.hpp"
#include "sdk/ovx_fernix_runtime/client/timeout.hpp"
#include "sdk/ovx_fernix_runtime_api/client/ser_de.hpp"
#include "sdk/ovx_fernix_http/uri.hpp"
#include "sdk/ovx_fernix_runtime_api/http/body.hpp"
#include "sdk/ovx_fernix_types/timeout.hpp"

namespace ovx_fernix_runtime::client::orchestrator {

namespace log = ovx::base::log;
namespace hooks = ovx_fernix_runtime::client::interceptors;
using ovx::base::Duration;
using ovx::runtime::Task;
using ovx_fernix_runtime_api::client::interceptors::context::OutputOrError;
using ovx_fernix_runtime_api::client::interceptors::context::RequestBodyLoading;
using ovx_fernix_runtime_api::client::interceptors::context::RewindResult;
using ovx_fernix_runtime_api::client::orchestrator::ConnectorError;
using ovx_fernix_runtime_api::client::orchestrator::OrchestratorError;
using ovx_fernix_runtime_api::client::retries::RequestAttempts;
using ovx_fernix_runtime_api::client::runtime_components::HttpConnectorSettings;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents;
using ovx_fernix_runtime_api::client::ser_de::SensitiveOutput;
using ovx_fernix_runtime_api::client::ser_de::SharedRequestSerializer;
using ovx_fernix_runtime_api::client::ser_de::SharedResponseDeserializer;
using ovx_fernix_runtime_api::http::HttpResponse;
using ovx_fernix_types::BoxError;
using ovx_fernix_types::diagnostic_text;
using ovx_fernix_types::message_error;
using ovx_fernix_types::retry::RetryConfig;
using ovx_fernix_types::retry::RetrySpecVersion;
using ovx_fernix_types::timeout::TimeoutConfig;
using timeout::TimeoutKind;

namespace {

constexpr std::string_view target = "ovx_fernix_runtime::client::orchestrator";

// The message is built only when the level is on.
#define OVX_DEBUG(message)                                                                     \
  do {                                                                                         \
    if (log::enabled(log::Level::debug, target)) log::write(log::Level::debug, target, message); \
  } while (0)
#define OVX_TRACE(message)                                                                     \
  do {                                                                                         \
    if (log::enabled(log::Level::trace, target)) log::write(log::Level::trace, target, message); \
  } while (0)
log::Span debug_span(std::string_view name) { return log::Span(log::Level::debug, target, name); }
template <class T>
void trace_field(std::string_view name, const T& value) {
  // The value's diagnostic text is built only after the level check, so a disabled trace level
  // costs no formatting.
  if (log::enabled(log::Level::trace, target)) log::write(log::Level::trace, target, "", {{std::string(name), diagnostic_text(value)}});
}

// The request's debug form with the URI's query values hidden, as the connector logs URIs: a
// presigned URI carries its signature and the session token there.
std::string request_for_log(const ovx_fernix_runtime_api::http::HttpRequest& request) {
  // The hidden form is computed once and used for both URI fields below. Taking either of them
  // from `request.uri()` would put the query values back into the log.
  const std::string uri = ovx_fernix_http::uri_for_log(request.uri().as_string());
  std::string out;
  ovx_fernix_types::StringSink sink(out);
  ovx_fernix_types::DiagnosticWriter w(sink, false);
  (void)w.record("Request")
      .field("body", request.body())
      .field_with("uri",
                  [&](ovx_fernix_types::DiagnosticWriter& u) {
                    return u.record("Uri")
                        .field("as_string", std::string_view(uri))
                        .field_with("parsed",
                                    [&](ovx_fernix_types::DiagnosticWriter& p) {
                                      return p.tuple("H1").value(ovx_fernix_types::Verbatim{uri}).finish();
                                    })
                        .finish();
                  })
      .field("method", request.method())
      .field("extensions", request.extensions())
      .field("headers", request.headers())
      .finish();
  return out;
}

// Records the failure but does not stop anything itself: the caller must follow it with `break` or
// `co_return`. It differs from `go_on` only in the log line, so the choice between the two tells
// the reader what the surrounding code does next.
void halt(InterceptorContext& ctx, OrchestratorError error) {
  OVX_DEBUG("encountered orchestrator error; halting");
  ctx.fail(std::move(error));
}

void go_on(InterceptorContext& ctx, OrchestratorError error) {
  if (log::enabled(log::Level::debug, target))
    log::write(log::Level::debug, target, "encountered orchestrator error; continuing", {{"err", diagnostic_text(error)}});
  ctx.fail(std::move(error));
}

OrchestratorError other(std::string text) { return OrchestratorError::other(message_error(std::move(text))); }

// A hook whose failure ends the current stage (the attempt or the operation body) by `leave`.
#define OVX_HALT_ON_HOOK(hook, leave)                                                                      \
  if (auto hook_result = hooks::run_##hook##_interceptors(components.interceptors(), ctx, components, bag); \
      !hook_result) {                                                                                      \
    halt(ctx, OrchestratorError::interceptor(std::move(hook_result.error())));                             \
    leave;                                                                                                 \
  }

// A closing hook: its failure is recorded and the next one runs.
void run_closing_hook(hooks::RunResult result, InterceptorContext& ctx) {
  // The hook has already run by the time this is entered, as its result is the argument. Two calls
  // in a row therefore run both hooks, even when the first one failed.
  if (!result) go_on(ctx, OrchestratorError::interceptor(std::move(result.error())));
}

std::string result_text(const OutputOrError& result) {
  std::string out;
  ovx_fernix_types::StringSink sink(out);
  ovx_fernix_types::DiagnosticWriter w(sink, false);
  (void)ovx_fernix_runtime_api::client::interceptors::context::write_output_or_error(w, result);
  return out;
}

std::optional<Duration> setting(const ovx_fernix_types::timeout::TimeoutSetting& s) { return s.duration(); }

// --- one attempt ---

// The attempt and its closing hooks, under the attempt timeout.
Task<std::expected<void, OrchestratorError>> attempt_and_close(InterceptorContext& ctx, ConfigBag& bag,
                                                               const RuntimeComponents& components, StopPoint stop_point,
                                                               uint32_t i) {
  // This coroutine itself returns only success; what goes wrong inside it is recorded in `ctx`. A
  // failed result seen by `try_op` thus comes from the timeout wrapped around this task, not from
  // a stage in here.
  OVX_DEBUG("beginning attempt #" + std::to_string(i));
  auto attempt_field = [i] { return std::vector<log::Field>{{"attempt", std::to_string(i)}}; };
  {
    // The span closes with this block, before `finally_attempt` opens, so the two are logged side
    // by side and not nested.
    log::Span span(log::Level::debug, target, "try_attempt", attempt_field);
    // One pass in this task's frame: a failed stage breaks out, and the closing hooks still run.
    do {
      // The macro expands to a bare `if`, without the usual `do`/`while` wrapper, so that `break`
      // leaves the one-pass loop here. Inside a wrapper of its own it would leave only that
      // wrapper, and the attempt would carry on after a failed hook.
      OVX_HALT_ON_HOOK(read_before_attempt, break)

      auto chosen = co_await auth::orchestrate_auth(components, bag);
      if (!chosen) {
        halt(ctx, OrchestratorError::other(std::move(chosen.error())));
        break;
      }
      // There are two ways to an endpoint. If the auth step already came with one, it is applied
      // to the request and stored in the bag; otherwise it is resolved now, with the chosen
      // identity as an input. That is why auth runs before endpoint resolution.
      if (chosen->endpoint) {
        if (auto applied = endpoints::apply_endpoint(ctx.request_mut(), *chosen->endpoint, bag); !applied) {
          halt(ctx, OrchestratorError::other(std::move(applied.error())));
          break;
        }
        bag.top_layer_mut().put(*chosen->endpoint);
      } else {
        log::Span span = debug_span("orchestrate_endpoint");
        auto resolved = co_await endpoints::orchestrate_endpoint(chosen->identity, ctx.request_mut(), components, bag);
        if (!resolved) {
          halt(ctx, OrchestratorError::other(std::move(resolved.error())));
          break;
        }
      }

      // The endpoint is already applied here, so these hooks and the signer work on the request
      // with its final destination. Signing happens once per attempt.
      OVX_HALT_ON_HOOK(modify_before_signing, break)
      OVX_HALT_ON_HOOK(read_before_signing, break)
      if (auto signed_ = auth::sign_attempt_request(*chosen, ctx.request_mut(), components, bag); !signed_) {
        halt(ctx, OrchestratorError::other(std::move(signed_.error())));
        break;
      }
      // Hooks from here on run after the signature was made. What `modify_before_transmit` changes
      // is sent as it stands and is not signed again in this attempt.
      OVX_HALT_ON_HOOK(read_after_signing, break)
      OVX_HALT_ON_HOOK(modify_before_transmit, break)
      OVX_HALT_ON_HOOK(read_before_transmit, break)

      if (stop_point == StopPoint::before_transmit) {
        // The request has not been taken out of the context yet, so the caller of
        // `invoke_with_stop_point` finds it there. Breaking out, rather than returning, still runs
        // the closing hooks, and `try_op` still asks for a retry decision.
        OVX_DEBUG("ending orchestration early because the stop point is `BeforeTransmit`");
        break;
      }

      ctx.enter_transmit_phase();
      // The request is moved out of the context, so hooks after this point can no longer find it
      // there. A further attempt gets its request from the `rewind` at the top of the attempt
      // loop.
      std::optional<ovx_fernix_runtime_api::http::HttpRequest> request = ctx.take_request();
      if (!request) ovx::base::fatal("set during serialization");
      if (log::enabled(log::Level::trace, target))
        log::write(log::Level::trace, target, "transmitting request", {{"request", request_for_log(*request)}});
      auto client = components.http_client();
      if (!client) {
        halt(ctx, OrchestratorError::other(ovx_fernix_types::box_error(NoHttpClientError())));
        break;
      }
      // `apply_configuration` always stores a merged `TimeoutConfig` before the body starts, so a
      // missing one is a broken invariant and not a user error.
      const auto* timeouts = bag.load<TimeoutConfig>();
      if (timeouts == nullptr) ovx::base::fatal("timeout config must be set");
      // Only the connect and read limits go to the connector. The attempt and operation limits are
      // enforced by the `maybe_timeout` wrappers in `try_op` and `run_operation`.
      HttpConnectorSettings settings;
      settings.connect_timeout = setting(timeouts->connect_timeout);
      settings.read_timeout = setting(timeouts->read_timeout);
      auto connector = (*client)->connector_for(settings, components);
      auto sending = http::body::minimum_throughput::upload_throughput_check(connector->send(std::move(*request)), bag, components);
      auto response = co_await std::move(sending);
      if (!response) {
        // Transport failures keep the connector's own error and are not wrapped as `other`, so the
        // kind of failure is still there when `retry_decision` is given the context.
        halt(ctx, OrchestratorError::connector(std::move(response.error())));
        break;
      }
      if (log::enabled(log::Level::trace, target))
        log::write(log::Level::trace, target, "received response from service", {{"response", diagnostic_text(*response)}});
      ctx.set_response(std::move(*response));
      ctx.enter_before_deserialization_phase();

      OVX_HALT_ON_HOOK(read_after_transmit, break)
      OVX_HALT_ON_HOOK(modify_before_deserialization, break)
      OVX_HALT_ON_HOOK(read_before_deserialization, break)

      ctx.enter_deserialization_phase();
      {
        log::Span deserialization = debug_span("deserialization");
        // This points at the response held by the context, so a body put back through it below is
        // also what the remaining hooks find.
        HttpResponse* received = ctx.response_mut();
        if (received == nullptr) ovx::base::fatal("set during transmit");
        const auto* deserializer = bag.load<SharedResponseDeserializer>();
        if (deserializer == nullptr) ovx::base::fatal("a request deserializer must be in the config bag");
        std::optional<OutputOrError> result;
        {
          log::Span span = debug_span("deserialize_streaming");
          // The streaming form gets the first try, with the body still unread. An empty result
          // means it declined, and only then is the whole body read into memory for
          // `deserialize_nonstreaming`.
          result = (*deserializer)->deserialize_streaming(*received);
        }
        if (!result) {
          // An unread in-memory body already is what reading it would rebuild: it stays as it is.
          const bool in_memory = received->body().unread_bytes() != nullptr;
          // A default-constructed `expected` holds a value, here empty bytes. When the body is
          // already in memory nothing assigns `read`, so it passes the error check below, and its
          // empty bytes are never put into the response.
          std::expected<ovx_fernix_types::Bytes, BoxError> read;
          {
            log::Span span = debug_span("read_body");
            if (!in_memory) {
              ovx_fernix_types::SdkBody body = received->take_body();
              read = co_await ovx_fernix_runtime_api::http::collect(body);
            }
          }
          if (!read) {
            // A body that could not be read becomes the attempt's result instead of a halt. It is
            // stored like a deserialised error, so the phase change and
            // `read_after_deserialization` still follow.
            result.emplace(std::unexpect, OrchestratorError::response(std::move(read.error())));
          } else {
            log::Span span = debug_span("deserialize_nonstreaming");
            // Reading consumed the body, so the collected bytes are put back first. Both the
            // logging and the deserialiser below need a response with its body in place.
            if (!in_memory) received->body_mut() = ovx_fernix_types::SdkBody::from_bytes(std::move(*read));
            log_response_body_redacted(*received, bag);
            result.emplace((*deserializer)->deserialize_nonstreaming(*received));
          }
        }
        if (log::enabled(log::Level::trace, target))
          log::write(log::Level::trace, target, "", {{"output_or_error", result_text(*result)}});
        ctx.set_output_or_error(std::move(*result));
      }
      ctx.enter_after_deserialization_phase();
      OVX_HALT_ON_HOOK(read_after_deserialization, break)
    } while (false);
  }
  // Each way out of the block above arrives here: a failed stage, the early stop, or a full pass.
  // A `co_return` in place of a `break` up there would skip these hooks.
  log::Span span(log::Level::debug, target, "finally_attempt", attempt_field);
  // The modifying hook goes first so that the reading hook sees the result as it was finally left.
  run_closing_hook(hooks::run_modify_before_attempt_completion_interceptors(components.interceptors(), ctx, components, bag), ctx);
  run_closing_hook(hooks::run_read_after_attempt_interceptors(components.interceptors(), ctx, components, bag), ctx);
  co_return std::expected<void, OrchestratorError>();
}

// --- the operation ---

Task<void> try_op(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components, StopPoint stop_point) {
  // Leaving with `co_return` ends only `try_op`. `operation_body` then still runs the completion
  // hooks with the failure recorded in the context.
  OVX_HALT_ON_HOOK(modify_before_serialization, co_return)
  OVX_HALT_ON_HOOK(read_before_serialization, co_return)

  ctx.enter_serialization_phase();
  {
    log::Span span = debug_span("serialization");
    const auto* serializer = bag.load<SharedRequestSerializer>();
    if (serializer == nullptr) ovx::base::fatal("request serializer must be in the config bag");
    // The input is moved out and serialised once per operation, outside the attempt loop. Attempts
    // start from the saved request and do not serialise again.
    std::optional<Input> input = ctx.take_input();
    if (!input) ovx::base::fatal("input set at this point");
    auto request = (*serializer)->serialize_input(std::move(*input), bag);
    if (!request) {
      halt(ctx, OrchestratorError::other(std::move(request.error())));
      co_return;
    }
    ctx.set_request(std::move(*request));
  }

  if (const auto* loading = bag.load<RequestBodyLoading>(); loading != nullptr && loading->is_requested()) {
    OVX_DEBUG("loading request body into memory");
    ovx_fernix_types::SdkBody body = ctx.request_mut()->take_body();
    // The caller's own request, loaded on its request: no cap of a remote answer applies.
    auto bytes = co_await ovx_fernix_runtime_api::http::collect(body, std::numeric_limits<size_t>::max());
    if (!bytes) {
      halt(ctx, OrchestratorError::other(std::move(bytes.error())));
      co_return;
    }
    // The pointer is fetched anew after the await rather than kept across it.
    auto* serialized = ctx.request_mut();
    if (serialized == nullptr) ovx::base::fatal("set above");
    // The order of these two statements matters: the body is built from `*bytes` while it is still
    // intact, and only then are the bytes moved into the bag. Swapped, the body would be made from
    // a moved-from value.
    serialized->body_mut() = ovx_fernix_types::SdkBody::from_bytes(*bytes);
    bag.top_layer_mut().put(RequestBodyLoading::loaded(std::move(*bytes)));
  }

  ctx.enter_before_transmit_phase();
  OVX_HALT_ON_HOOK(read_after_serialization, co_return)
  OVX_HALT_ON_HOOK(modify_before_retry_loop, co_return)

  // The attempt loop, in this task's frame: a return ends it and the operation body together.
  const auto& strategy = components.retry_strategy();
  // This may be empty. That is an error only where the strategy asks for a delay, so an operation
  // that never waits can run without a sleep implementation.
  auto sleep_impl = components.sleep_impl();
  for (;;) {
    // Asks until the strategy allows a send with no delay. For example, if it answers with a delay
    // of 200 ms, the loop sleeps 200 ms and asks again; a second answer without a delay leaves the
    // loop. A refusal that carries no error of its own is turned into one, so the operation cannot
    // end without an explanation.
    auto decision = strategy->initial_request_decision(components, bag);
    if (!decision) {
      halt(ctx, OrchestratorError::other(std::move(decision.error())));
      co_return;
    }
    if (!decision->is_attempt()) {
      halt(ctx, other("the retry strategy indicates that an initial request shouldn't be made, but it didn't specify why"));
      co_return;
    }
    if (auto delay = decision->delay()) {
      if (!sleep_impl) {
        halt(ctx, other("the retry strategy requested a delay before sending the initial request, but no 'async sleep' "
                        "implementation was set"));
        co_return;
      }
      OVX_DEBUG("retry strategy has OKed initial request after a " + diagnostic_text(*delay) + " delay");
      co_await sleep_impl->sleep(*delay);
      continue;
    }
    OVX_DEBUG("retry strategy has OKed initial request");
    break;
  }

  // Taken after `modify_before_retry_loop`, so changes made by that hook are part of what each
  // attempt starts from. Changes that attempt hooks make later come after the checkpoint.
  ctx.save_checkpoint();
  const auto* retry_config = bag.load<RetryConfig>();
  // Null when there is no retry config or when it names no spec. Both long polling and
  // rate-limited retries are then off.
  const auto* spec = retry_config && retry_config->retry_spec ? &*retry_config->retry_spec : nullptr;
  if (spec != nullptr && spec->long_polling.value_or(false)) bag.top_layer_mut().put(retries::LongPollingBackoff());
  bool rate_limited_retries = spec != nullptr && spec->version == RetrySpecVersion::v2_1;

  // Carries the wait chosen at the end of one round into the next. It is awaited only after the
  // rewind has succeeded, so a request that cannot be sent again returns without waiting first.
  std::optional<ovx::runtime::Task<void>> pending_delay;
  Duration pending_duration;
  for (uint32_t i = 1;; ++i) {
    OVX_TRACE("checking if context can be rewound for attempt #" + std::to_string(i));
    // The first round goes through this check too. When a rewind is impossible the loop ends
    // without recording a new failure, so the context is left as it is for the completion hooks
    // and the caller.
    if (ctx.rewind() == RewindResult::impossible) {
      OVX_DEBUG("request cannot be retried since the request body cannot be cloned");
      co_return;
    }
    // Stored before the attempt starts, so its hooks and the retry decision after it can read the
    // current number. Counting starts at 1, not 0.
    bag.top_layer_mut().put(RequestAttempts{i});
    if (pending_delay) {
      OVX_DEBUG("delaying for " + diagnostic_text(pending_duration));
      // Moved to a local and cleared before the await, so that a used task is not found again. If
      // attempt 1 asks for a delay and attempt 2 does not, round 3 must start without waiting.
      auto delay = std::move(*pending_delay);
      pending_delay.reset();
      co_await std::move(delay);
    }
    // The first attempt was already cleared by the loop before the checkpoint, so only later ones
    // ask again, and only under spec version `v2_1`. As there, each sleep is followed by a new
    // question until no delay is given.
    if (i >= 2 && rate_limited_retries) {
      for (;;) {
        auto decision = strategy->initial_request_decision(components, bag);
        if (!decision) {
          halt(ctx, OrchestratorError::other(std::move(decision.error())));
          co_return;
        }
        auto delay = decision->delay();
        if (!delay) break;
        if (!sleep_impl) {
          halt(ctx, other("the retry strategy requested a delay before sending a retry, but no 'async sleep' implementation was set"));
          co_return;
        }
        OVX_DEBUG("adaptive rate limiter delayed a retry send by " + diagnostic_text(*delay));
        co_await sleep_impl->sleep(*delay);
      }
    }
    timeout::MaybeTimeoutConfig attempt_timeout = timeout::maybe_timeout_config(components, bag, TimeoutKind::operation_attempt);
    trace_field("attempt_timeout_config", attempt_timeout);
    // Covers one attempt with its closing hooks. The delays above lie outside it: with an attempt
    // limit of 1 s and a retry delay of 2 s, the delay still runs in full, unless the operation
    // timeout, which covers the whole body, ends it.
    auto attempt = timeout::maybe_timeout<void>(attempt_and_close(ctx, bag, components, stop_point, i), std::move(attempt_timeout));
    // A timed-out attempt is recorded but does not end the loop, which lets the retry strategy
    // below decide whether to try again.
    if (auto finished = co_await std::move(attempt); !finished) go_on(ctx, std::move(finished.error()));

    // Asked after successful attempts as well, so a negative answer is the normal way out of the
    // loop and is not recorded as an error.
    auto decision = strategy->retry_decision(ctx, components, bag);
    if (!decision) {
      halt(ctx, OrchestratorError::other(std::move(decision.error())));
      co_return;
    }
    if (!decision->is_attempt()) {
      OVX_DEBUG("a retry is either unnecessary or not possible, exiting attempt loop");
      // Stored above when long polling is on. With no sleep implementation this wait is skipped
      // silently, unlike the retry delays, which fail the operation in that case.
      if (const auto* backoff = bag.load<retries::LongPollingBackoff>()) {
        std::optional<Duration> wait = backoff->take();
        if (wait && sleep_impl) {
          OVX_DEBUG("backing off " + diagnostic_text(*wait) + " before returning (no retry quota available)");
          co_await sleep_impl->sleep(*wait);
        }
      }
      co_return;
    }
    if (auto delay = decision->delay()) {
      if (!sleep_impl) {
        halt(ctx, other("the retry strategy requested a delay before sending the retry request, but no 'async sleep' implementation "
                        "was set"));
        co_return;
      }
      // The sleep is only created here; the next round awaits it after its rewind. The duration is
      // kept beside it for the log line alone.
      pending_delay.emplace(sleep_impl->sleep(*delay));
      pending_duration = *delay;
    }
  }
}

Task<std::expected<void, OrchestratorError>> operation_body(InterceptorContext& ctx, ConfigBag& bag,
                                                            const RuntimeComponents& components, StopPoint stop_point) {
  // The context can already be failed at this point, since `merge_components` records a failing
  // `read_before_execution` hook and goes on. Nothing is then serialised or sent, but the
  // completion hooks still run.
  if (!ctx.is_failed()) {
    log::Span span = debug_span("try_op");
    co_await try_op(ctx, bag, components, stop_point);
  }
  log::Span span = debug_span("finally_op");
  run_closing_hook(hooks::run_modify_before_completion_interceptors(components.interceptors(), ctx, components, bag), ctx);
  run_closing_hook(hooks::run_read_after_execution_interceptors(components.interceptors(), ctx, components, bag), ctx);
  co_return std::expected<void, OrchestratorError>();
}

// The operation's components: built for it, or, when every plugin's components are fixed, those
// kept with the client's plugin list.
class OperationComponents {
 public:
  explicit OperationComponents(RuntimeComponents built) : m_built(std::move(built)) {}
  explicit OperationComponents(std::shared_ptr<const RuntimePlugins::FixedComponents> fixed) : m_fixed(std::move(fixed)) {}
  // Exactly one member is set, depending on the constructor used. The fixed form needs `built` to
  // hold a value, which `merge_components` checks before constructing it.
  [[nodiscard]] const RuntimeComponents& get() const { return m_built ? *m_built : *m_fixed->built; }

 private:
  std::optional<RuntimeComponents> m_built;
  // Shared ownership keeps the fixed components alive for as long as the operation uses references
  // into them.
  std::shared_ptr<const RuntimePlugins::FixedComponents> m_fixed;
};

// Each plugin's layer goes onto the bag and each list's `read_before_execution` hooks run, client
// then operation, whichever way the components are made.
std::expected<OperationComponents, BoxError> merge_components(InterceptorContext& ctx, ConfigBag& bag, const RuntimePlugins& plugins) {
  if (auto fixed = plugins.fixed_components()) {
    // The client hooks run before the operation's layers are pushed, so they see a bag with only
    // the client's configuration. Pushing both at once would change what those hooks can read.
    plugins.push_client_layers(bag);
    if (auto r = hooks::run_read_before_execution_interceptors(fixed->client.interceptors(), false, ctx, bag); !r)
      go_on(ctx, OrchestratorError::interceptor(std::move(r.error())));
    plugins.push_operation_layers(bag);
    if (auto r = hooks::run_read_before_execution_interceptors(fixed->operation.interceptors(), true, ctx, bag); !r)
      go_on(ctx, OrchestratorError::interceptor(std::move(r.error())));
    // A stored build failure is reported only after both hook lists ran, the same order as in the
    // path below, where building also comes last. The error is passed without a move, since the
    // fixed components are shared.
    if (!fixed->built) return std::unexpected(ovx_fernix_types::box_error(fixed->built.error()));
    return OperationComponents(std::move(fixed));
  }
  auto client = plugins.apply_client_configuration(bag);
  if (!client) return std::unexpected(std::move(client.error()));
  if (auto r = hooks::run_read_before_execution_interceptors(client->interceptors(), false, ctx, bag); !r)
    go_on(ctx, OrchestratorError::interceptor(std::move(r.error())));
  auto operation = plugins.apply_operation_configuration(bag);
  if (!operation) return std::unexpected(std::move(operation.error()));
  if (auto r = hooks::run_read_before_execution_interceptors(operation->interceptors(), true, ctx, bag); !r)
    go_on(ctx, OrchestratorError::interceptor(std::move(r.error())));
  // The two sets are joined only after each list's hooks ran from its own set, and before the
  // build, which needs the combined set.
  client->merge_from(*operation);
  auto components = std::move(*client).build();
  if (!components) return std::unexpected(ovx_fernix_types::box_error(std::move(components.error())));
  return OperationComponents(std::move(*components));
}

std::expected<OperationComponents, BoxError> apply_configuration(InterceptorContext& ctx, ConfigBag& bag, const RuntimePlugins& plugins) {
  log::Span span = debug_span("apply_configuration");
  auto components = merge_components(ctx, bag, plugins);
  if (!components) return std::unexpected(std::move(components.error()));

  TimeoutConfig timeouts = ovx_fernix_types::load_merged_timeout_config(bag);
  OVX_DEBUG("timeout settings for this operation: " + diagnostic_text(timeouts));
  // The merged settings go on the top layer, so a later `load` of this type gets the combined
  // value and not a single plugin's part of it. The retry settings are handled likewise.
  bag.top_layer_mut().put(std::move(timeouts));
  RetryConfig retry = ovx_fernix_types::load_merged_retry_config(bag);
  OVX_DEBUG("retry settings for this operation: " + diagnostic_text(retry));
  bag.top_layer_mut().put(std::move(retry));

  // Runs last so that the check sees the bag with the merged timeout and retry settings in it.
  if (auto checked = components->get().check_final_config(bag); !checked) return std::unexpected(std::move(checked.error()));
  return std::move(*components);
}

}  // namespace

void NoHttpClientError::display(std::string& out) const {
  out += "No HTTP client was available to send this request. Enable the default HTTPS client in the build, or configure "
         "an HTTP client (`http_client`) on the client.";
}

void log_response_body_redacted(const HttpResponse& response, const ConfigBag& bag) {
  constexpr std::string_view http_target = "ovx_fernix_runtime::client::orchestrator::http";
  bool show = true;
  if (bag.load<SensitiveOutput>() != nullptr) {
    const char* allowed = std::getenv("LOG_SENSITIVE_BODIES");
    // An unset variable counts as a no. "TRUE" shows the body, while "1" or "yes" leaves it
    // redacted.
    show = allowed != nullptr && strcasecmp(allowed, "true") == 0;
  }
  if (!log::enabled(log::Level::trace, http_target)) return;
  log::write(log::Level::trace, http_target, "read HTTP response body",
             {{"response", show ? diagnostic_text(response) : std::string("** REDACTED **. To print, set LOG_SENSITIVE_BODIES=true")}});
}

namespace {

// The whole operation as one task; `finish` makes the caller's answer from the context of an
// operation that did not fail. Both entry points return this task itself, so an operation costs
// one task frame, not one per entry point.
template <class R>
Task<std::expected<R, SdkError>> run_operation(Input input, const RuntimePlugins& runtime_plugins, StopPoint stop_point,
                                               std::expected<R, SdkError> (*finish)(InterceptorContext&&)) {
  ConfigBag bag;
  InterceptorContext ctx(std::move(input));
  auto components = apply_configuration(ctx, bag, runtime_plugins);
  // Returns before `operation_body` exists, so the completion hooks do not run when configuration
  // fails.
  if (!components) co_return std::unexpected(SdkError(SdkError::ConstructionFailure{std::move(components.error())}));
  const RuntimeComponents& made = components->get();
  trace_field("runtime_components", made);
  timeout::MaybeTimeoutConfig operation_timeout = timeout::maybe_timeout_config(made, bag, TimeoutKind::operation);
  trace_field("operation_timeout_config", operation_timeout);

  // The task holds references to `ctx`, `bag` and the components. It is declared after them, so it
  // is destroyed before them.
  auto body = timeout::maybe_timeout<void>(operation_body(ctx, bag, made, stop_point), std::move(operation_timeout));
  auto finished = co_await std::move(body);
  // `operation_body` returns only success, so a failure here means the operation timeout. It is
  // reported ahead of whatever an attempt had recorded in the context.
  if (!finished) co_return std::unexpected(SdkError(SdkError::TimeoutError{finished.error().boxed()}));
  if (ctx.is_failed()) {
    // Finalising a failed context must give its error; an output here would mean that the context
    // contradicts itself.
    auto converted = std::move(ctx).finalize();
    if (converted) ovx::base::fatal("it is failed");
    co_return std::unexpected(std::move(converted.error()));
  }
  co_return finish(std::move(ctx));
}

std::expected<InterceptorContext, SdkError> keep_context(InterceptorContext&& ctx) { return std::move(ctx); }
std::expected<Output, SdkError> take_output(InterceptorContext&& ctx) { return std::move(ctx).finalize(); }

}  // namespace

Task<std::expected<InterceptorContext, SdkError>> invoke_with_stop_point(std::string_view, std::string_view, Input input,
                                                                         const RuntimePlugins& runtime_plugins, StopPoint stop_point) {
  // Not a coroutine: it forwards the task without a frame of its own. The service and operation
  // names are not used.
  return run_operation<InterceptorContext>(std::move(input), runtime_plugins, stop_point, keep_context);
}

Task<std::expected<Output, SdkError>> invoke(std::string_view, std::string_view, Input input, const RuntimePlugins& runtime_plugins) {
  return run_operation<Output>(std::move(input), runtime_plugins, StopPoint::none, take_output);
}

}  // namespace ovx_fernix_runtime::client::orchestrator
