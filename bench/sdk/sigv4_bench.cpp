// Request signing speed: a typical service call (POST of a small JSON body with five headers and a
// session token) signed end to end, from the request view to the signing instructions, and the
// parts that dominate it (the canonical request and the four-HMAC key chain, the latter beside
// nettle's HMAC-SHA256 chain on the same core), and the same call through the "sigv4" auth
// scheme's signer on an SDK request (configuration from the bag, clock, signature written into the
// request). Goal: under 3 us per signature, the key chain at least as fast as nettle's. After the
// table it prints the SHA-256 kernel the library dispatched to and the two figures beside their
// goals (the CPU's model is in the report's context). Run it pinned:
// `taskset -c 5 ovx_sdk_bench --benchmark_filter='BM_Sign|BM_Canonical'`.
#include <benchmark/benchmark.h>
#include <nettle/hmac.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "crypto/core/sha/internal.h"

#include "sdk/ovx_credential_types/credentials.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"
#include "sdk/ovx_runtime/auth/sigv4.hpp"
#include "sdk/ovx_types/types.hpp"
#include "sdk/ovx_sigv4/http_request.hpp"
#include "sdk/ovx_sigv4/sign.hpp"
#include "../bench_main.hpp"

namespace {

namespace hr = ovx_sigv4::http_request;

// Five runs each, summarised by their fastest: on a shared machine the least disturbed run is the
// closest to what the code costs, and ours and nettle's are compared alike.
void repeated(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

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
BENCHMARK(BM_SignRequest)->Apply(repeated);

void BM_CanonicalRequest(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto cr = hr::canonical_request(f.request, f.params);
    benchmark::DoNotOptimize(cr);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CanonicalRequest)->Apply(repeated);

constexpr std::string_view secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

void BM_SigningKey(benchmark::State& state) {
  ovx::base::SystemTime t = ovx::base::SystemTime::from_unix(1773480413);
  for (auto _ : state) {
    auto key = ovx_sigv4::sigv4_signing_key(secret, t, "us-east-1", "quarn");
    benchmark::DoNotOptimize(key);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SigningKey)->Apply(repeated);

// The same chain with nettle's HMAC-SHA256: "OVX4" + secret, then date, region, name and
// "ovx4_request", each output keying the next step, and the date formatted per call as ours is.
void BM_SigningKeyNettle(benchmark::State& state) {
  ovx::base::SystemTime t = ovx::base::SystemTime::from_unix(1773480413);
  for (auto _ : state) {
    std::string first = "OVX4";
    first += secret;
    const std::string date = ovx_sigv4::format_date(t);
    uint8_t key[SHA256_DIGEST_SIZE];
    hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, first.size(), reinterpret_cast<const uint8_t*>(first.data()));
    hmac_sha256_update(&ctx, date.size(), reinterpret_cast<const uint8_t*>(date.data()));
    hmac_sha256_digest(&ctx, sizeof key, key);
    for (std::string_view part : {std::string_view("us-east-1"), std::string_view("quarn"), std::string_view("ovx4_request")}) {
      hmac_sha256_set_key(&ctx, sizeof key, key);
      hmac_sha256_update(&ctx, part.size(), reinterpret_cast<const uint8_t*>(part.data()));
      hmac_sha256_digest(&ctx, sizeof key, key);
    }
    benchmark::DoNotOptimize(key);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SigningKeyNettle)->Apply(repeated);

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
BENCHMARK(BM_SignerOnRequest)->Apply(repeated);

// Each run's CPU time per iteration, for the summary after the table.
std::map<std::string, double> sigv4_last_ns, sigv4_min_ns;

void keep_sigv4_times(const ovx_bench::Section::Runs& runs) {
  for (const auto& run : runs) {
    const std::string& name = run.run_name.function_name;
    if (run.run_type == benchmark::BenchmarkReporter::Run::RT_Iteration) sigv4_last_ns[name] = run.GetAdjustedCPUTime();
    if (run.aggregate_name == "min") sigv4_min_ns[name] = run.GetAdjustedCPUTime();
  }
}

// The fastest repetition, or the one run when repetitions were turned off.
double sigv4_ns(const std::string& name) {
  if (auto it = sigv4_min_ns.find(name); it != sigv4_min_ns.end()) return it->second;
  auto it = sigv4_last_ns.find(name);
  return it == sigv4_last_ns.end() ? 0 : it->second;
}

// The SHA-256 kernel the library's dispatcher takes on this machine, in its dispatch order.
const char* sha256_path() {
  namespace lc = OVX_LC_NAMESPACE;
  for (const lc::Kernel* k : {&lc::kSha256Hw, &lc::kSha256Avx, &lc::kSha256Ssse3})
    if (lc::usable(*k)) return k->name;
  return "sha256_nohw (portable)";
}

void print_sigv4_summary() {
  bool ran = false;
  for (const char* name : {"BM_SignRequest", "BM_CanonicalRequest", "BM_SigningKey", "BM_SigningKeyNettle", "BM_SignerOnRequest"})
    ran = ran || sigv4_ns(name) > 0;
  if (!ran) return;
  const double sign = sigv4_ns("BM_SignRequest"), ours = sigv4_ns("BM_SigningKey"), nettle = sigv4_ns("BM_SigningKeyNettle");
  std::printf("\nsha256 dispatch path: %s\nfastest of the repetitions, CPU time:\n", sha256_path());
  if (sign > 0) std::printf("signature: %.2f us (goal: under 3 us)\n", sign / 1000);
  if (ours > 0 && nettle > 0)
    std::printf("key chain: %.0f ns, nettle %.0f ns, speed ratio ours/nettle %.2f (goal: at least 1.00)\n", ours, nettle,
                nettle / ours);
}

const ovx_bench::Section sigv4_section{nullptr, keep_sigv4_times, print_sigv4_summary};

}  // namespace
