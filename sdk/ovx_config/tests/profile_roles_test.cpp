// Role hops of a profile chain against the strict loopback security-token fake of testing/: each
// hop signed with the credentials of the step before, session names, the account id taken from
// the role's QRN, and a failing second hop.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_config/profile/credentials.hpp"
#include "sdk/ovx_config/tests/support.hpp"
#include "testing/fake_quarn.hpp"

namespace {

using namespace ovx_config::testing;
namespace pc = ovx_config::provider_config;
using Kind = ovx_credential_types::ProviderErrorKind;

// A form parameter of a request body, percent-decoded; "<absent>" when the body lacks it.
std::string role_form_param(std::string_view body, std::string_view name) {
  const std::string key = std::string(name) + "=";
  for (size_t at = 0; at <= body.size();) {
    size_t end = std::min(body.find('&', at), body.size());
    std::string_view pair = body.substr(at, end - at);
    if (pair.starts_with(key)) {
      std::string out;
      for (size_t i = key.size(); i < pair.size(); ++i) {
        if (pair[i] == '%' && i + 2 < pair.size()) {
          out += static_cast<char>(std::stoi(std::string(pair.substr(i + 1, 2)), nullptr, 16));
          i += 2;
        } else {
          out += pair[i];
        }
      }
      return out;
    }
    at = end + 1;
  }
  return "<absent>";
}

constexpr int64_t fake_now = 1'800'000'000;

constexpr std::string_view two_hops =
    "[profile top]\nrole_qrn = qrn:ovx:iam::111122223333:role/top\nsource_profile = mid\nrole_session_name = top-session\n"
    "[profile mid]\nrole_qrn = qrn:ovx:iam::444455556666:role/mid\nsource_profile = base\nexternal_id = ext-1\n"
    "[profile base]\novx_access_key_id = AKIDQUARNTEST\novx_secret_access_key = quarn-test-secret\n";

class ProfileRoles : public ::testing::Test {
 protected:
  ovx::runtime::Runtime rt{{.workers = 1}};
  TempDir dir;
  std::unique_ptr<ovx::testing::FakeQuarn> fake = ovx::testing::FakeQuarn::start(fake_options()).value();

  static ovx::testing::FakeQuarnOptions fake_options() {
    ovx::testing::FakeQuarnOptions o;
    o.server_time = fake_now;
    return o;
  }

  ovx_credential_types::CredentialsResult load_top() {
    dir.write("h/.ovx/config", two_hops);
    auto env = fixed_env({{"HOME", "/h"}, {"OVX_ENDPOINT_URL", fmt::format("http://127.0.0.1:{}", fake->port())}});
    auto clock = ovx_fernix_async::time::static_time_source(ovx::base::SystemTime::from_unix(fake_now, 123'456'789));
    auto config = pc::provider_config_init(clock, std::nullopt);
    config = pc::provider_config_with_env(pc::provider_config_with_fs(std::move(config), std::make_shared<CountingFs>(dir.path)), env);
    config = pc::provider_config_with_region(std::move(config), ovx_types::Region{"us-east-1"});
    auto b = ovx_config::profile::credentials::ProfileFileCredentialsProvider::builder();
    b.configure(config).profile_name("top");
    auto provider = b.build();
    return rt.block_on([](const ovx_config::profile::credentials::ProfileFileCredentialsProvider& p)
                           -> ovx::runtime::Task<ovx_credential_types::CredentialsResult> {
      auto f = p.credentials();
      co_return co_await f;
    }(provider));
  }
};

TEST_F(ProfileRoles, TwoHopsEachSignedWithTheStepBefore) {
  Capture capture;
  auto got = load_top();
  ASSERT_TRUE(got) << ovx_fernix_types::error_chain_text(got.error());
  EXPECT_EQ(got->provider_name(), "AssumeRoleProvider");
  EXPECT_EQ(got->access_key_id(), "ASIAQUARNTEST");
  EXPECT_EQ(got->session_token(), "assumed-token");
  EXPECT_EQ(got->expiry(), ovx::base::SystemTime::from_unix(1893553445));
  ASSERT_TRUE(got->account_id());
  EXPECT_EQ(got->account_id()->inner, "111122223333");  // from the last role's QRN
  EXPECT_EQ(got->features_mut(), ovx_credential_types::CredentialFeatures{ovx_credential_types::CredentialFeature::credentials_profile});

  auto seen = fake->requests();
  ASSERT_EQ(seen.size(), 2u);
  struct Want {
    std::string key, role, session, external_id;
    bool token;
  };
  const Want want[] = {
      {"AKIDQUARNTEST", "qrn:ovx:iam::444455556666:role/mid", "assume-role-from-profile-1800000000123", "ext-1", false},
      {"ASIAQUARNTEST", "qrn:ovx:iam::111122223333:role/top", "top-session", "<absent>", true},
  };
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].verdict, "ok");
    EXPECT_EQ(seen[i].action, "AssumeRole");
    EXPECT_TRUE(seen[i].headers["authorization"].starts_with("OVX4-HMAC-SHA256 Credential=" + want[i].key + "/"))
        << seen[i].headers["authorization"];
    EXPECT_EQ(seen[i].headers.contains("x-vqz-security-token"), want[i].token);
    EXPECT_EQ(role_form_param(seen[i].body, "RoleQrn"), want[i].role);
    EXPECT_EQ(role_form_param(seen[i].body, "RoleSessionName"), want[i].session);
    EXPECT_EQ(role_form_param(seen[i].body, "ExternalId"), want[i].external_id);
    EXPECT_EQ(role_form_param(seen[i].body, "DurationSeconds"), "<absent>");
  }
  std::vector<std::string> info;
  for (const auto& r : capture.at(lg::Level::info, "ovx_config::profile::credentials")) info.push_back(r.message);
  EXPECT_EQ(info, (std::vector<std::string>{"constructed abstract provider from config file", "loaded base credentials",
                                            "loaded assume role credentials", "loaded assume role credentials"}));
  for (const auto& r : capture.sink->records())
    for (const auto& f : r.fields) {
      EXPECT_EQ(f.value.find("quarn-test-secret"), std::string::npos) << r.message;
      EXPECT_EQ(f.value.find("assumed-secret"), std::string::npos) << r.message;
    }
}

TEST_F(ProfileRoles, AFailingSecondHopStopsWithItsError) {
  const std::string first =
      "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>ASIAQUARNTEST</AccessKeyId><SecretAccessKey>assumed-secret"
      "</SecretAccessKey><SessionToken>assumed-token</SessionToken><Expiration>2030-01-02T03:04:05Z</Expiration></Credentials>"
      "</AssumeRoleResult></AssumeRoleResponse>";
  const std::string denied =
      "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code><Message>not allowed to assume top</Message></Error>"
      "<RequestId>r</RequestId></ErrorResponse>";
  fake->script("AssumeRole", {{200, first, {}}, {403, denied, {}}});
  Capture capture;
  auto got = load_top();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), Kind::provider_error);
  const std::string text = ovx_fernix_types::error_chain_text(got.error());
  EXPECT_NE(text.find("not allowed to assume top"), std::string::npos) << text;
  EXPECT_EQ(fake->requests().size(), 2u);
  size_t loaded = 0;
  for (const auto& r : capture.at(lg::Level::info, "ovx_config::profile::credentials")) loaded += r.message == "loaded assume role credentials";
  EXPECT_EQ(loaded, 1u);
  auto warnings = capture.at(lg::Level::warning, "ovx_config::profile::credentials");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "failed to load assume role credentials");
  EXPECT_NE(field(warnings[0], "provider").find("role/top"), std::string::npos);
}

}  // namespace
