// Request signing speed: a typical service call (POST of a small JSON body with five headers and a
// session token) signed end to end, from the request view to the signing instructions, and the
// parts that dominate it (the canonical request and the five-HMAC key chain), and the same call
// through the "sigv4" auth scheme's signer on an SDK request (configuration from the bag, clock,
// signature written into the request). Goal: under 5 us per signature. Signatures per second are
// in the items_per_second column.
#include <benchmark/benchmark.h>

#include "sdk/ovx_credential_types/credentials.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"
#include "sdk/ovx_runtime/auth/sigv4.hpp"
#include "sdk/ovx_types/types.hpp"
#include "sdk/ovx_sigv4/http_request.hpp"
#include "sdk/ovx_sigv4/sign.hpp"

namespace {

namespace hr = ovx_sigv4::http_request;

struct Fixture {
  ovx_fernix_runtime_api::client::identity::Identity identity = ovx_credential_types::identity_from_credentials(
      ovx_credential_types::Credentials("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                        std::string(400, 'T'), std::nullopt, "bench"));
  std::string body = R"({"RoleQrn":"qrn:ovx:iam::123456789012:role/render","RoleSessionName":"session","DurationSeconds":3600})";
  hr::SignableRequest request = hr::SignableRequest::create(
                                    "POST", "https://quarn.us-east-1.example.com/?Action=AssumeRole&Version=2026-01-12",
                                    {{"content-type", "application/x-amz-json-1.1"},
                                     {"x-vqz-target", "Quarn.AssumeRole"},
                                     {"user-agent", "ovx-sdk-cpp/1.0 os/linux"},
                                     {"x-vqz-user-agent", "ovx-sdk-cpp/1.0 ua/2.1 api/quarn#1.0"},
                                     {"content-length", "108"}},
                                    hr::Bytes{std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size())})
                                    .value();
  hr::SigningParams params = hr::SigningParamsBuilder()
                                 .identity(identity)
                                 .region("us-east-1")
                                 .name("quarn")
                                 .time(ovx::base::SystemTime::from_unix(1773480413))
                                 .settings(hr::default_signing_settings())
                                 .build()
                                 .value();
};

void BM_SignRequest(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto out = hr::http_request_sign(f.request, f.params);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignRequest);

void BM_CanonicalRequest(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto cr = hr::canonical_request(f.request, f.params);
    benchmark::DoNotOptimize(cr);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CanonicalRequest);

void BM_SigningKey(benchmark::State& state) {
  ovx::base::SystemTime t = ovx::base::SystemTime::from_unix(1773480413);
  for (auto _ : state) {
    auto key = ovx_sigv4::sigv4_signing_key("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", t, "us-east-1", "quarn");
    benchmark::DoNotOptimize(key);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SigningKey);

// The request is rebuilt from the checkpoint each time, as every attempt does.
void BM_SignerOnRequest(benchmark::State& state) {
  Fixture f;
  auto builder = ovx_fernix_runtime_api::testing::complete_builder("bench");
  builder.set_time_source(ovx_fernix_async::time::SharedTimeSource::make(
      ovx_fernix_async::time::StaticTimeSource(ovx::base::SystemTime::from_unix(1773480413))));
  auto rc = std::move(builder).build().value();
  ovx_fernix_types::ConfigBag bag;
  ovx_fernix_types::Layer client("client");
  client.put(ovx_types::SigningName{"quarn"}).put(ovx_types::SigningRegion{"us-east-1"});
  client.put(ovx_runtime::auth::sigv4::SigV4OperationSigningConfig{});
  bag.push_layer(std::move(client));
  ovx_fernix_runtime_api::http::HttpRequest checkpoint(ovx_fernix_types::SdkBody::from_string(f.body));
  checkpoint.set_method(ovx_fernix_runtime_api::http::Method::from_text("POST").value());
  (void)checkpoint.set_uri("https://quarn.us-east-1.example.com/?Action=AssumeRole&Version=2026-01-12");
  for (auto [name, value] : f.request.headers) (void)checkpoint.headers_mut().append(std::string(name), value);
  ovx_runtime::auth::sigv4::SigV4Signer signer;
  for (auto _ : state) {
    auto request = *checkpoint.try_clone();
    auto r = signer.sign_request(request, f.identity, {}, rc, bag);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignerOnRequest);

}  // namespace

BENCHMARK_MAIN();
