/*
 * Drives an interceptor context through its phases by hand and checks what comes out: which
 * service error `finalize` picks for a stored error, what a rewind restores, and which reads
 * abort. The finalize tests store an output or error first, because `finalize` aborts without one,
 * and then consume the context by move. The rewind tests set a request, save a checkpoint, rewind
 * once, change the request and rewind again. The remaining tests pin exact display and diagnostic
 * texts, and how a shared interceptor handle weighs its hook mask, its permanence and the config
 * bag.
 */
#include "sdk/ovx_fernix_runtime_api/client/interceptors/context.hpp"

#include <gtest/gtest.h>

#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_runtime_api/client/auth.hpp"
#include "sdk/ovx_fernix_runtime_api/client/interceptors.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"

namespace ovx_fernix_runtime_api::testing {
namespace {

using namespace interceptors::context;
using orchestrator::ConnectionStatus;
using orchestrator::ConnectorError;
using orchestrator::InterceptorError;
using orchestrator::InterceptorErrorKind;
using orchestrator::ServiceCallError;
using ovx_fernix_types::box_error;
using ovx_fernix_types::diagnostic_text;
using ovx_fernix_types::message_error;
namespace log = ovx::base::log;

// Stands for an error the service itself defines. Its display text and its diagnostic text differ,
// so an expected string shows which of the two was used.
struct ModeledError final : ovx_fernix_types::StdError {
  void display(std::string& out) const override { out += "modeled"; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("ModeledError"); }
};

// Jumps straight to `phase` without entering the earlier ones, so the context holds an input but
// no request. The optional response is a 500 with an empty body; its presence is what the finalize
// cases vary.
InterceptorContext context_in(Phase phase, bool with_response) {
  InterceptorContext ctx(ovx_fernix_types::erase_value(1));
  ctx.set_phase(phase);
  if (with_response) ctx.set_response(http::HttpResponse(*http::StatusCode::try_from(500), http::SdkBody::empty()));
  return ctx;
}

// Flattens a result into one string so that a table row can state it. The parts come in a fixed
// order: the error's display text, the connector error's text for a dispatch failure, then "raw"
// when the response was kept, as in "dispatch failure / io error" or "response error / raw".
std::string describe(const FinalizeResult& r) {
  if (r) return "output";
  std::string out;
  r.error().display(out);
  if (const auto* d = r.error().as<ServiceCallError<Error>::DispatchFailure>()) out += " / " + d->source.to_string();
  if (r.error().raw_response()) out += " / raw";
  return out;
}

// The same stored error ends up as a different service error depending on phase and response. A
// plain `other` error gives a construction failure in serialization, a dispatch failure in
// transmit without a response, and a response error in transmit with one.
TEST(Finalize, ConvertsByKindAndPhase) {
  // The three hook cases share this one error, whose kind names a late hook. They still expect
  // three different results, so the context's phase and response decide and not the kind inside
  // the error.
  auto interceptor_error = [] { return InterceptorError(InterceptorErrorKind::read_after_deserialization, "I", message_error("x")); };
  struct Case {
    const char* name;
    Phase phase;
    bool response;
    // A factory rather than a value, so each error is built at the moment it is moved into the
    // context.
    std::function<OrchestratorError()> error;
    const char* expected;
  };
  // A bare text error in transmit comes out as a connector error of kind `other`, while a
  // connector error boxed inside `other` keeps its own kind and shows as "user error". The rows
  // with a response expect "raw" at the end, since the response has to travel with the error.
  Case cases[] = {
      {"serializer error", Phase::serialization, false, [] { return OrchestratorError::other(message_error("bad input")); },
       "failed to construct request"},
      {"timeout", Phase::transmit, false, [] { return OrchestratorError::timeout(message_error("late")); }, "request has timed out"},
      {"connector io", Phase::transmit, false,
       [] { return OrchestratorError::connector(ConnectorError::io(message_error("reset"), ConnectionStatus::never_connected())); },
       "dispatch failure / io error"},
      {"text error in transmit", Phase::transmit, false, [] { return OrchestratorError::other(message_error("no client")); },
       "dispatch failure / other"},
      {"connector error as other", Phase::before_transmit, false,
       [] { return OrchestratorError::other(box_error(ConnectorError::user(message_error("bad")))); }, "dispatch failure / user error"},
      {"other with response in transmit", Phase::transmit, true, [] { return OrchestratorError::other(message_error("x")); },
       "response error / raw"},
      {"hook before serialization", Phase::before_serialization, false,
       [&] { return OrchestratorError::interceptor(interceptor_error()); }, "failed to construct request"},
      {"hook in transmit without response", Phase::transmit, false,
       [&] { return OrchestratorError::interceptor(interceptor_error()); }, "dispatch failure / other"},
      {"hook after deserialization", Phase::after_deserialization, true,
       [&] { return OrchestratorError::interceptor(interceptor_error()); }, "response error / raw"},
      {"unreadable body", Phase::deserialization, true, [] { return OrchestratorError::response(message_error("eof")); },
       "response error / raw"},
      {"modeled error", Phase::deserialization, true,
       [] { return OrchestratorError::operation(ovx_fernix_types::TypeErasedError(ModeledError{})); }, "service error / raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InterceptorContext ctx = context_in(c.phase, c.response);
    ctx.set_output_or_error(std::unexpected(c.error()));
    // `finalize` is called on an rvalue: it uses up the context, so each case needs a new one.
    EXPECT_EQ(describe(std::move(ctx).finalize()), c.expected);
  }
}

// Goes behind the texts of the table above: the cause stays reachable, a connector error stays
// itself, a modeled error can be taken out with its type, and a context without the needed parts
// aborts.
TEST(Finalize, KeepsTheCauseAndTheConnectorError) {
  InterceptorContext ctx = context_in(Phase::serialization, false);
  ctx.set_output_or_error(std::unexpected(OrchestratorError::other(message_error("bad input"))));
  auto r = std::move(ctx).finalize();
  ASSERT_FALSE(r);
  // Stops the test here on null, because the next check dereferences the source.
  ASSERT_NE(r.error().source(), nullptr);
  EXPECT_EQ(r.error().source()->to_string(), "bad input");
  EXPECT_EQ(diagnostic_text(r.error()), "ConstructionFailure(ConstructionFailure { source: \"bad input\" })");

  // The connector error is held by a shared pointer to const and handed over as an `other` error,
  // so finalizing has to recognise the type inside the box to find it.
  auto original = std::make_shared<const ConnectorError>(ConnectorError::io(message_error("reset"), ConnectionStatus::never_connected()));
  InterceptorContext t = context_in(Phase::transmit, false);
  t.set_output_or_error(std::unexpected(OrchestratorError::other(original)));
  auto d = std::move(t).finalize();
  const auto* dispatch = d.error().as<ServiceCallError<Error>::DispatchFailure>();
  ASSERT_NE(dispatch, nullptr);
  EXPECT_TRUE(dispatch->source.is_io());  // passed on, not wrapped in a second connector error
  // The connection status must survive as well; an error newly wrapped around the original would
  // not carry it over by itself.
  EXPECT_TRUE(dispatch->source.connection().is_never_connected());

  // A response is set because finalizing an error in the deserialization phase without one aborts,
  // as the last check of this test shows.
  InterceptorContext m = context_in(Phase::deserialization, true);
  m.set_output_or_error(std::unexpected(OrchestratorError::operation(ovx_fernix_types::TypeErasedError(ModeledError{}))));
  auto s = std::move(m).finalize();
  // Turns the type-erased service error into a typed one. The downcast result is dereferenced
  // unchecked, which holds because a `ModeledError` was stored a few lines above.
  auto typed = std::move(s.error()).map_service_error<ModeledError>([](Error e) { return *e.downcast_ref<ModeledError>(); });
  ASSERT_NE(typed.as<ServiceCallError<ModeledError>::ServiceError>(), nullptr);
  EXPECT_EQ(typed.to_string(), "service error");
  // The display text says only "service error"; the modeled error's own text is reached through
  // the source. Taking the source consumes `typed`, so this check has to be the last one on it.
  EXPECT_EQ(std::move(typed).into_source()->to_string(), "modeled");

  // A stored output is handed back as it is, with no phase, request or response set on the
  // context.
  InterceptorContext ok(ovx_fernix_types::erase_value(1));
  ok.set_output_or_error(OutputOrError(ovx_fernix_types::erase_value(std::string("out"))));
  auto out = std::move(ok).finalize();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out->downcast_ref<std::string>(), "out");
  // The statement runs in a child process, so the abort ends that process and the test goes on.
  EXPECT_DEATH((void)InterceptorContext(ovx_fernix_types::erase_value(1)).finalize(),
               "output_or_error must always be set before finalize is called.");
  EXPECT_DEATH(
      {
        InterceptorContext c = context_in(Phase::deserialization, false);
        c.set_output_or_error(std::unexpected(OrchestratorError::response(message_error("x"))));
        (void)std::move(c).finalize();
      },
      "phase has a response");
}

// Follows one context through several attempts and then shows the case where the request cannot be
// copied.
TEST(InterceptorContext, RetriesStartFromTheCheckpoint) {
  InterceptorContext ctx(ovx_fernix_types::erase_value(1));
  http::HttpRequest request(http::SdkBody::from_string("body"));
  ASSERT_TRUE(request.headers_mut().insert(std::string("x-base"), "1"));
  ctx.set_request(std::move(request));
  ctx.save_checkpoint();
  // The first rewind comes before the first attempt, when there is nothing to undo.
  EXPECT_EQ(ctx.rewind(), RewindResult::unnecessary);
  // Three rounds, because restoring the checkpoint must not use it up: the second and third
  // rewinds need it again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // An attempt signs and sends: headers are added, a response arrives.
    ASSERT_TRUE(ctx.request_mut()->headers_mut().append(std::string("x-signature"), "sig"));
    ctx.request_mut()->add_extension(std::string("capture"));
    ctx.set_response(http::HttpResponse(*http::StatusCode::try_from(503), http::SdkBody::empty()));
    EXPECT_EQ(ctx.rewind(), RewindResult::occurred);
    // Only `x-base` is left. The signature is appended and not inserted, so without a working
    // rewind the count would grow to 2, 3 and 4 over the three rounds.
    EXPECT_EQ(ctx.request()->headers().len(), 1u);  // headers never pile up
    EXPECT_EQ(ctx.request()->extensions().len(), 0u);
    // The response belongs to the failed attempt, so a rewind drops it too.
    EXPECT_EQ(ctx.response(), nullptr);
    EXPECT_EQ(ctx.request()->body().bytes()->view(), "body");
  }

  // A checkpoint that cannot be taken is not returned as an error by `save_checkpoint`; the trace
  // record is what shows it, hence a sink open down to trace.
  auto sink = std::make_shared<log::CaptureSink>(log::Level::trace);
  log::ScopedSink scoped(sink);
  InterceptorContext streaming(ovx_fernix_types::erase_value(1));
  // A body made from another body object cannot be cloned, even when the inner one is empty.
  streaming.set_request(http::HttpRequest(http::SdkBody::from_body(std::make_unique<http::SdkBody>(http::SdkBody::empty()))));
  streaming.save_checkpoint();
  EXPECT_TRUE(sink->contains(log::Level::trace, "ovx_fernix_runtime_api::client::interceptors::context",
                             "failed to save request checkpoint: request body could not be cloned"));
  EXPECT_EQ(streaming.rewind(), RewindResult::unnecessary);
  // Nothing touched the request since the rewind just before, yet the answer changes: the first
  // attempt needs no copy, and a second one cannot be made without it.
  EXPECT_EQ(streaming.rewind(), RewindResult::impossible);
}

// The copy taken on entering "before transmit" serves as the retry checkpoint only while nothing
// has changed the request since: a hook before the retry loop that changes it (through the mutable
// view, or by replacing it) is seen by every retry.
TEST(InterceptorContext, TheCheckpointFollowsChangesBeforeTheRetryLoop) {
  // With `none` a retry sees `x-base` and "body"; with `header` it sees `x-hook` as well; with
  // `replaced` it sees neither header and the body "other".
  enum class Change { none, header, replaced };
  for (Change change : {Change::none, Change::header, Change::replaced}) {
    SCOPED_TRACE(static_cast<int>(change));
    InterceptorContext ctx(ovx_fernix_types::erase_value(1));
    http::HttpRequest request(http::SdkBody::from_string("body"));
    ASSERT_TRUE(request.headers_mut().insert(std::string("x-base"), "1"));
    ctx.set_request(std::move(request));
    // The early copy is taken here, so the request has to be set before this call.
    ctx.enter_before_transmit_phase();
    if (change == Change::header) {
      // The view lives only in this block and is gone before the context is used directly again.
      BeforeTransmitMutView view(ctx);
      ASSERT_TRUE(view.request_mut().headers_mut().insert(std::string("x-hook"), "2"));
    } else if (change == Change::replaced) {
      ctx.set_request(http::HttpRequest(http::SdkBody::from_string("other")));
    }
    ctx.save_checkpoint();
    EXPECT_EQ(ctx.rewind(), RewindResult::unnecessary);
    // Stands for signing, which happens after the checkpoint and so must not reach the retry in
    // any of the three cases.
    ASSERT_TRUE(ctx.request_mut()->headers_mut().append(std::string("x-signature"), "sig"));
    EXPECT_EQ(ctx.rewind(), RewindResult::occurred);
    // Bound after the rewind, because a rewind puts the saved request in place of the one that was
    // sent.
    const http::HttpRequest& retried = *ctx.request();
    EXPECT_EQ(retried.headers().get("x-signature"), std::nullopt);
    EXPECT_EQ(retried.headers().get("x-hook").has_value(), change == Change::header);
    EXPECT_EQ(retried.headers().get("x-base").has_value(), change != Change::replaced);
    EXPECT_EQ(retried.body().bytes()->view(), change == Change::replaced ? "other" : "body");
  }
}

// The phase views treat a missing part as a programming error and abort with the accessor's name,
// while the finalizer view has to cope with calls that stopped early and returns null.
TEST(InterceptorContext, ViewsStopOnAMissingPart) {
  InterceptorContext ctx(ovx_fernix_types::erase_value(1));
  (void)ctx.take_input();
  // The context was built with an input, so it had to be taken out first for this accessor to
  // fail.
  EXPECT_DEATH((void)BeforeSerializationView(ctx).input(), "`input` wasn't set in the underlying interceptor context. This is a bug.");
  EXPECT_DEATH((void)BeforeTransmitView(ctx).request(), "`request` wasn't set in the underlying interceptor context. This is a bug.");
  EXPECT_DEATH((void)BeforeTransmitMutView(ctx).request_mut(), "`request_mut` wasn't set");
  EXPECT_DEATH((void)BeforeDeserializationView(ctx).response(), "`response` wasn't set");
  EXPECT_DEATH((void)BeforeDeserializationMutView(ctx).response_mut(), "`response_mut` wasn't set");
  FinalizerView finalizer(ctx);  // a call that failed before serialisation finished
  EXPECT_EQ(finalizer.request(), nullptr);
  EXPECT_EQ(finalizer.response(), nullptr);
  EXPECT_EQ(finalizer.input(), nullptr);
}

TEST(ContextTexts, OutputErrorAndBodyLoading) {
  OutputOrError ok(ovx_fernix_types::erase_value(7));
  std::string text;
  ovx_fernix_types::StringSink sink(text);
  DiagnosticWriter w(sink, false);
  ASSERT_TRUE(write_output_or_error(w, ok));
  EXPECT_EQ(text, "Ok(Output(TypeErasedBox[!Clone]:7))");
  OutputOrError failed(std::unexpected(OrchestratorError::other(message_error("boom"))));
  // The sink writes into `text` and the writer is used again, so the first result is cleared away
  // before the second one is written.
  text.clear();
  ASSERT_TRUE(write_output_or_error(w, failed));
  EXPECT_EQ(text, "Err(OrchestratorError { kind: Other { source: \"boom\" } })");
  EXPECT_EQ(diagnostic_text(RequestBodyLoading::not_needed()), "NotNeeded");
  EXPECT_EQ(diagnostic_text(RequestBodyLoading::requested()), "Requested");
  // A loaded body may hold secrets such as this "pw=1", so only its length, 4, is shown.
  EXPECT_EQ(diagnostic_text(RequestBodyLoading::loaded(ovx_fernix_types::Bytes(std::string("pw=1")))),
            "Loaded(** redacted (length=4) **)");
}

TEST(Errors, DisplayAndDiagnosticTexts) {
  InterceptorError named(InterceptorErrorKind::read_after_attempt, "MetricsInterceptor", message_error("cause"));
  // The display text names the interceptor and the hook but leaves out the cause, which is read
  // through `source()`.
  EXPECT_EQ(named.to_string(), "MetricsInterceptor read_after_attempt interceptor encountered an error");
  EXPECT_EQ(named.source()->to_string(), "cause");
  EXPECT_EQ(InterceptorError(InterceptorErrorKind::read_before_attempt, "", nullptr).to_string(),
            " read_Before_attempt interceptor encountered an error");
  // This kind has a sentence of its own, in which the interceptor's name does not appear.
  EXPECT_EQ(InterceptorError(InterceptorErrorKind::invalid_request_access, "Named", nullptr).to_string(),
            "tried to access the request before request serialization");
  EXPECT_EQ(diagnostic_text(named),
            "InterceptorError { kind: ReadAfterAttempt, interceptor_name: Some(\"MetricsInterceptor\"), source: \"cause\" }");
  ConnectorError other = ConnectorError::other(message_error("x"), retries::ErrorKind::throttling_error);
  EXPECT_EQ(other.to_string(), "other");
  // The retry kind does not show in the display text; a caller gets it from `as_other()`.
  EXPECT_EQ(other.as_other(), retries::ErrorKind::throttling_error);
  EXPECT_EQ(diagnostic_text(other),
            "ConnectorError { kind: Other(Some(ThrottlingError)), source: \"x\", connection: Unknown }");
  EXPECT_EQ(ConnectorError::timeout(message_error("t"), ConnectionStatus::unknown()).to_string(), "timeout");
}

// Interceptors and their handle.

struct CountingInterceptor final : interceptors::Interceptor {
  // Shared with the test: the interceptor is moved into a handle, and the test still sees its
  // calls through its own pointer to the same journal.
  Journal log;
  // Reported as given by `overridden_hooks`, not worked out from the methods this type overrides.
  uint32_t mask;
  CountingInterceptor(Journal l, uint32_t m) : log(std::move(l)), mask(m) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("CountingInterceptor"); }
  std::string_view name() const override { return "Counting"; }
  // The one hook overridden here that leaves a trace; the others keep the behaviour of the base
  // class.
  interceptors::HookResult read_before_attempt(BeforeTransmitView&, const RuntimeComponents&, ConfigBag&) const override {
    log->push_back("read_before_attempt");
    return {};
  }
  uint32_t overridden_hooks() const override { return mask; }
};

TEST(SharedInterceptor, PermanenceEnableCheckAndNesting) {
  Journal log = journal();
  auto permanent = interceptors::SharedInterceptor::permanent(CountingInterceptor(log, 0x20));
  auto switchable = interceptors::SharedInterceptor::make(CountingInterceptor(log, 0x20));
  EXPECT_EQ(diagnostic_text(permanent), "SharedInterceptor { interceptor: CountingInterceptor, permanent: true }");
  EXPECT_EQ(diagnostic_text(switchable), "SharedInterceptor { interceptor: CountingInterceptor, permanent: false }");
  EXPECT_EQ(switchable.hook_mask(), 0x20u);

  ConfigBag bag;
  EXPECT_TRUE(switchable.enabled(bag));
  ovx_fernix_types::Layer off("off");
  // The flag says whether the interceptor is enabled, whatever the type's name suggests: `false`
  // switches it off and `true`, further down, switches it on again. The type argument ties the
  // entry to this interceptor type.
  off.put(interceptors::DisableInterceptor<CountingInterceptor>{false});
  bag.push_layer(std::move(off));
  EXPECT_FALSE(switchable.enabled(bag));
  EXPECT_EQ(switchable.if_enabled(bag), nullptr);
  // The same bag switches off the other handle, but a permanent one does not follow it.
  EXPECT_TRUE(permanent.enabled(bag));
  ovx_fernix_types::Layer on("on");
  on.put(interceptors::DisableInterceptor<CountingInterceptor>{true});
  // The layer pushed last wins, so `true` here overrides the `false` still lying below it.
  bag.push_layer(std::move(on));
  EXPECT_TRUE(switchable.enabled(bag));

  // A handle around a handle claims every hook and still reaches the innermost interceptor.
  auto outer = interceptors::SharedInterceptor::permanent(permanent);
  EXPECT_EQ(outer.hook_mask(), 0xFFFFFFFFu);
  EXPECT_EQ(outer.name(), "Counting");
  InterceptorContext ctx(ovx_fernix_types::erase_value(1));
  ctx.set_request(http::HttpRequest());
  BeforeTransmitView view(ctx);
  auto components = complete_builder("t").build();
  ASSERT_TRUE(outer.read_before_attempt(view, *components, bag));
  ASSERT_TRUE(outer.read_after_signing(view, *components, bag));
  // `read_after_signing` is within the outer handle's mask but not overridden by the interceptor,
  // so it succeeds and adds no entry.
  EXPECT_EQ(*log, std::vector<std::string>{"read_before_attempt"});
}

}  // namespace
}  // namespace ovx_fernix_runtime_api::testing
