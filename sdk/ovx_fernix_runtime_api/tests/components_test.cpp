/*
 * Checks how runtime components are gathered in builders, validated and built, and how plugins
 * supply both components and config layers. The fakes carry names that show up in diagnostic text,
 * so an expected string such as "operation:second" tells which builder supplied which component.
 * Calls are observed through shared journals and counters, which let the tests pin the order of
 * checks and the number of times a plugin is asked.
 */
#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"

#include <gtest/gtest.h>

#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_plugin.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"

namespace ovx_fernix_runtime_api::testing {
namespace {

using namespace runtime_components;
using ovx_fernix_types::diagnostic_text;
using retries::RetryAction;
namespace log = ovx::base::log;

// Joins the name of the builder that supplied the client and the client's own text. The optional
// is dereferenced unchecked, so a client must have been set.
std::string origin_and_name(const std::optional<Tracked<SharedHttpClient>>& t) {
  return std::string(t->origin) + ":" + diagnostic_text(*t->value);
}

TEST(RuntimeComponentsBuilder, MergeTakesLaterSinglesAndAppendsLists) {
  RuntimeComponentsBuilder client("client");
  client.set_http_client(SharedHttpClient::make(FakeHttpClient("first")));
  // Two identity resolvers under different ids: the merge below replaces the first and has to
  // leave the second alone.
  client.set_identity_resolver("noAuth", identity::SharedIdentityResolver::make(identity::NoAuthIdentityResolver{}));
  client.set_identity_resolver("sigv4", identity::SharedIdentityResolver::make(identity::NoAuthIdentityResolver{}));
  client.push_retry_classifier(retries::SharedRetryClassifier::make(FixedClassifier("c1", 0, RetryAction::no_action_indicated())));

  // Merging a builder that sets nothing changes nothing, the name included.
  client.merge_from(RuntimeComponentsBuilder("nothing"));
  EXPECT_EQ(client.builder_name(), "client");
  EXPECT_EQ(origin_and_name(client.http_client()), "client:first");

  RuntimeComponentsBuilder operation("operation");
  operation.set_http_client(SharedHttpClient::make(FakeHttpClient("second")));
  // The handle is kept so that its cache partition can be compared after the merge, which checks
  // the stored value as well as its origin.
  auto replacement = identity::SharedIdentityResolver::make(identity::NoAuthIdentityResolver{});
  operation.set_identity_resolver("noAuth", replacement);
  operation.push_retry_classifier(retries::SharedRetryClassifier::make(FixedClassifier("c2", 0, RetryAction::no_action_indicated())));
  client.merge_from(operation);

  EXPECT_EQ(client.builder_name(), "client");
  EXPECT_EQ(origin_and_name(client.http_client()), "operation:second");
  ASSERT_TRUE(client.identity_resolvers());
  // Resolvers are merged by id: "noAuth" is in both builders and "sigv4" in one, which gives two
  // entries and not three.
  EXPECT_EQ(client.identity_resolvers()->size(), 2u);
  const auto& no_auth = client.identity_resolvers()->at("noAuth");
  EXPECT_EQ(no_auth.origin, "operation");
  EXPECT_EQ(no_auth.value.cache_partition(), replacement.cache_partition());
  EXPECT_EQ(client.identity_resolvers()->at("sigv4").origin, "client");
  // Classifiers are appended instead of replaced, the client's first. The size is asserted because
  // the lines below index the list.
  ASSERT_EQ(client.retry_classifiers().size(), 2u);
  EXPECT_EQ(client.retry_classifiers()[0].value->name(), "c1");
  EXPECT_EQ(client.retry_classifiers()[1].value->name(), "c2");
  EXPECT_EQ(client.retry_classifiers()[1].origin, "operation");

}

TEST(RuntimeComponentsBuilder, BuildNamesTheFirstMissingComponent) {
  // With nothing set, several components are missing at once; the message names the one that is
  // checked first.
  EXPECT_EQ(RuntimeComponentsBuilder("b").build().error().to_string(),
            "the `auth_scheme_option_resolver` runtime component is required");
  // Each case spoils a complete builder through `remove` and gives the message that the build must
  // then report.
  struct Case {
    void (*remove)(RuntimeComponentsBuilder&);
    const char* message;
  };
  Case cases[] = {
      {[](RuntimeComponentsBuilder& b) { b.set_endpoint_resolver(std::nullopt); }, "the `endpoint_resolver` runtime component is required"},
      {[](RuntimeComponentsBuilder& b) { b = complete_builder("b").set_identity_cache(std::nullopt); },
       "the `identity_cache` runtime component is required"},
      {[](RuntimeComponentsBuilder& b) { b.set_retry_strategy(std::nullopt); }, "the `retry_strategy` runtime component is required"},
      {[](RuntimeComponentsBuilder& b) {
         // Besides the schemes and resolvers, this builder lacks an identity cache and a retry
         // strategy, so the expected message also puts the scheme check ahead of those two.
         RuntimeComponentsBuilder fresh("b");
         fresh.set_auth_scheme_option_resolver(b.auth_scheme_option_resolver()->value);
         fresh.set_endpoint_resolver(b.endpoint_resolver()->value);
         b = fresh;  // no auth schemes and no identity resolvers: the schemes are named first
       },
       "at least one `auth_schemes` runtime component is required"},
  };
  // The message serves three times: as the trace label, as the error's plain text, and inside the
  // quotes of its diagnostic text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    RuntimeComponentsBuilder b = complete_builder("b");
    c.remove(b);
    auto built = std::move(b).build();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().to_string(), c.message);
    EXPECT_EQ(diagnostic_text(built.error()), "BuildError(\"" + std::string(c.message) + "\")");
  }
  // This builder merely lends complete components to the next one. The builder under test is
  // `only_schemes`, which has a scheme but neither an identity resolver nor a retry strategy; the
  // resolvers are the ones named.
  RuntimeComponentsBuilder no_resolvers("b");
  no_resolvers.merge_from(complete_builder("c"));
  RuntimeComponentsBuilder only_schemes("d");
  only_schemes.set_auth_scheme_option_resolver(no_resolvers.auth_scheme_option_resolver()->value)
      .set_endpoint_resolver(no_resolvers.endpoint_resolver()->value)
      .set_identity_cache(no_resolvers.identity_cache()->value)
      .push_auth_scheme(auth::SharedAuthScheme::make(FakeScheme("noAuth")));
  EXPECT_EQ(std::move(only_schemes).build().error().to_string(), "at least one `identity_resolvers` runtime component is required");
}

TEST(RuntimeComponentsBuilder, BuildSortsClassifiersStablyAndLooksUpById) {
  RuntimeComponentsBuilder b = complete_builder("b");
  auto add = [&](const char* name, int8_t level) {
    b.push_retry_classifier(retries::SharedRetryClassifier::make(FixedClassifier(name, level, RetryAction::no_action_indicated())));
  };
  // Lower levels sort first: B (-3), D (0), then A and C, both 10, in the order they were added.
  // An unstable sort could also give "BDCA".
  add("A", 10);
  add("B", -3);
  add("C", 10);
  add("D", 0);
  auto built = std::move(b).build();
  ASSERT_TRUE(built);
  std::string order;
  for (const auto& c : built->retry_classifiers()) order += c.value->name();
  EXPECT_EQ(order, "BDAC");
  EXPECT_TRUE(built->auth_scheme("noAuth"));
  EXPECT_TRUE(built->auth_scheme("no_auth"));  // the older name
  EXPECT_FALSE(built->auth_scheme("sigv4"));
  EXPECT_TRUE(built->identity_resolver("noAuth"));
  // Ids are compared with their case: "noauth" does not find "noAuth".
  EXPECT_FALSE(built->identity_resolver("noauth"));
  // The HTTP client is not required: the build succeeded without one and the getter answers empty.
  EXPECT_FALSE(built->http_client());
}

// Records each check in the journal it was given. The journal is a handle whose copies write to
// one list, so the const checks can add to it and the test reads the result. With `fail` set, the
// base check still records itself before it returns the error; the final check succeeds in either
// case.
struct OrderValidator final : ConfigValidator {
  Journal log;
  BoxError fail;
  explicit OrderValidator(Journal l, BoxError f = nullptr) : log(std::move(l)), fail(std::move(f)) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("OrderValidator"); }
  CheckResult check_base_config(const RuntimeComponentsBuilder&, const ConfigBag&) const override {
    log->push_back("validator base");
    if (fail) return std::unexpected(fail);
    return {};
  }
  CheckResult check_final_config(const RuntimeComponents&, const ConfigBag&) const override {
    log->push_back("validator final");
    return {};
  }
};

// static_check is a plain function with no object to keep a journal in, so it writes through this
// global. A test has to assign its own journal here before the function runs.
Journal g_static_log;
CheckResult static_check(const RuntimeComponentsBuilder&, const ConfigBag&) {
  g_static_log->push_back("static base");
  return {};
}

TEST(RuntimeComponentsBuilder, ConfigChecksRunInOrderAndStopAtTheFirstFailure) {
  Journal log = journal();
  g_static_log = log;
  RuntimeComponentsBuilder b = complete_builder("b");
  FakeIdentityCache cache;
  cache.log = log;
  b.set_identity_cache(SharedIdentityCache::make(cache));
  b.set_http_client(SharedHttpClient::make(FakeHttpClient("http", log)));
  b.push_config_validator(SharedConfigValidator::base_client_config_fn(&static_check));
  b.push_config_validator(SharedConfigValidator::make(OrderValidator(log)));
  ConfigBag bag;
  ASSERT_TRUE(b.check_base_config(bag));
  // Validators run first, in the order they were pushed, then the HTTP client and last the
  // identity cache.
  EXPECT_EQ(*log, (std::vector<std::string>{"static base", "validator base", "http base", "cache base"}));

  log->clear();
  // Built from a copy, because building uses up the builder and `b` is needed again for the
  // failing case.
  auto built = RuntimeComponentsBuilder(b).build();
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->check_final_config(bag));
  EXPECT_EQ(*log, (std::vector<std::string>{"validator final", "http final", "cache final"}));  // no static fn

  log->clear();
  RuntimeComponentsBuilder failing = b;
  // Pushed after the two validators that pass, so both of them run before the failure.
  failing.push_config_validator(SharedConfigValidator::make(OrderValidator(log, ovx_fernix_types::message_error("no"))));
  auto r = failing.check_base_config(bag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error()->to_string(), "no");
  // The second "validator base" comes from the failing validator, which records before it returns.
  // Neither the HTTP client nor the cache follows, since the first error ends the checks.
  EXPECT_EQ(*log, (std::vector<std::string>{"static base", "validator base", "validator base"}));  // http never asked
}

TEST(RuntimeComponentsBuilder, DiagnosticTextsShowOrigins) {
  RuntimeComponentsBuilder b("plugin-a");
  b.set_http_client(SharedHttpClient::make(FakeHttpClient("http")));
  b.push_config_validator(SharedConfigValidator::base_client_config_fn(&static_check));
  // The full text pins the field order and the two ways of showing nothing: None for unset single
  // components and for the scheme and resolver maps, [] for the other lists.
  EXPECT_EQ(diagnostic_text(b),
            "RuntimeComponentsBuilder { builder_name: \"plugin-a\", auth_scheme_option_resolver: None, http_client: "
            "Some(Tracked { _origin: \"plugin-a\", value: SharedHttpClient(http) }), endpoint_resolver: None, "
            "auth_schemes: None, identity_cache: None, identity_resolvers: None, interceptors: [], retry_classifiers: [], "
            "retry_strategy: None, time_source: None, sleep_impl: None, config_validators: [Tracked { _origin: "
            "\"plugin-a\", value: SharedConfigValidator { inner: StaticFn } }] }");
  auto built = complete_builder("c").build();
  std::string text = diagnostic_text(*built);
  // For the built components, the start and one map entry are compared, so the test does not
  // depend on the rest of the text.
  EXPECT_TRUE(text.starts_with("RuntimeComponents { auth_scheme_option_resolver: Tracked { _origin: \"c\""));
  EXPECT_NE(text.find("auth_schemes: {AuthSchemeId { scheme_id: \"noAuth\" }: Tracked"), std::string::npos);
}

// Plugins.

struct Setting {
  // Loading gives the value from the newest layer in the bag, so this number tells whose layer was
  // pushed last.
  int value;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("Setting").value(value).finish(); }
};

// Makes a plugin whose layer and HTTP client carry the same number. With value 2 and builder name
// "n", a winning plugin shows as Setting 2 and as client "n:2", so a test can see that both parts
// followed the same order.
runtime_plugin::SharedRuntimePlugin plugin(runtime_plugin::Order order, int value, std::string_view builder_name) {
  ovx_fernix_types::Layer layer("plugin layer");
  layer.put(Setting{value});
  RuntimeComponentsBuilder components(builder_name);
  components.set_http_client(SharedHttpClient::make(FakeHttpClient(std::to_string(value))));
  return runtime_plugin::SharedRuntimePlugin::make(runtime_plugin::StaticRuntimePlugin()
                                                       .with_config(std::move(layer).freeze())
                                                       .with_runtime_components(std::move(components))
                                                       .with_order(order));
}

TEST(RuntimePlugins, ListsStaySortedByOrderClass) {
  using runtime_plugin::Order;
  runtime_plugin::RuntimePlugins plugins;
  // Added out of order on purpose of the check: the nested plugin comes second here but has to end
  // up last in the list.
  plugins.with_client_plugin(plugin(Order::overrides, 1, "o1"))
      .with_client_plugin(plugin(Order::nested_components, 2, "n"))
      .with_client_plugin(plugin(Order::defaults, 3, "d"))
      .with_client_plugin(plugin(Order::overrides, 4, "o2"));
  std::string order;
  for (const auto& p : plugins.client_plugins()) order += diagnostic_text(p->order()) + " ";
  EXPECT_EQ(order, "Defaults Overrides Overrides NestedComponents ");

  ConfigBag bag;
  auto builder = plugins.apply_client_configuration(bag);
  ASSERT_TRUE(builder);
  EXPECT_EQ(bag.load<Setting>()->value, 2);  // the nested plugin's layer is newest
  EXPECT_EQ(builder->builder_name(), "apply_client_configuration");
  // Components follow the same rule as layers: the plugin latest in the sorted list wins, although
  // "o2" was added after "n".
  EXPECT_EQ(origin_and_name(builder->http_client()), "n:2");
}

// Counts how often its layer and its components are asked for. A plugin whose components are not
// fixed names its HTTP client after the number of classifiers in the builder it is shown.
class CountingPlugin final : public runtime_plugin::RuntimePlugin {
 public:
  // The counters are held by pointer, so that the const methods can raise them and several plugins
  // can add to one total that the test reads.
  CountingPlugin(std::string name, bool fixed, std::shared_ptr<int> components_asked, std::shared_ptr<int> layers_asked)
      : m_name(std::move(name)), m_fixed(fixed), m_components_asked(std::move(components_asked)), m_layers_asked(std::move(layers_asked)) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write(m_name); }
  std::optional<ovx_fernix_types::FrozenLayer> config() const override {
    ovx_fernix_types::Layer layer("counting");
    // The counter is raised before it is stored, so the value is the running number of layers
    // asked for: 1 for the first, 2 for the next, whichever plugin sharing the counter is asked.
    layer.put(Setting{++*m_layers_asked});
    return std::move(layer).freeze();
  }
  runtime_plugin::PluginComponents runtime_components(const RuntimeComponentsBuilder& so_far) const override {
    ++*m_components_asked;
    RuntimeComponentsBuilder b(m_name);
    b.push_retry_classifier(retries::SharedRetryClassifier::make(FixedClassifier(m_name, 0, RetryAction::no_action_indicated())));
    // This answer depends on `so_far`, so it cannot be reused between applications. A plugin that
    // reports fixed components must leave `so_far` out of its answer.
    if (!m_fixed) b.set_http_client(SharedHttpClient::make(FakeHttpClient(std::to_string(so_far.retry_classifiers().size()))));
    return runtime_plugin::PluginComponents::owned(std::move(b));
  }
  bool fixed_components() const override { return m_fixed; }

 private:
  std::string m_name;
  bool m_fixed;
  std::shared_ptr<int> m_components_asked;
  std::shared_ptr<int> m_layers_asked;
};

TEST(RuntimePlugins, FixedClientComponentsAreMergedOnceAndLayersAskedOnEveryApplication) {
  for (const bool all_fixed : {true, false}) {
    SCOPED_TRACE(all_fixed ? "all fixed" : "one plugin not fixed");
    auto components_asked = std::make_shared<int>(0);
    auto layers_asked = std::make_shared<int>(0);
    runtime_plugin::RuntimePlugins plugins;
    plugins.with_client_plugin(CountingPlugin("a", true, components_asked, layers_asked))
        .with_client_plugin(CountingPlugin("b", all_fixed, components_asked, layers_asked));
    // Nothing has been applied yet, so a count above zero here means that components are already
    // asked for while the list is being put together.
    const int asked_when_made = *components_asked;
    // A copy that gains a plugin leaves the original list as it was.
    runtime_plugin::RuntimePlugins longer = plugins;
    longer.with_client_plugin(CountingPlugin("c", true, components_asked, layers_asked));
    EXPECT_EQ(plugins.client_plugins().size(), 2u);
    EXPECT_EQ(longer.client_plugins().size(), 3u);
    // Taken after both lists are complete, so that the difference below covers the applications
    // alone.
    const int asked_before_applying = *components_asked;

    for (int round = 1; round <= 2; ++round) {
      ConfigBag bag;
      auto builder = plugins.apply_client_configuration(bag);
      ASSERT_TRUE(builder);
      EXPECT_EQ(builder->builder_name(), "apply_client_configuration");
      std::string classifiers;
      for (const auto& c : builder->retry_classifiers()) classifiers += std::string(c.origin) + ":" + diagnostic_text(*c.value) + " ";
      EXPECT_EQ(classifiers, "a:a b:b ");
      EXPECT_EQ(bag.frozen_layers().size(), 2u);
      // The layer counter runs on across rounds: a and b get 1 and 2 in the first, 3 and 4 in the
      // second, so b's value is 2 and then 4.
      EXPECT_EQ(bag.load<Setting>()->value, 2 * round);  // b's layer of this application
      if (!all_fixed) {
        EXPECT_EQ(origin_and_name(builder->http_client()), "b:1");  // b saw a's classifier
      }
    }
    // With fixed plugins the merged result is reused and nobody is asked. One plugin that is not
    // fixed makes the list ask both again: 2 plugins in 2 rounds give 4.
    EXPECT_EQ(*components_asked - asked_before_applying, all_fixed ? 0 : 4);
    EXPECT_GT(asked_when_made, 0);
    // Two plugins in two rounds. Adding plugins asks for no layers, and `longer` is never applied.
    EXPECT_EQ(*layers_asked, 4);
  }
}

TEST(RuntimePlugins, FixedOperationComponentsAreKeptWithTheClientList) {
  auto components_asked = std::make_shared<int>(0);
  auto layers_asked = std::make_shared<int>(0);
  runtime_plugin::RuntimePlugins client;
  client.with_client_plugin(CountingPlugin("a", true, components_asked, layers_asked));
  // Made once and passed to several calls, so that those calls add the same plugin object and not
  // an equal one.
  const auto op = runtime_plugin::SharedRuntimePlugin::make(CountingPlugin("op", true, components_asked, layers_asked));
  const auto other_op = runtime_plugin::SharedRuntimePlugin::make(CountingPlugin("other", true, components_asked, layers_asked));
  // Works like one call of an operation: the client list is copied and the plugin added to the
  // copy, so `client` itself never gains an operation plugin.
  auto for_operation = [&](const runtime_plugin::SharedRuntimePlugin& p) {
    runtime_plugin::RuntimePlugins call = client;
    call.with_operation_plugin(p);
    return call;
  };
  auto classifiers = [](const auto& list) {
    std::string out;
    for (const auto& c : list) out += std::string(c.origin) + ":" + diagnostic_text(*c.value) + " ";
    return out;
  };

  // Read after the client plugin was added, so its own request for components is left out of the
  // differences below.
  const int asked_before = *components_asked;
  // The list is a temporary that is gone after this statement. The later call still gets the same
  // pointer, so the result has to live in something that copies of `client` share.
  auto first = for_operation(op).fixed_components();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*components_asked - asked_before, 1);  // the operation plugin's, once
  EXPECT_EQ(classifiers(first->client.retry_classifiers()), "a:a ");
  EXPECT_EQ(classifiers(first->operation.retry_classifiers()), "op:op ");
  EXPECT_EQ(first->client.builder_name(), "apply_client_configuration");
  EXPECT_EQ(first->operation.builder_name(), "apply_operation_configuration");
  // These components lack what an operation needs: the build's own error is kept.
  ASSERT_FALSE(first->built);
  EXPECT_EQ(first->built.error().to_string(), "the `auth_scheme_option_resolver` runtime component is required");

  // Another call of the same operation (another copy of the list) finds them; another operation
  // gets its own.
  EXPECT_EQ(for_operation(op).fixed_components(), first);
  auto second = for_operation(other_op).fixed_components();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(classifiers(second->operation.retry_classifiers()), "other:other ");
  // One request for each of the two operations; the repeated call with `op` added none.
  EXPECT_EQ(*components_asked - asked_before, 2);

  // The layers are still asked on every call, client first.
  for (int round = 1; round <= 2; ++round) {
    ConfigBag bag;
    auto call = for_operation(op);
    // The client's layers go in before the operation's, because the newest layer wins and an
    // operation must be able to override the client.
    call.push_client_layers(bag);
    EXPECT_EQ(bag.frozen_layers().size(), 1u);
    call.push_operation_layers(bag);
    EXPECT_EQ(bag.frozen_layers().size(), 2u);
    EXPECT_EQ(bag.load<Setting>()->value, *layers_asked);  // the operation's layer is newest
  }
  // Two layers in each of two rounds: the calls to fixed_components above asked for none.
  EXPECT_EQ(*layers_asked, 4);

  // Components that are not fixed, on either side, are merged for each call.
  EXPECT_EQ(for_operation(runtime_plugin::SharedRuntimePlugin::make(CountingPlugin("free", false, components_asked, layers_asked)))
                .fixed_components(),
            nullptr);
  runtime_plugin::RuntimePlugins free_client;
  free_client.with_client_plugin(CountingPlugin("free", false, components_asked, layers_asked)).with_operation_plugin(op);
  EXPECT_EQ(free_client.fixed_components(), nullptr);
}

TEST(RuntimePlugins, OperationStepLayersAndOrigins) {
  using runtime_plugin::Order;
  runtime_plugin::RuntimePlugins plugins;
  plugins.with_operation_plugin(plugin(Order::overrides, 1, "first")).with_operation_plugin(plugin(Order::overrides, 2, "second"));
  ConfigBag bag;
  auto sink = std::make_shared<log::CaptureSink>(log::Level::debug);
  // Kept in an optional so that this sink can be taken off in the middle of the test, before the
  // trace sink is installed.
  std::optional<log::ScopedSink> scoped(std::in_place, sink);
  auto builder = plugins.apply_operation_configuration(bag);
  ASSERT_TRUE(builder);
  // Both plugins have the same order class, so the order of adding decides and the second one
  // wins.
  EXPECT_EQ(bag.load<Setting>()->value, 2);
  EXPECT_EQ(builder->builder_name(), "apply_operation_configuration");
  EXPECT_EQ(origin_and_name(builder->http_client()), "second:2");
  EXPECT_TRUE(sink->records().empty());  // trace off: nothing

  scoped.reset();
  auto tracing = std::make_shared<log::CaptureSink>(log::Level::trace);
  log::ScopedSink on(tracing);
  // A new bag, since the first already holds the layers of the earlier application.
  ConfigBag bag2;
  (void)plugins.apply_client_configuration(bag2);
  (void)plugins.apply_operation_configuration(bag2);
  // The list has no client plugins, yet the client step still writes its line.
  EXPECT_TRUE(tracing->contains(log::Level::trace, "ovx_fernix_runtime_api::client::runtime_plugin", "applying client runtime plugins"));
  EXPECT_TRUE(tracing->contains(log::Level::trace, "ovx_fernix_runtime_api::client::runtime_plugin", "applying operation runtime plugins"));
}

TEST(StaticRuntimePlugin, EmptyPluginLendsTheEmptyBuilder) {
  runtime_plugin::StaticRuntimePlugin p;
  // A plugin with no order set answers `overrides`, while its diagnostic text below still shows
  // None.
  EXPECT_EQ(p.order(), runtime_plugin::Order::overrides);
  EXPECT_FALSE(p.config());
  RuntimeComponentsBuilder current("current");
  auto components = p.runtime_components(current);
  EXPECT_TRUE(components.is_borrowed());
  // Compares addresses: the plugin lends the one shared empty builder instead of making its own,
  // and ignores the builder it was shown.
  EXPECT_EQ(&components.get(), &RuntimeComponentsBuilder::empty());
  EXPECT_EQ(components.get().builder_name(), "empty");
  EXPECT_EQ(diagnostic_text(p), "StaticRuntimePlugin { config: None, runtime_components: None, order: None }");
}

}  // namespace
}  // namespace ovx_fernix_runtime_api::testing
