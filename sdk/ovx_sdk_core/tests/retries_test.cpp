// The typed retry classifiers run after the HTTP-status one, in priority order, over attempts
// made by hand: which one has the last word, what the error code and the server's delay do, and
// where the clock-skew threshold lies.
#include "sdk/ovx_sdk_core/client/retries.hpp"

#include <gtest/gtest.h>

#include "sdk/ovx_fernix_runtime/client/retries/classifiers.hpp"
#include "sdk/ovx_runtime/interceptors.hpp"
#include "sdk/ovx_sdk_core/client/errors.hpp"

namespace {

namespace core = ovx_sdk_core::client;
using core::retries::ErrorKind;
using core::retries::RetryAction;
using ovx::base::Duration;

// The modelled error of the tests. Its code must stay equal to the "Flaky" that classify compares
// with, and its retry_kind is the kind expected for it in the first case.
struct FlakyTag {
  static constexpr std::string_view name = "FlakyException";
  static constexpr std::string_view display_text = "FlakyException";
  static constexpr std::string_view code = "Flaky";
  static constexpr core::errors::RetryErrorKind retry_kind = core::errors::RetryErrorKind::server_error;
};
struct TestErrorName {
  static constexpr std::string_view type_path = "test::TestError";
};
using TestError = core::errors::OperationError<TestErrorName, FlakyTag>;
// An error type with no modelled exceptions, distinct from TestError, so that the classifiers, all
// typed on TestError, can be given an error that isn't theirs.
struct OtherErrorName {
  static constexpr std::string_view type_path = "test::OtherError";
};
using OtherError = core::errors::OperationError<OtherErrorName>;

struct Attempt {
  // The defaults let a case row stop at the last value it needs; a row that sets the skew but no
  // delay has to write std::nullopt in between.
  Attempt(uint16_t s, std::optional<std::string> c, std::optional<std::string> after = {}, std::optional<int64_t> skew = {},
          bool other = false)
      : status(s), code(std::move(c)), retry_after(std::move(after)), skew_millis(skew), other_error_type(other) {}
  uint16_t status;
  std::optional<std::string> code;  // the operation error's code; none: the attempt succeeded
  std::optional<std::string> retry_after;
  // Signed: the cases use skews in both directions.
  std::optional<int64_t> skew_millis;
  bool other_error_type;
};

// Builds the context of one finished attempt (input, response, then output or error) and runs the
// five classifiers over it. Nothing is kept between calls, so cases can't affect each other.
RetryAction classify(const Attempt& a) {
  using ovx_fernix_runtime_api::client::orchestrator::OrchestratorError;
  ovx_fernix_runtime_api::client::interceptors::InterceptorContext ctx(ovx_fernix_types::erase_value(0));
  ovx_fernix_runtime_api::http::HttpResponse response(ovx_fernix_runtime_api::http::StatusCode::try_from(a.status).value(),
                                                     ovx_fernix_types::SdkBody::empty());
  // The header and the skew must be put on the response before it is moved into the context below.
  // The header stays text, so a case can hold a value that is no number, such as "soon".
  if (a.retry_after) (void)response.headers_mut().insert(std::string("x-vqz-retry-after"), *a.retry_after);
  if (a.skew_millis) response.extensions_mut().insert(ovx_runtime::service_clock_skew::ResponseClockSkew{*a.skew_millis});
  ctx.set_response(std::move(response));
  if (a.code) {
    auto meta = ovx_fernix_types::ErrorMetadata::builder().code(*a.code).build();
    // The error type is chosen first, then the modelled form. Only the exact code "Flaky" becomes
    // a modelled exception; others, "Flaky2" included, are unhandled errors that carry their code
    // in the metadata alone.
    ovx_fernix_types::TypeErasedError erased =
        a.other_error_type ? ovx_fernix_types::TypeErasedError(OtherError::unhandled_from_metadata(meta))
        : *a.code == "Flaky" ? ovx_fernix_types::TypeErasedError(TestError(core::errors::Exception<FlakyTag>{std::nullopt, meta}))
                             : ovx_fernix_types::TypeErasedError(TestError::unhandled_from_metadata(meta));
    ctx.set_output_or_error(std::unexpected(OrchestratorError::operation(std::move(erased))));
  } else {
    ctx.set_output_or_error(ovx_fernix_types::erase_value(1));
  }
  using ovx_fernix_runtime_api::client::retries::SharedRetryClassifier;
  // The order is part of what is tested: a later classifier with an opinion replaces an earlier
  // one's. With status 503 and code "Throttling" the status alone would give a transient error,
  // but the code classifier comes later and makes it a throttling error.
  std::vector<ovx_fernix_runtime_api::client::runtime_components::Tracked<SharedRetryClassifier>> run = {
      {"test", SharedRetryClassifier::make(ovx_fernix_runtime::client::retries::classifiers::HttpStatusCodeClassifier())},
      {"test", SharedRetryClassifier::make(core::retries::ServiceClockSkewClassifier<TestError>())},
      {"test", SharedRetryClassifier::make(core::retries::OvxErrorCodeClassifier<TestError>({"RequestTimeout", "RequestTimeoutException", "Flaky2"}))},
      {"test", SharedRetryClassifier::make(core::retries::ModeledAsRetryableClassifier<TestError>())},
      {"test", SharedRetryClassifier::make(core::retries::TransientErrorClassifier<TestError>())},
  };
  return ovx_fernix_runtime::client::retries::classifiers::run_classifiers_on_ctx(run, ctx);
}

// The delay is part of the compared action, so a case without one also asserts that no delay was
// set.
RetryAction retry(ErrorKind kind, std::optional<Duration> after = std::nullopt) { return RetryAction::retry_indicated({kind, after}); }

TEST(TypedRetryClassifiers, TheLastClassifierWithAnOpinionDecides) {
  struct Case {
    std::string name;
    Attempt attempt;
    RetryAction want;
  };
  // The skew rows pin the limit from both sides: 240000 ms gives no retry, 240001 does, and
  // -300000 does because the size counts, not the sign. Skew alone isn't enough: "Nope" with
  // 600000 ms gives no action, as the code must be a skew-related one too. An unreadable delay
  // drops only the delay, not the retry. Rows with status 400 keep the status classifier silent,
  // so that the code or the error type decides.
  const Case cases[] = {
      {"modelled_replaces_the_codes_delay", {400, "Flaky", "1500"}, retry(ErrorKind::server_error)},
      {"throttling_code_replaces_status", {503, "Throttling", "2000"}, retry(ErrorKind::throttling_error, Duration::millis(2000))},
      {"status_alone", {500, "NotACode"}, retry(ErrorKind::transient_error)},
      {"status_gets_the_servers_delay", {502, "NotACode", "3000"}, retry(ErrorKind::transient_error, Duration::millis(3000))},
      {"operation_transient_code", {400, "Flaky2"}, retry(ErrorKind::transient_error)},
      {"bad_delay_keeps_the_code", {400, "SlowDown", "soon"}, retry(ErrorKind::throttling_error)},
      {"code_case_matters", {400, "throttling"}, RetryAction::no_action_indicated()},
      {"skew_at_threshold", {403, "SignatureDoesNotMatch", std::nullopt, 240000}, RetryAction::no_action_indicated()},
      {"skew_past_threshold", {403, "SignatureDoesNotMatch", std::nullopt, 240001}, retry(ErrorKind::server_error)},
      {"negative_skew", {403, "AuthFailure", std::nullopt, -300000}, retry(ErrorKind::server_error)},
      {"skew_gets_the_servers_delay", {400, "RequestTimeTooSkewed", "500", 600000}, retry(ErrorKind::server_error, Duration::millis(500))},
      {"skew_without_skew_code", {400, "Nope", std::nullopt, 600000}, RetryAction::no_action_indicated()},
      {"other_error_type_ignored", {400, "Throttling", std::nullopt, std::nullopt, true}, RetryAction::no_action_indicated()},
      {"success", {200, std::nullopt, "1000"}, RetryAction::no_action_indicated()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second call is evaluated only on failure, to print the action; it builds a fresh context
    // and so gives the same result.
    EXPECT_EQ(classify(c.attempt), c.want) << classify(c.attempt).to_string();
  }
}

}  // namespace
