/*
 * Checks what the default plugins leave behind for a client: settings in a config bag and parts in
 * a runtime components builder. One test applies the plugins for several behavior versions and
 * reads both results. Another calls the validators directly with hand-made bags and builders, to
 * reach states the defaults would not produce. The last one runs the DNS resolver on a manual
 * executor, for names that need no network and for one that must fail.
 */
#include <gtest/gtest.h>

#include "platform/base/log.hpp"
#include "platform/runtime/manual_executor.hpp"
#include "sdk/ovx_fernix_runtime/client/defaults.hpp"
#include "sdk/ovx_fernix_runtime/client/dns.hpp"
#include "sdk/ovx_fernix_types/stalled_stream_protection.hpp"
#include "sdk/ovx_fernix_types/timeout.hpp"

namespace ovx_fernix_runtime::client::defaults {
namespace {

using ovx_fernix_runtime_api::client::runtime_plugin::RuntimePlugins;
using ovx_fernix_types::retry::RetryConfig;
using ovx_fernix_types::stalled_stream_protection::StalledStreamProtectionConfig;
using ovx_fernix_types::timeout::TimeoutConfig;

// The two results of applying plugins. The builder made here is a placeholder that apply replaces.
struct Applied {
  ConfigBag bag;
  RuntimeComponentsBuilder components{"empty"};
};

Applied apply(DefaultPluginParams params) {
  RuntimePlugins plugins;
  for (auto& p : default_plugins(params)) plugins.with_client_plugin(p);
  Applied out;
  // Settings are written into the bag passed in, while the components come back as the return
  // value, so both have to be kept. A plugin that fails makes value() throw, which fails the test.
  out.components = plugins.apply_client_configuration(out.bag).value();
  return out;
}

// Turns a check result into text. An empty string means the check passed, so comparing with a
// message also proves that it failed.
std::string message(const CheckResult& r) {
  std::string out;
  if (!r) r.error()->display(out);
  return out;
}

TEST(DefaultPlugins, SettingsByBehaviorVersion) {
  struct Case {
    std::optional<BehaviorVersion> version;
    bool generated;
    uint32_t max_attempts;
    bool connect_timeout_set;
    bool upload_protected;
  };
  // With no version given, a generated client gets 3 attempts and another client 1. The two older
  // versions stay at 1 attempt even for a generated client, have no connect timeout, and differ
  // from each other in upload protection.
  for (Case c : {Case{std::nullopt, true, 3, true, true}, Case{std::nullopt, false, 1, true, true},
                 Case{BehaviorVersion::v2025_08_07(), true, 1, false, true}, Case{BehaviorVersion::v2023_11_09(), true, 1, false, false}}) {
    // A new sink for each case, so a warning from one version cannot count for the next.
    auto sink = std::make_shared<ovx::base::log::CaptureSink>(ovx::base::log::Level::warning);
    ovx::base::log::ScopedSink scoped(sink);
    Applied a = apply({"partition", c.generated, c.version});
    // Only an older version hears that its legacy HTTP stack is replaced.
    EXPECT_EQ(sink->contains(ovx::base::log::Level::warning, "ovx_fernix_runtime::client::defaults", "legacy HTTP client stack"),
              c.version.has_value());
    EXPECT_TRUE(a.components.http_client());
    EXPECT_EQ(a.bag.load<RetryConfig>()->max_attempts, c.max_attempts);
    const TimeoutConfig* timeouts = a.bag.load<TimeoutConfig>();
    EXPECT_EQ(timeouts->connect_timeout.duration(), c.connect_timeout_set ? std::optional(ovx::base::Duration::millis(3100)) : std::nullopt);
    // Comparing the whole config is stricter than the line above: no other timeout may be set
    // either.
    if (!c.connect_timeout_set) {
      EXPECT_EQ(*timeouts, TimeoutConfig::disabled());
    }
    EXPECT_EQ(a.bag.load<StalledStreamProtectionConfig>()->upload_enabled, c.upload_protected);
    EXPECT_TRUE(a.bag.load<StalledStreamProtectionConfig>()->download_enabled);
    // The merged defaults have to pass the base config check on their own, before a user adds
    // anything.
    EXPECT_TRUE(a.components.check_base_config(a.bag));
    EXPECT_TRUE(a.components.identity_cache() && a.components.retry_strategy() && a.components.sleep_impl() && a.components.time_source());
  }
}

TEST(DefaultPlugins, Validators) {
  RuntimeComponentsBuilder bare("bare");
  ConfigBag removed;
  // The settings are unset explicitly in the top layer, which is the state the validators report
  // as a removed default.
  removed.top_layer_mut().unset<TimeoutConfig>();
  removed.top_layer_mut().unset<RetryConfig>();
  removed.top_layer_mut().unset<StalledStreamProtectionConfig>();
  EXPECT_EQ(message(validate_timeout_config(bare, removed)), "The default timeout config was removed, and no other config was put in its place.");
  EXPECT_EQ(message(validate_retry_config(bare, removed)), "The default retry config was removed, and no other config was put in its place.");
  EXPECT_EQ(message(validate_stalled_stream_protection_config(bare, removed)),
            "The default stalled stream protection config was removed, and no other config was put in its place.");

  ConfigBag settings;
  RetryConfig retries;
  // Two attempts allow for a retry, and the validator then asks for a sleep implementation, which
  // the bare builder lacks.
  retries.max_attempts = 2;
  settings.top_layer_mut().put(retries);
  settings.top_layer_mut().put(TimeoutConfig::disabled());
  settings.top_layer_mut().put(StalledStreamProtectionConfig::enabled());
  EXPECT_TRUE(message(validate_retry_config(bare, settings)).starts_with("An async sleep implementation is required for retry to work."));
  EXPECT_TRUE(validate_timeout_config(bare, settings));  // nothing bounded, so no sleep needed
  EXPECT_TRUE(message(validate_stalled_stream_protection_config(bare, settings)).starts_with("An async sleep implementation is required for stalled"));
  // With a sleep implementation present, the complaint moves on to the time source. The bare
  // builder lacks both but is told about sleep first, so the checks run in that order.
  RuntimeComponentsBuilder sleeping("sleeping");
  sleeping.set_sleep_impl(ovx_fernix_async::rt::sleep::default_async_sleep());
  EXPECT_TRUE(message(validate_stalled_stream_protection_config(sleeping, settings)).starts_with("A time source is required for stalled stream protection to work.Please"));
  // Putting the setting again in the same layer replaces the enabled one. Disabled protection
  // needs neither sleep nor time, so even the bare builder passes.
  settings.top_layer_mut().put(StalledStreamProtectionConfig::disabled());
  EXPECT_TRUE(validate_stalled_stream_protection_config(bare, settings));
}

// The system resolver itself: loopback names resolve without a network, and a label longer
// than DNS allows fails inside the lookup without a query.
TEST(RuntimeDnsResolver, ResolvesLoopbackNamesAndReportsFailures) {
  ovx::runtime::ManualExecutor ex;
  dns::RuntimeDnsResolver resolver;
  struct Case { std::string name; std::vector<std::string> accepted; };
  const Case cases[] = {
      {"localhost", {"127.0.0.1", "::1"}},
      {"127.0.0.1", {"127.0.0.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = ex.block_on(resolver.resolve(c.name));
    ASSERT_TRUE(found) << message(std::unexpected(ovx_fernix_types::box_error(std::move(found.error()))));
    ASSERT_FALSE(found->empty());
    // Systems differ in whether localhost gives the IPv4 address, the IPv6 one or both, so the
    // answer has to be non-empty and within the accepted set, not equal to it.
    for (const auto& address : *found) EXPECT_NE(std::find(c.accepted.begin(), c.accepted.end(), address), c.accepted.end()) << address;
  }
  // DNS limits a label to 63 bytes, so 70 letters cannot be a valid name.
  auto failed = ex.block_on(resolver.resolve(std::string(70, 'a') + ".invalid"));
  ASSERT_FALSE(failed);
  std::string text;
  failed.error().display(text);
  // The display text stays general; the cause of the failure is kept in source().
  EXPECT_EQ(text, "failed to perform DNS lookup");
  ASSERT_NE(failed.error().source(), nullptr);
  EXPECT_TRUE(ovx_fernix_types::diagnostic_text(failed.error()).starts_with("ResolveDnsError { source: "));
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(resolver), "RuntimeDnsResolver");
}

}  // namespace
}  // namespace ovx_fernix_runtime::client::defaults
