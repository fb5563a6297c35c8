// The profile chain: INI fixtures resolved into a base and role hops (or the exact error), the
// profile credentials, region and token providers over them, and the chain containers.
#include "sdk/ovx_config/profile/repr.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_config/assume_role.hpp"
#include "sdk/ovx_config/default_provider/chains.hpp"
#include "sdk/ovx_config/profile/credentials.hpp"
#include "sdk/ovx_config/profile/region.hpp"
#include "sdk/ovx_config/profile/token.hpp"
#include "sdk/ovx_config/quarn_credentials.hpp"
#include "sdk/ovx_config/web_identity_token.hpp"
#include "sdk/ovx_config/tests/support.hpp"

namespace {

using namespace ovx_config::testing;
namespace pc = ovx_config::provider_config;
namespace profile = ovx_config::profile;
using ovx_credential_types::CredentialFeature;
using ovx_credential_types::CredentialsError;
using ovx_credential_types::CredentialsResult;
using Kind = ovx_credential_types::ProviderErrorKind;

// Profile files under a private home: `config` as ~/.ovx/config, read through a counting file system.
struct World {
  // Must be declared before fs, because members are initialised in declaration order and the
  // default of fs reads dir.path.
  TempDir dir;
  std::shared_ptr<CountingFs> fs = std::make_shared<CountingFs>(dir.path);
  std::shared_ptr<ovx::base::FixedEnvironment> env = std::make_shared<ovx::base::FixedEnvironment>();
  // An empty config string writes no file at all, so rows with an empty ini test a home without
  // profile files, not one with an empty file.
  explicit World(std::string_view config = {}) {
    if (!config.empty()) dir.write("h/.ovx/config", config);
    // The home is a path inside the file system rooted at dir: the fixture written to
    // h/.ovx/config is read, and counted, as /h/.ovx/config.
    env->set("HOME", "/h");
    env->set("OVX_ZB7_METADATA_DISABLED", "true");
  }
  // Each call makes a fresh config over the same fs and env objects, so the read counts in fs add
  // up over all configs of one World. The profile argument selects a profile through the config
  // itself, while profile_provider below selects it through the provider builder.
  pc::ProviderConfig config(std::optional<std::string> profile = std::nullopt) const {
    auto c = pc::provider_config_with_env(pc::provider_config_with_fs(pc::new_provider_config(), fs), env);
    return pc::provider_config_with_profile_settings(std::move(c), std::nullopt, std::move(profile));
  }
};

// The chain in one line: the base, then " -> " and each role in the order they are assumed.
std::string summary(const profile::ProfileChain& chain) {
  // Reads the fields of the base directly rather than its debug text, so a process command appears
  // here with its arguments.
  std::string out;
  // The alternatives are tried one by one and the last branch takes what is left with std::get. A
  // base type added to the variant needs its own branch before that one, or std::get throws
  // bad_variant_access.
  if (const auto* b = std::get_if<profile::NamedSource>(&chain.base)) out = "NamedSource(" + b->name + ")";
  else if (const auto* b = std::get_if<profile::AccessKey>(&chain.base)) out = "AccessKey(" + std::string(b->credentials.access_key_id()) + ")";
  else if (const auto* b = std::get_if<profile::WebIdentityTokenRole>(&chain.base)) out = "WebIdentity(" + b->role_qrn + ", " + b->web_identity_token_file + ")";
  else if (const auto* b = std::get_if<profile::Pellan>(&chain.base))
    out = "Pellan(" + b->pellan_session_name.value_or("-") + ", " + b->pellan_region + ", " + b->pellan_start_url + ")";
  else if (const auto* b = std::get_if<profile::CredentialProcess>(&chain.base)) out = "Process(" + b->command_with_sensitive_args + ")";
  else out = "Login(" + std::get<profile::LoginSession>(chain.base).login_session_qrn + ")";
  for (const auto& r : chain.chain) out += " -> " + r.role_qrn;
  return out;
}

// Runs the whole path from ini text to one comparable string: write the file, load the set,
// resolve the chain, then print the chain or its error. A load failure gives its own text, so it
// can't be mistaken for a resolution error.
std::string resolved(std::string_view ini, std::optional<std::string> selected = std::nullopt) {
  World w(ini);
  const pc::ProviderConfig config = w.config(std::move(selected));
  // The outcome comes back as a pointer that this function doesn't own, so w and config stay named
  // locals until the chain has been resolved from it.
  const pc::ProfileLoadOutcome* loaded = run(config.load_profile_files());
  if (!loaded->has_value()) return "load error";
  // The first star follows the pointer and the second unwraps the loaded profile set, which the
  // check above has shown to be present.
  auto chain = profile::resolve_profile_chain(**loaded);
  return chain ? summary(*chain) : "error: " + chain.error().to_string();
}

// Ends in a newline so that another section can be appended straight after it, as
// NamedSourcesAndStaticKeys does.
constexpr std::string_view keys_c = "ovx_access_key_id = AKIDC\novx_secret_access_key = secret-c\n";

// Each row pins either the resolved chain or the full error text, so a change of wording in the
// resolver fails here as well as a change of behaviour.
TEST(ProfileChain, Table) {
  struct Case {
    const char* name;
    std::string ini;
    // Nullopt leaves the selection to the loader, which in these fixtures means the default
    // profile. Naming a profile also changes the error: a missing dev is reported as referenced
    // from the root profile, while an unselected set without a default counts as no profiles.
    std::optional<std::string> selected;
    std::string want;
  };
  // Leaves A pointing at a profile B that isn't defined yet; the rows that use it append their own
  // section B, and so decide whether the walk goes on, ends or loops.
  const std::string hop_a = "[profile A]\nrole_qrn = R1\nsource_profile = B\n";
  // Roles come out in the reverse of the order they are found. In two_hops the walk goes A, B, C
  // and collects R1 then R2, but the keys of C must first assume R2 and then R1. In
  // source_keys_win_over_its_role the keys of B end the walk, so R2 and the undefined C don't
  // matter. A profile naming itself as its source is no loop: self_source takes A's role once and
  // then A's own keys, and a credential_process beside those keys is taken before them.
  const Case cases[] = {
      {"empty_set", "", std::nullopt, "error: No profiles were defined"},
      {"no_default", "[profile other]\nregion = r\n", std::nullopt, "error: No profiles were defined"},
      {"missing_selected", "[default]\nregion = r\n", "dev",
       "error: profile `dev` was not defined: could not find source profile dev referenced from the root profile"},
      {"loop", hop_a + "[profile B]\nrole_qrn = R2\nsource_profile = A\n", "A",
       "error: profile formed an infinite loop. first we loaded [\"A\", \"B\"], then attempted to reload A"},
      {"two_hops", hop_a + "[profile B]\nrole_qrn = R2\nsource_profile = C\n[profile C]\n" + std::string(keys_c), "A",
       "AccessKey(AKIDC) -> R2 -> R1"},
      {"source_keys_win_over_its_role",
       hop_a + "[profile B]\nrole_qrn = R2\nsource_profile = C\novx_access_key_id = AKIDB\novx_secret_access_key = s\n", "A",
       "AccessKey(AKIDB) -> R1"},
      {"self_source", "[profile A]\nrole_qrn = RA\nsource_profile = A\n" + std::string(keys_c), "A", "AccessKey(AKIDC) -> RA"},
      {"selected_role_wins_over_keys", "[profile A]\nrole_qrn = RA\nsource_profile = A\ncredential_process = p\n" + std::string(keys_c),
       "A", "Process(p) -> RA"},
      {"named_source", "[profile A]\nrole_qrn = RA\ncredential_source = Environment\n", "A", "NamedSource(Environment) -> RA"},
      {"source_and_named_source", "[profile A]\nrole_qrn = RA\nsource_profile = B\ncredential_source = Environment\n", "A",
       "error: invalid credential source in `A`: profile contained both source_profile and credential_source. Only one or the "
       "other can be defined"},
      {"role_without_source", "[profile A]\nrole_qrn = RA\n", "A",
       "error: invalid credential source in `A`: profile must contain `source_profile` or `credential_source` but neither were "
       "defined"},
      {"missing_source_profile", "[profile A]\nrole_qrn = RA\nsource_profile = nope\n", "A",
       "error: profile `nope` was not defined: could not find source profile nope referenced from A"},
      {"secret_only_selected", "[profile A]\novx_secret_access_key = s\n", "A",
       "error: invalid credential source in `A`: profile missing ovx_access_key_id"},
      {"secret_only_source", "[profile B]\nrole_qrn = RB\nsource_profile = A\n[profile A]\novx_secret_access_key = s\n", "B",
       "error: invalid credential source in `A`: could not load source profile: invalid credential source in `A`: profile "
       "missing ovx_access_key_id"},
      {"key_without_secret", "[default]\novx_access_key_id = AKID\n", std::nullopt,
       "error: invalid credential source in `default`: profile missing ovx_secret_access_key"},
      {"no_credentials", "[default]\nregion = r\n", std::nullopt, "error: profile `default` did not contain credential information"},
      {"web_identity", "[default]\nrole_qrn = RW\nweb_identity_token_file = /t\n", std::nullopt, "WebIdentity(RW, /t)"},
      {"token_file_without_role", "[default]\nweb_identity_token_file = /t\n", std::nullopt,
       "error: invalid credential source in `default`: `web_identity_token_file` was specified but `role_qrn` was missing"},
      {"pellan_session",
       "[default]\npellan_session = s\npellan_account_id = 1\npellan_role_name = r\ncredential_process = p\n"
       "[pellan-session s]\npellan_start_url = https://start\npellan_region = us-east-1\n",
       std::nullopt, "Pellan(s, us-east-1, https://start)"},
      {"pellan_legacy", "[default]\npellan_start_url = https://legacy\npellan_region = eu-1\n", std::nullopt, "Pellan(-, eu-1, https://legacy)"},
      {"pellan_session_missing", "[default]\npellan_session = s\n", std::nullopt,
       "error: pellan-session named `s` (referenced by profile `default`) was not found"},
      {"pellan_session_without_region",
       "[default]\npellan_session = s\npellan_account_id = 1\npellan_role_name = r\n[pellan-session s]\npellan_start_url = https://x\n",
       std::nullopt, "error: profile `default` was not defined: `pellan_region` was missing"},
      {"pellan_account_without_role", "[default]\npellan_account_id = 1\npellan_region = r\npellan_start_url = u\n", std::nullopt,
       "error: profile `default` has invalid Pellan config: if `pellan_account_id` is set, then `pellan_role_name` must also be set"},
      {"pellan_start_url_beside_session", "[default]\npellan_session = s\npellan_start_url = u\n[pellan-session s]\npellan_region = r\n",
       std::nullopt,
       "error: profile `default` has invalid Pellan config: `pellan_start_url` can only be specified in the [pellan-session] "
       "config when a session name is given"},
      {"login_before_keys", "[default]\nlogin_session = qrn:login\n" + std::string(keys_c), std::nullopt, "Login(qrn:login)"},
  };
  // EXPECT_EQ lets the later rows run after a mismatch, and the trace adds the row name to the
  // failure message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolved(c.ini, c.selected), c.want);
  }
}

// Debug text may end up in logs, so only the program name of a command survives in it: sh stays,
// and the script path and password after it are replaced. The account id is not treated as secret
// and is printed.
TEST(ProfileChain, DebugTextHidesProcessArgumentsAndSecrets) {
  World w("[default]\ncredential_process = sh /c.sh --password hunter2\novx_account_id = 42\n[profile k]\n" + std::string(keys_c));
  // One fixture serves both halves: the first config uses the default profile with the process,
  // the second selects k with its static keys.
  const pc::ProviderConfig config = w.config(), keys_config = w.config("k");
  auto chain = profile::resolve_profile_chain(**run(config.load_profile_files()));
  ASSERT_TRUE(chain);
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(*chain),
            "ProfileChain { base: CredentialProcess { command_with_sensitive_args: \"sh ** arguments redacted **\", account_id: "
            "Some(\"42\") }, chain: [] }");
  auto keys = profile::resolve_profile_chain(**run(keys_config.load_profile_files()));
  ASSERT_TRUE(keys);
  // Checks only that the secret is absent, so the rest of the text for static keys may change
  // without breaking this test.
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(*keys).find("secret-c"), std::string::npos);
}

// Asks a provider once and waits for the answer. The lambda is a coroutine and so captures
// nothing: captures would live in the closure object rather than in the coroutine frame. The
// provider goes in as a reference parameter, and a temporary passed to ask lives until the full
// expression ends, after run has returned.
ovx_credential_types::CredentialsResult ask(const ovx_credential_types::CredentialsProvider& p) {
  return run([](const ovx_credential_types::CredentialsProvider& q) -> ovx::runtime::Task<CredentialsResult> {
    // The pending answer is held in a named local so that it lives in the coroutine frame for the
    // whole await.
    auto f = q.credentials();
    co_return co_await f;
  }(p));
}

// Success becomes a fixed word, so a failing assertion doesn't print key material; an error
// becomes its text joined with the text of its causes.
std::string text_of(const CredentialsResult& r) { return r ? "credentials" : ovx_fernix_types::error_chain_text(r.error()); }

// Selects the profile on the builder and leaves the config without one, so the tests cover the
// builder's own profile_name setting.
profile::credentials::ProfileFileCredentialsProvider profile_provider(const World& w, std::optional<std::string> name = std::nullopt) {
  auto b = profile::credentials::ProfileFileCredentialsProvider::builder();
  b.configure(w.config());
  if (name) b.profile_name(*name);
  return b.build();
}

// A provider that can't be built answers in one of two ways. Not loaded is repeated for each
// request; any other build error goes to the first request that meets it, and the next one gets
// the text in taken. A failure of the base when it is asked is not a build error and so comes back
// in full each time.
TEST(ProfileCredentials, BuildOutcomesAndWhatLaterRequestsSee) {
  const std::string taken = "unexpected credentials error: profile file credentials provider initialization error already taken";
  struct Case {
    const char* name;
    std::string ini;
    std::optional<std::string> profile;
    // Applies to the first answer only; the second answer is compared by its text.
    Kind first_kind;
    std::string first, second;
  };
  // The last row shows why a base failure changes kind. The chain is built and the Environment
  // source then answers not loaded, but the profile had named that source, so the result is a
  // provider error that stops an outer chain instead of letting it move on. In
  // unknown_named_source the name Env is rejected while building, so the second request sees
  // taken.
  const Case cases[] = {
      {"no_files", "", std::nullopt, Kind::not_loaded, "the credential provider was not enabled", "the credential provider was not enabled"},
      {"no_credentials", "[default]\nregion = r\n", std::nullopt, Kind::not_loaded, "the credential provider was not enabled",
       "the credential provider was not enabled"},
      // Not loaded is handed out alike every time, so a chain moves on the same way each time.
      {"missing_profile", "[default]\nregion = r\n", "dev", Kind::not_loaded,
       "the credential provider was not enabled: profile `dev` was not defined: could not find source profile dev referenced from "
       "the root profile",
       "the credential provider was not enabled: profile `dev` was not defined: could not find source profile dev referenced from "
       "the root profile"},
      {"token_only_pellan", "[default]\npellan_start_url = https://s\npellan_region = r\n", std::nullopt, Kind::not_loaded,
       "the credential provider was not enabled: selected profile will resolve an access token instead of credentials since it "
       "doesn't have `pellan_account_id` and `pellan_role_name` set. Specify both `pellan_account_id` and `pellan_role_name` to "
       "let this profile resolve credentials.",
       "the credential provider was not enabled: selected profile will resolve an access token instead of credentials since it "
       "doesn't have `pellan_account_id` and `pellan_role_name` set. Specify both `pellan_account_id` and `pellan_role_name` to "
       "let this profile resolve credentials."},
      {"loop", "[default]\nrole_qrn = R\nsource_profile = b\n[profile b]\nrole_qrn = R\nsource_profile = default\n", std::nullopt,
       Kind::invalid_configuration,
       "the credentials provider was not properly configured: ProfileFile provider could not be built: profile formed an infinite "
       "loop. first we loaded [\"default\", \"b\"], then attempted to reload default",
       taken},
      {"unknown_named_source", "[default]\ncredential_source = Env\n", std::nullopt, Kind::invalid_configuration,
       "the credentials provider was not properly configured: ProfileFile provider could not be built: profile referenced `Env` "
       "provider but that provider is not supported",
       taken},
      {"named_source_without_credentials", "[default]\nrole_qrn = R\ncredential_source = Environment\n", std::nullopt,
       Kind::provider_error,
       "an error occurred while loading credentials: the credential provider was not enabled: environment variable not set",
       "an error occurred while loading credentials: the credential provider was not enabled: environment variable not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w(c.ini);
    // The same provider object must serve both requests, since the difference between first and
    // second lies in the state it keeps.
    auto p = profile_provider(w, c.profile);
    auto first = ask(p);
    // Must come before error() is read, which is undefined when the result holds credentials. A
    // failed ASSERT leaves the whole test, so the rows after it don't run.
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), c.first_kind);
    EXPECT_EQ(text_of(first), c.first);
    EXPECT_EQ(text_of(ask(p)), c.second);
    // Two requests may not read a file twice: the profile set, or the failure to build from it, is
    // kept after the first. Only paths that were read appear in the map.
    for (const auto& [path, n] : w.fs->reads()) EXPECT_EQ(n, 1) << path;
  }
}

// The outer chain depends on the repeated not loaded answer. If the missing profile were reported
// once and then as already taken, the first request would reach Fallback and the second would stop
// with an unhandled error, hence the two rounds below.
TEST(ProfileCredentials, AMissingProfileLetsTheChainMoveOnEveryTime) {
  World w("[default]\nregion = r\n");
  using ovx_config::meta::credentials::chain::CredentialsProviderChain;
  auto chain = CredentialsProviderChain::first_try("Profile", std::make_shared<const profile::credentials::ProfileFileCredentialsProvider>(profile_provider(w, "dev")))
                   .or_else("Fallback", std::make_shared<const ovx_credential_types::StaticCredentialsProvider>(
                                            ovx_credential_types::Credentials("AKIDFALL", "s", std::nullopt, std::nullopt, "Test")));
  for (int i = 0; i < 2; ++i) {
    auto got = ask(chain);
    ASSERT_TRUE(got) << i << ": " << text_of(got);
    EXPECT_EQ(got->access_key_id(), "AKIDFALL");
  }
}

TEST(ProfileCredentials, NamedSourcesAndStaticKeys) {
  // The two profiles spell the source in lower and in upper case, neither being the form under
  // which the custom provider is registered below.
  World w("[default]\ncredential_source = environment\n[profile keys]\n" + std::string(keys_c) +
          "[profile custom]\ncredential_source = ENVIRONMENT\n");
  w.env->set("OVX_ACCESS_KEY_ID", "AKIDENV");
  w.env->set("OVX_SECRET_ACCESS_KEY", "env-secret");
  auto from_env = ask(profile_provider(w));
  ASSERT_TRUE(from_env) << text_of(from_env);
  EXPECT_EQ(from_env->access_key_id(), "AKIDENV");
  // Credentials collect marks on their way: one from the environment source that supplied the keys
  // and one from the profile that pointed to it.
  EXPECT_EQ(from_env->features_mut(), (ovx_credential_types::CredentialFeatures{CredentialFeature::credentials_env_vars,
                                                                               CredentialFeature::credentials_profile}));

  // A custom source registered under a built-in name replaces it, whatever case the profile uses.
  auto b = profile::credentials::ProfileFileCredentialsProvider::builder();
  b.configure(w.config()).profile_name("custom");
  b.with_custom_provider("Environment", std::make_shared<const ovx_credential_types::StaticCredentialsProvider>(
                                            ovx_credential_types::Credentials("AKIDCUSTOM", "s", std::nullopt, std::nullopt, "Custom")));
  auto custom = ask(b.build());
  ASSERT_TRUE(custom) << text_of(custom);
  // The environment still holds AKIDENV at this point, so this key proves that the registered
  // provider replaced the built-in one and did not merely fill a gap.
  EXPECT_EQ(custom->access_key_id(), "AKIDCUSTOM");

  // Static keys carry the profile mark alone; an invalid FIPS value is re-read and reported per request.
  w.env->set("OVX_USE_FIPS_ENDPOINT", "maybe");
  // Created before the requests so that both warnings fall within its lifetime.
  Capture capture;
  auto keys = profile_provider(w, "keys");
  // Both requests must succeed in spite of the bad setting, and each has to add one warning, which
  // makes the two counted below. A setting read once and kept would give only one.
  for (int i = 0; i < 2; ++i) {
    auto got = ask(keys);
    ASSERT_TRUE(got) << text_of(got);
    EXPECT_EQ(got->provider_name(), "ProfileFile");
    EXPECT_EQ(got->features_mut(), ovx_credential_types::CredentialFeatures{CredentialFeature::credentials_profile});
  }
  size_t fips = 0;
  // Adds one for each matching message and zero for others, so unrelated warnings under the same
  // target don't disturb the count.
  for (const auto& r : capture.at(lg::Level::warning, "ovx_config::default_provider::use_fips")) fips += r.message == "invalid value for FIPS setting";
  EXPECT_EQ(fips, 2u);
  EXPECT_EQ(profile::lowercase_source_name("QcxContainer\xc3\x84"), "qcxcontainer\xc3\x84");  // non-ASCII unchanged
}

// The single-sign-on and console-login legs are built through their factories; whatever they
// answer, a failing base stops the chain as a provider error.
TEST(ProfileCredentials, SignInLegsArePickedFromTheProfile) {
  struct Case {
    const char* name;
    std::string ini;
    // Only the start of the logged chain text; it is enough to tell which kind of base was picked
    // without pinning its remaining fields.
    std::string base;
  };
  const Case cases[] = {
      {"pellan", "[default]\npellan_session = s\npellan_account_id = 1\npellan_role_name = r\n[pellan-session s]\npellan_start_url = u\npellan_region = r\n",
       "ProfileChain { base: Pellan { pellan_session_name: Some(\"s\"),"},
      {"login", "[default]\nlogin_session = qrn:ovx:signin:::session/x\n", "ProfileChain { base: LoginSession {"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w(c.ini);
    Capture capture;
    // Both sign-in legs are expected to fail here, as the fixtures provide profile settings and no
    // signed-in session. The log then shows that the right leg was built before it failed.
    auto got = ask(profile_provider(w));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), Kind::provider_error);
    auto info = capture.at(lg::Level::info, "ovx_config::profile::credentials");
    // Guards info[0] below: with no log record the test stops here instead of indexing an empty
    // list.
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info[0].message, "constructed abstract provider from config file");
    EXPECT_TRUE(field(info[0], "chain").starts_with(c.base)) << field(info[0], "chain");
    // One failed base gives one warning, even though the error is also returned to the caller.
    EXPECT_EQ(capture.at(lg::Level::warning, "ovx_config::profile::credentials").size(), 1u);
  }
}

// Two requests race for a provider that can't be built, since the source Nope is unknown. One must
// receive the real error and the other the already taken one, with the files read a single time
// between them.
TEST(ProfileCredentials, ConcurrentFirstRequestsBuildOnce) {
  TempDir dir;
  dir.write("h/.ovx/config", "[default]\ncredential_source = Nope\n");
  // The delay on the file system gives the second request time to arrive while the first is still
  // loading. The expected result is the same if they happen to run one after the other.
  auto fs = std::make_shared<CountingFs>(dir.path, std::chrono::milliseconds(20));
  auto config = pc::provider_config_with_env(pc::provider_config_with_fs(pc::new_provider_config(), fs), fixed_env({{"HOME", "/h"}}));
  auto b = profile::credentials::ProfileFileCredentialsProvider::builder();
  b.configure(config);
  // Both tasks hold a reference to this provider. It is declared before the runtime and so
  // destroyed after it.
  const auto p = b.build();
  ovx::runtime::Runtime runtime({.workers = 2});
  using Handle = ovx::runtime::JoinHandle<CredentialsResult>;
  std::vector<Handle> handles;
  // Both tasks are started before either is joined; joining inside this loop would run them in
  // turn and remove the race.
  for (int i = 0; i < 2; ++i)
    handles.push_back(runtime.spawn([](const profile::credentials::ProfileFileCredentialsProvider& q) -> ovx::runtime::Task<CredentialsResult> {
      auto f = q.credentials();
      co_return co_await f;
    }(p)));
  // Which task gets the real error depends on scheduling, so the two kinds are compared as an
  // unordered collection that still counts duplicates.
  std::multiset<Kind> kinds;
  for (Handle& h : handles)
    kinds.insert(runtime.block_on([](Handle h) -> ovx::runtime::Task<Kind> {
      // The handle was moved into the coroutine's own parameter, so it lives there across the
      // await. The outer value() unwraps the join, and error() then reads the request's own
      // failure.
      auto joined = co_await std::move(h);
      co_return joined.value().error().kind();
    }(std::move(h))));
  EXPECT_EQ(kinds, (std::multiset<Kind>{Kind::invalid_configuration, Kind::unhandled}));
  // The credentials file was never written, yet it is counted: the map records attempts to read,
  // including those that find nothing.
  EXPECT_EQ(fs->reads(), (std::map<std::string, int>{{"/h/.ovx/config", 1}, {"/h/.ovx/credentials", 1}}));
}

// Region lookup follows source_profile without needing a role, unlike the credential chain. A
// profile's own region ends the search; a loop, a self reference or a missing source gives no
// region rather than an error.
TEST(ProfileRegion, FollowsSourceProfiles) {
  struct Case {
    const char* name;
    std::string ini;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"via_source", "[default]\nsource_profile = b\n[profile b]\nregion = r1\n", "r1"},
      {"own_region_wins", "[default]\nregion = r2\nsource_profile = b\n[profile b]\nregion = r1\n", "r2"},
      {"loop", "[default]\nsource_profile = b\n[profile b]\nsource_profile = default\n", std::nullopt},
      {"self", "[default]\nsource_profile = default\n", std::nullopt},
      {"missing_source", "[default]\nsource_profile = nope\n", std::nullopt},
      {"no_profiles", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w(c.ini);
    auto b = profile::region::Builder();
    b.configure(w.config());
    auto p = b.build();
    auto got = run([](const profile::region::ProfileFileRegionProvider& q) -> ovx::runtime::Task<std::optional<ovx_types::Region>> {
      auto f = q.region();
      co_return co_await f;
    }(p));
    // Compared as an optional name, so that no region stays distinct from a region with an empty
    // name.
    EXPECT_EQ(got ? std::optional<std::string>(got->name) : std::nullopt, c.want);
  }
}

TEST(DefaultRegionChain, EnvironmentFirstThenProfile) {
  World w("[default]\nregion = from-profile\n[profile dev]\nregion = dev-region\n");
  // Builds a new chain on each call, so a variable set between two calls is seen by the next one
  // whether or not a chain keeps its answer.
  auto ask_region = [&](std::optional<std::string> name) {
    ovx_config::default_provider::region::Builder b;
    b.configure(w.config());
    if (name) b.profile_name(*name);
    auto chain = b.build();
    auto got = run([](const ovx_config::default_provider::region::DefaultRegionChain& c) -> ovx::runtime::Task<std::optional<ovx_types::Region>> {
      auto f = c.region();
      co_return co_await f;
    }(chain));
    return got ? got->name : "none";
  };
  // Must run while the environment holds no region, because either variable set below would answer
  // before the profile.
  EXPECT_EQ(ask_region("dev"), "dev-region");
  w.env->set("OVX_DEFAULT_REGION", "default-region");
  // The variables are added from weaker to stronger: OVX_DEFAULT_REGION beats the default
  // profile's from-profile, and OVX_REGION then beats OVX_DEFAULT_REGION, which is still set.
  EXPECT_EQ(ask_region(std::nullopt), "default-region");
  w.env->set("OVX_REGION", "env-region");
  EXPECT_EQ(ask_region(std::nullopt), "env-region");
}

TEST(DefaultCredentialsChain, AProfileNameSelectsTheProfileOfTheChain) {
  World w("[default]\novx_access_key_id = AKIDDEFAULT\novx_secret_access_key = s\n[profile dev]\novx_access_key_id = AKIDDEV\n"
          "ovx_secret_access_key = s\n");
  auto chain_for = [&](std::optional<std::string> name) {
    ovx_config::default_provider::credentials::Builder b;
    // The name is set before configure, so this also checks that configure, given a config without
    // a profile, doesn't clear it.
    if (name) b.profile_name(*name);
    b.configure(w.config()).set_region(ovx_types::Region{"r"});
    // Building is itself asynchronous and consumes the builder, hence the move and the run.
    return run(std::move(b).build());
  };
  auto dev = ask(chain_for("dev"));
  ASSERT_TRUE(dev) << text_of(dev);
  EXPECT_EQ(dev->access_key_id(), "AKIDDEV");
  auto fallback = ask(chain_for(std::nullopt));
  ASSERT_TRUE(fallback) << text_of(fallback);
  EXPECT_EQ(fallback->access_key_id(), "AKIDDEFAULT");
  // Pins the order in which the providers are asked. The keys above came from the second entry,
  // since the environment of this World holds no access key.
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(chain_for(std::nullopt)),
            "DefaultCredentialsChain { provider_chain: CredentialsProviderChain { providers: [\"Environment\", \"Profile\", "
            "\"WebIdentityToken\", \"QcxContainer\", \"Zb7InstanceMetadata\"] } }");
}

// The token counterpart of ask, with the same rule that the coroutine takes the provider as a
// parameter and captures nothing.
ovx_credential_types::TokenResult ask_token(const ovx_credential_types::TokenProvider& p) {
  return run([](const ovx_credential_types::TokenProvider& q) -> ovx::runtime::Task<ovx_credential_types::TokenResult> {
    auto f = q.provide_token();
    co_return co_await f;
  }(p));
}

// The two blocks show both outcomes of a profile without a token. Static keys resolve to a valid
// chain that has no pellan-session, which is not loaded and repeats; a home without profiles is an
// invalid configuration, which stops the chain and is handed out once. The credentials provider
// differs there: it answers not loaded when no files exist.
TEST(DefaultTokenChain, AnswersByTheProfileBase) {
  {
    World w("[default]\n" + std::string(keys_c));
    ovx_config::default_provider::token::Builder b;
    b.configure(w.config()).token_builder_region(std::nullopt);
    auto chain = std::move(b).build_with_region(std::nullopt);
    // The second round must give the same kind and text, so that a caller can go on to another
    // provider each time.
    for (int i = 0; i < 2; ++i) {
      auto got = ask_token(chain);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), Kind::not_loaded);
      EXPECT_EQ(ovx_fernix_types::error_chain_text(got.error()),
                "the access token provider was not enabled: no credentials found in chain. Attempted:\n"
                "  Profile: the access token provider was not enabled: no pellan-session configured in profile file");
    }
  }
  {
    World w("");
    Capture capture;
    auto b = profile::token::ProfileFileTokenProvider::builder();
    b.configure(w.config());
    auto chain = ovx_config::meta::token::TokenProviderChain::first_try(
        "Profile", std::make_shared<const profile::token::ProfileFileTokenProvider>(b.build()));
    auto first = ask_token(chain);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), Kind::invalid_configuration);
    EXPECT_EQ(first.error().source()->to_string(), "No profiles were defined");
    // Counted before the second request, which fails too and could add a warning of its own.
    EXPECT_EQ(capture.at(lg::Level::warning, "ovx_config::meta::token").size(), 1u);
    auto second = ask_token(chain);
    ASSERT_FALSE(second);
    EXPECT_EQ(ovx_fernix_types::error_chain_text(second.error()),
              "unexpected access token providererror: profile file token provider initialization error already taken");
  }
}

// A provider that fails with a chosen error and counts how often it was asked, so a test can prove
// that a chain did or did not reach it.
struct Declines final : ovx_credential_types::CredentialsProvider {
  ovx_credential_types::CredentialsError error;
  // Mutable because credentials() is const in the interface.
  mutable int asked = 0;
  explicit Declines(ovx_credential_types::CredentialsError e) : error(std::move(e)) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("Declines"); }
  ovx_credential_types::ProvideCredentials credentials() const override {
    // Counted when the request is made rather than when its answer is awaited.
    ++asked;
    // Passes on a copy of the stored error, so the same object can be asked again, as provider a
    // is in two chains below.
    return ovx_credential_types::ProvideCredentials::ready(std::unexpected(error));
  }
};

TEST(CredentialsProviderChain, WalksUntilAnAnswerOrARealFailure) {
  using ovx_config::meta::credentials::chain::CredentialsProviderChain;
  // A chain without providers is an error with its own cause, not an empty list of attempts.
  auto empty = ask(CredentialsProviderChain());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().source()->to_string(), "no providers were configured in the chain");

  auto a = std::make_shared<Declines>(CredentialsError::not_loaded(ovx_fernix_types::message_error("no a")));
  // An error without a cause prints its bare message: the B line below ends after "not enabled",
  // while the A line goes on with ": no a".
  auto b = std::make_shared<Declines>(CredentialsError::not_loaded(nullptr));
  auto both = ask(CredentialsProviderChain::first_try("A", a).or_else("B", b));
  ASSERT_FALSE(both);
  // When each provider declines, the chain itself is not loaded, so it can be nested in another
  // chain that moves on. Its cause lists the attempts in the order they were added.
  EXPECT_EQ(both.error().kind(), Kind::not_loaded);
  EXPECT_EQ(both.error().source()->to_string(),
            "no credentials found in chain. Attempted:\n  A: the credential provider was not enabled: no a\n  B: the credential provider was not enabled");

  auto broken = std::make_shared<Declines>(CredentialsError::invalid_configuration(ovx_fernix_types::message_error("bad")));
  auto later = std::make_shared<Declines>(CredentialsError::not_loaded(nullptr));
  // Starts after the earlier chains have run, so the records below belong to the last chain alone.
  Capture capture;
  auto stopped = ask(CredentialsProviderChain::first_try("A", a).or_else("Broken", broken).or_else("Later", later));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), Kind::invalid_configuration);
  // Any kind other than not loaded would hide a real fault if the walk went on, so the provider
  // after Broken must stay unasked.
  EXPECT_EQ(later->asked, 0);
  auto warnings = capture.at(lg::Level::warning, "ovx_config::meta::credentials::chain");
  // A declined as well, but not loaded is an ordinary step and gives no warning; the single record
  // comes from Broken.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "provider failed to provide credentials");
  EXPECT_EQ(field(warnings[0], "provider"), "Broken");
}

TEST(AssumeRole, SessionNamesFromTheClock) {
  using ovx_config::assume_role::default_session_name;
  // The suffix is whole milliseconds, cut off and not rounded: 999'000 nanoseconds give 0, and
  // 250'900'000 give 250 in the next line. A time before 1970 has no such number and gives no
  // name.
  EXPECT_EQ(default_session_name("assume-role-from-profile", ovx::base::SystemTime::from_unix(0, 999'000)), "assume-role-from-profile-0");
  EXPECT_EQ(default_session_name("b", ovx::base::SystemTime::from_unix(0, 250'900'000)), "b-250");
  EXPECT_EQ(default_session_name("b", ovx::base::SystemTime::from_unix(-1)), std::nullopt);

  // A clock before 1970 is an answer of the hop, not a stop; nothing is sent.
  ovx_config::assume_role::AssumeRoleProvider hop("qrn:role", std::nullopt, std::nullopt,
                                                 ovx_fernix_async::time::static_time_source(ovx::base::SystemTime::from_unix(-5)));
  auto config = ovx_types::sdk_config::SdkConfigBuilder().build();
  auto got = run(hop.credentials(ovx_credential_types::Credentials("AKID", "s", std::nullopt, std::nullopt, "Test"), config));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), Kind::unhandled);
}

// A clock before 1970 where a default session name is needed: the request's error, never a stop.
TEST(AssumeRole, AClockBefore1970IsAnError) {
  // The profile and the variables below describe the same role and token file, so one fixture
  // reaches the session name by two routes: through the profile chain and through the web identity
  // provider directly.
  World w("[default]\nrole_qrn = qrn:role\nweb_identity_token_file = /h/token\n");
  w.env->set("OVX_WEB_IDENTITY_TOKEN_FILE", "/h/token");
  w.env->set("OVX_ROLE_QRN", "qrn:role");
  // The clock stands one day, 86400 seconds, before 1970. The config is put together by hand
  // because World::config offers no way to pass a time source.
  auto config = pc::provider_config_init(ovx_fernix_async::time::static_time_source(ovx::base::SystemTime::from_unix(-86400)), std::nullopt);
  config = pc::provider_config_with_env(pc::provider_config_with_fs(std::move(config), w.fs), w.env);
  auto b = profile::credentials::ProfileFileCredentialsProvider::builder();
  b.configure(config);
  auto from_profile = ask(b.build());
  ASSERT_FALSE(from_profile);
  // The profile provider wraps the failure of its base, so the outer kind is provider error and
  // the clock's own unhandled error sits one level down as the source.
  EXPECT_EQ(from_profile.error().kind(), Kind::provider_error);
  ASSERT_NE(from_profile.error().source(), nullptr);
  // The cast isn't checked at run time; it holds only as long as the profile provider stores the
  // base's CredentialsError as the direct source.
  EXPECT_EQ(static_cast<const CredentialsError*>(from_profile.error().source())->kind(), Kind::unhandled);
  auto web = ovx_config::web_identity_token::WebIdentityTokenCredentialsProvider::builder();
  web.configure(config);
  auto from_env = ask(std::move(web).build());
  ASSERT_FALSE(from_env);
  // Asked directly, the web identity provider has no wrapper around it, so the same failure shows
  // its kind at the top.
  EXPECT_EQ(from_env.error().kind(), Kind::unhandled);
}

// The account is the fifth part between colons. Later colons belong to the resource and don't
// matter, five parts are enough, and an empty fifth part gives an empty account id rather than an
// error. With a:b:c:d there is no fifth part, and the conversion fails.
TEST(QuarnCredentials, AccountIdFromTheRoleUser) {
  struct Case {
    const char* name;
    const char* qrn;
    std::string want;
  };
  const Case cases[] = {
      {"role", "qrn:ovx:quarn::acct:assumed-role/Admin/s1", "acct"},
      {"colons_in_resource", "qrn:ovx:quarn::acct:assumed-role:with:colons", "acct"},
      {"five_parts", "a:b:c:d:e", "e"},
      {"empty_account", "qrn:ovx:quarn:::x", ""},
      {"four_parts", "a:b:c:d", "error: QRN must have 6 components delimited by `:`"},
  };
  ovx_sdk_quarn::types::Credentials record{"AKID", "secret", "token", ovx_fernix_types::DateTime::from_secs(1'900'000'000)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ovx_config::quarn_credentials::quarn_credentials_into_credentials(record, ovx_sdk_quarn::types::AssumedRoleUser{"id", c.qrn},
                                                                                 "AssumeRoleProvider");
    // Puts the account or the cause of the error into one string, with a prefix that keeps an
    // error apart from an account id.
    EXPECT_EQ(got ? got->account_id()->inner : "error: " + got.error().source()->to_string(), c.want);
  }
  // A missing role user is not an error: the credentials are still made, only without an account
  // id, and the expiry is carried over to the second.
  auto without_user = ovx_config::quarn_credentials::quarn_credentials_into_credentials(record, std::nullopt, "AssumeRoleProvider");
  ASSERT_TRUE(without_user);
  EXPECT_FALSE(without_user->account_id());
  EXPECT_EQ(without_user->expiry(), ovx::base::SystemTime::from_unix(1'900'000'000));
}

}  // namespace
