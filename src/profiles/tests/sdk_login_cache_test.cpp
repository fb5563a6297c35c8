// The login cache file the console sign-in writes, read by the SDK's console-login provider from
// the same path, and refreshed by it through the console sign-in fake (which checks the DPoP proof
// of the session key the application stored).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "crypto/interface/digest.hpp"
#include "crypto/interface/ecdsa.hpp"
#include "platform/base/encoding.hpp"
#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_config/login/provider.hpp"
#include "src/profiles/console_login.hpp"
#include "testing/fake_json_services.hpp"

namespace zarn::profiles {
namespace {

namespace fs = std::filesystem;

struct SettableClock final : ovx_fernix_async::time::TimeSource {
  std::shared_ptr<std::atomic<int64_t>> seconds = std::make_shared<std::atomic<int64_t>>(1'896'133'500);
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("SettableClock"); }
  ovx::base::SystemTime now() const override { return ovx::base::SystemTime::from_unix(seconds->load()); }
};

std::string ec_pem(const ovx::lc::EcdsaKeyPair& pair) {
  const std::string body = ovx::base::base64_encode(pair.private_key_to_der().value().span());
  std::string out = "-----BEGIN EC PRIVATE KEY-----\n";
  for (size_t at = 0; at < body.size(); at += 64) out += body.substr(at, 64) + "\n";
  return out + "-----END EC PRIVATE KEY-----\n";
}

TEST(SdkLoginCache, TheProviderReadsAndRefreshesWhatTheSignInWrote) {
  const fs::path home = fs::temp_directory_path() / ("zarn_sdk_login_" + std::to_string(::getpid()));
  fs::create_directories(home);
  SettableClock clock;
  const auto key = ovx::lc::EcdsaKeyPair::generate(ovx::lc::ecdsa_p256_sha256_fixed).value();
  auto b64 = [](std::span<const uint8_t> b) { return ovx::base::base64url_encode(b); };
  auto expect = std::make_shared<const std::function<ovx::testing::DpopExpectations()>>([&] {
    return ovx::testing::DpopExpectations{clock.seconds->load(), b64(key.public_key_bytes().subspan(1, 32)), b64(key.public_key_bytes().subspan(33, 32))};
  });
  auto fake = ovx::testing::FakeJsonService::start({ovx::testing::console_create_oauth2_token_route_with_dpop(expect)}).value();
  auto env = std::make_shared<ovx::base::FixedEnvironment>();
  env->set("HOME", home.string());
  env->set("OVX_ENDPOINT_URL", fake->endpoint());

  const std::string session = "qrn:ovx:lodare:eu-west-1:123456789012:session/abc";
  TokenResponse token{{"ASIAAPP", "app-secret", "app-token", std::nullopt, std::nullopt}, "urn:dpop", "app-refresh", "app-id", 900};
  ASSERT_TRUE(save_console_login_profile(*env, "render", "eu-west-1", token, ec_pem(key), " " + session + "\t", "123456789012", clock.seconds->load()));

  using namespace ovx_config::provider_config;
  auto config = provider_config_init(ovx_fernix_async::time::SharedTimeSource::make(clock), std::nullopt);
  config = provider_config_with_region(provider_config_with_env(std::move(config), env), ovx_types::Region{"eu-west-1"});
  auto builder = ovx_config::login::LoginCredentialsProvider::builder();
  builder.session_qrn(session).configure(config).enabled_from_profile(true);
  const auto provider = std::move(builder).build();
  ovx::runtime::Runtime rt({.workers = 1});
  auto load = [&] {
    return rt.block_on([](const ovx_config::login::LoginCredentialsProvider& p) -> ovx::runtime::Task<ovx_credential_types::CredentialsResult> {
      auto f = p.credentials();
      co_return co_await f;
    }(provider));
  };

  auto read = load();
  ASSERT_TRUE(read) << ovx_fernix_types::error_chain_text(read.error());
  EXPECT_EQ(read->access_key_id(), "ASIAAPP");
  EXPECT_EQ(read->session_token(), "app-token");
  EXPECT_EQ(read->account_id()->inner, "123456789012");
  EXPECT_EQ(read->expiry(), ovx::base::SystemTime::from_unix(clock.seconds->load() + 900));
  EXPECT_TRUE(fake->requests().empty());

  *clock.seconds += 700;  // inside the 300-second buffer: refreshed with the stored key
  auto refreshed = load();
  ASSERT_TRUE(refreshed) << ovx_fernix_types::error_chain_text(refreshed.error());
  EXPECT_EQ(refreshed->access_key_id(), "ASIALOGINTEST");
  ASSERT_EQ(fake->requests().size(), 1u);
  EXPECT_EQ(fake->requests()[0].verdict, "ok");
  const fs::path file = home / ".ovx/login/cache" / ovx::base::hex_encode(ovx::lc::digest(ovx::lc::sha256, ovx::base::as_bytes(session)).bytes());
  auto saved = nlohmann::json::parse(std::ifstream(file.string() + ".json"));
  EXPECT_EQ(saved["accessToken"]["accessKeyId"], "ASIALOGINTEST");
  EXPECT_EQ(saved["refreshToken"], "login-refresh-2");
  EXPECT_EQ(saved["clientId"], CONSOLE_LOGIN_CLIENT_ID);
  fs::remove_all(home);
}

}  // namespace
}  // namespace zarn::profiles
