// Many threads resolve through one resolver with parameters that keep displacing each other, so
// the cache's entry is read and swapped concurrently; every answer must still be the rules' own.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "sdk/ovx_sdk_quarn/config/endpoint.hpp"
#include "sdk/ovx_sdk_quarn/endpoint_lib/partitions.hpp"

// Each worker sends the same resolver through the five parameter sets. The expected answers are
// worked out beforehand on one thread by calling the rules directly, so they owe nothing to the
// resolver's cache.
TEST(QuarnEndpointCacheTsan, ConcurrentResolutionsAgreeWithTheRules) {
  using namespace ovx_sdk_quarn::config::endpoint;
  const auto& table = ovx_sdk_quarn::endpoint_lib::load_partition_resolver();
  const std::vector<Params> params = {
      Params{ovx_sdk_core::ParamsForm::with_global_endpoint, "us-east-1", false, false, std::nullopt, false, {}, {}}, Params{ovx_sdk_core::ParamsForm::with_global_endpoint, "us-east-1", false, true, std::nullopt, false, {}, {}},
      Params{ovx_sdk_core::ParamsForm::with_global_endpoint, "eu-west-1", true, false, std::nullopt, false, {}, {}},  Params{ovx_sdk_core::ParamsForm::with_global_endpoint, "ap-east-1", false, false, std::nullopt, true, {}, {}},
      Params{ovx_sdk_core::ParamsForm::with_global_endpoint, std::nullopt, false, false, std::nullopt, false, {}, {}}};
  std::vector<std::string> want;
  for (const Params& p : params) {
    auto r = evaluate_rules(p, table);
    want.push_back(r ? std::string(r->url()) : r.error().to_string());
  }
  const DefaultResolver resolver;
  std::vector<std::thread> threads;
  // Workers only count mismatches; the single expectation runs after they have all finished.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        // The divisor makes threads advance at different speeds: thread 0 takes a new set on every
        // iteration, while thread 5 keeps one for six iterations, so repeats and displacements
        // overlap.
        const size_t k = static_cast<size_t>(t + i / (1 + t)) % params.size();
        auto r = resolver.resolve(params[k]);
        if ((r ? std::string(r->url()) : r.error().to_string()) != want[k]) ++mismatches;
      }
    });
  }
  // Joining first makes the count final and keeps the captured locals alive for the workers.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}
