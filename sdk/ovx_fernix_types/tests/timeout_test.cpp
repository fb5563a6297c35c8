/*
 * Checks how timeout and retry settings spread over several configuration layers merge into one
 * result. Newer layers win, and what they leave open may be filled from older ones, down to a
 * built-in fallback. An explicit unset differs from a missing entry: it stops the search and
 * brings the fallback in. Timeouts merge field by field, while a retry configuration is taken from
 * one layer and can borrow just its retry_spec from older ones.
 */
#include "sdk/ovx_fernix_types/timeout.hpp"

#include <gtest/gtest.h>

namespace ovx_fernix_types {
namespace {

using ovx::base::Duration;
using timeout::TimeoutConfig;
using timeout::TimeoutSetting;

TimeoutSetting s(int64_t seconds) { return TimeoutSetting::set(Duration::seconds(seconds)); }
// Unset leaves a field open for an older layer to fill, while disabled is a decision that an older
// layer cannot override.
const TimeoutSetting unset = TimeoutSetting::unset();
const TimeoutSetting off = TimeoutSetting::disabled();

// A bag whose frozen layers are given oldest first; nullopt stands for an explicit unset.
ConfigBag bag_of(std::vector<std::optional<TimeoutConfig>> layers) {
  ConfigBag bag;
  for (auto& l : layers) {
    Layer layer("l");
    // An empty optional still adds a layer, one that holds an unset. That is not the same as a
    // layer without an entry.
    if (l) {
      layer.put(*l);
    } else {
      layer.unset<TimeoutConfig>();
    }
    bag.push_layer(std::move(layer));
  }
  return bag;
}

TEST(MergedTimeoutConfig, Layering) {
  struct Case {
    std::string_view name;
    std::vector<std::optional<TimeoutConfig>> layers;
    TimeoutConfig want;
  };
  // The fields are connect, read, operation and attempt timeout, in that order. A newer layer with
  // just a read timeout of 9 over 1, 2, 3, 4 gives 1, 9, 3, 4. A newer config with every field
  // unset is taken as it stands and hides the older one. An explicit unset in any layer the merge
  // reaches gives the disabled config, even when a newer layer had set a read timeout.
  const Case cases[] = {
      {"no layer", {}, TimeoutConfig::disabled()},
      {"newer read timeout over older full", {TimeoutConfig{s(1), s(2), s(3), s(4)}, TimeoutConfig{unset, s(9), unset, unset}},
       TimeoutConfig{s(1), s(9), s(3), s(4)}},
      {"newer disabled stays", {TimeoutConfig{s(1), s(2), s(3), s(4)}, TimeoutConfig{off, s(9), unset, unset}},
       TimeoutConfig{off, s(9), s(3), s(4)}},
      {"all unset hides older", {TimeoutConfig{s(1), s(2), s(3), s(4)}, TimeoutConfig{}}, TimeoutConfig{}},
      {"newest unset disables", {TimeoutConfig{s(1), s(2), s(3), s(4)}, std::nullopt}, TimeoutConfig::disabled()},
      {"older unset disables", {std::nullopt, TimeoutConfig{unset, s(9), unset, unset}}, TimeoutConfig::disabled()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load_merged_timeout_config(bag_of(c.layers)), c.want);
  }
  EXPECT_EQ(diagnostic_text(TimeoutConfig{s(5), off, unset, TimeoutSetting::set(Duration::millis(1500))}),
            "TimeoutConfig { connect_timeout: Set(5s), read_timeout: Disabled, operation_timeout: Unset, "
            "operation_attempt_timeout: Set(1.5s) }");
}

TEST(MergedRetryConfig, Layering) {
  using retry::RetryConfig;
  using retry::RetrySpec;
  ConfigBag empty;
  // With no layer at all the fallback allows one attempt, which means no retries.
  RetryConfig fallback = load_merged_retry_config(empty);
  EXPECT_EQ(fallback.max_attempts, 1u);
  EXPECT_EQ(fallback.initial_backoff, Duration::seconds(1));
  EXPECT_EQ(fallback.max_backoff, Duration::seconds(20));
  EXPECT_EQ(diagnostic_text(fallback),
            "RetryConfig { mode: Standard, max_attempts: 1, initial_backoff: 1s, max_backoff: 20s, reconnect_mode: "
            "ReconnectOnTransientError, use_static_exponential_base: false, retry_spec: None }");

  // Goes through a stored setting in a box, to check that the wrapper adds "Set(...)" around the
  // same text.
  EXPECT_EQ(diagnostic_text(erase_value(StoredSetting<RetryConfig>::set(RetryConfig{}))),
            "TypeErasedBox[!Clone]:Set(" + diagnostic_text(RetryConfig{}) + ")");

  ConfigBag bag;
  RetryConfig older;
  older.max_attempts = 7;
  older.retry_spec = RetrySpec{retry::RetrySpecVersion::v2_1, Duration::millis(50), true};
  bag.push_layer(std::move(Layer("older").put(older)));
  RetryConfig newer;
  newer.max_attempts = 3;
  bag.push_layer(std::move(Layer("newer").put(newer)));
  // max_attempts comes from the newer layer (3, not 7). That layer has no retry_spec, so the older
  // one lends its own.
  RetryConfig merged = load_merged_retry_config(bag);
  EXPECT_EQ(merged.max_attempts, 3u);
  ASSERT_TRUE(merged.retry_spec);
  EXPECT_EQ(merged.retry_spec->version, retry::RetrySpecVersion::v2_1);

  ConfigBag long_polling;
  RetryConfig base;
  base.retry_spec = RetrySpec{retry::RetrySpecVersion::v2_0, Duration::millis(50), true};
  long_polling.push_layer(std::move(Layer("base").put(base)));
  RetryConfig top;
  // This spec sets a version but leaves long polling open, so specs merge by field: the version
  // comes from here and the long polling flag from the base layer.
  top.retry_spec = RetrySpec{retry::RetrySpecVersion::v2_1, Duration::millis(10), std::nullopt};
  long_polling.top_layer_mut().put(top);
  RetryConfig lp = load_merged_retry_config(long_polling);
  EXPECT_EQ(lp.retry_spec->version, retry::RetrySpecVersion::v2_1);
  EXPECT_EQ(lp.retry_spec->long_polling, true);

  // An explicit unset restarts from the fallback; older layers can still lend their `retry_spec`.
  RetryConfig plain;
  plain.max_attempts = 9;
  ConfigBag unset;
  unset.push_layer(std::move(Layer("o").put(plain)));
  unset.top_layer_mut().unset<RetryConfig>();
  // The older 9 attempts are dropped, and since that layer has no retry_spec to lend, the result
  // equals a default config exactly.
  EXPECT_EQ(load_merged_retry_config(unset), RetryConfig{});
  ConfigBag unset_with_spec;
  unset_with_spec.push_layer(std::move(Layer("o").put(older)));
  unset_with_spec.top_layer_mut().unset<RetryConfig>();
  RetryConfig lent = load_merged_retry_config(unset_with_spec);
  // The older layer's 7 attempts do not come back along with its borrowed spec.
  EXPECT_EQ(lent.max_attempts, 1u);
  EXPECT_EQ(lent.retry_spec, older.retry_spec);
}

}  // namespace
}  // namespace ovx_fernix_types
