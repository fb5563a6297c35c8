#include "src/signin/pkce.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <vector>

#include "src/profiles/console_login.hpp"

namespace zarn::oauth {
namespace {

TEST(Pkce, ChallengeOfTheRfc7636AppendixBVerifier) {
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, DrawsRejectValuesAtOrAbove62Times2To26) {
  // 62 << 26 and above would favour the first characters; they are drawn again.
  std::vector<uint32_t> values = {62u << 26, 0xffffffffu, 0, 61u << 26, (62u << 26) - 1, 1u << 26};
  size_t next = 0;
  RandomU32 stub = [&] { return values.at(next++); };
  EXPECT_EQ(draw_random_text(4, stub), "A99B");
  EXPECT_EQ(next, values.size());
}

TEST(Pkce, PairAndStateHaveTheirLengthsAlphabetAndChallenge) {
  PkcePair pair = generate_pkce_pair();
  const std::string verifier(pair.code_verifier.reveal());
  ASSERT_EQ(verifier.size(), 64u);
  EXPECT_EQ(verifier.find_first_not_of(random_text_alphabet), std::string::npos);
  EXPECT_EQ(pair.code_challenge.size(), 43u);
  EXPECT_EQ(pair.code_challenge.find_first_of("=+/"), std::string::npos);
  EXPECT_EQ(pair.code_challenge, pkce_challenge(verifier));
  std::set<std::string> states;
  for (int i = 0; i < 8; ++i) {
    std::string state = generate_oauth_state();
    EXPECT_EQ(state.size(), 32u);
    EXPECT_EQ(state.find_first_not_of(random_text_alphabet), std::string::npos);
    states.insert(state);
  }
  EXPECT_EQ(states.size(), 8u);
}

TEST(Pkce, AuthorizeUrlForAFixedPortAndRegion) {
  const std::string redirect = callback_redirect_uri(53682);
  EXPECT_EQ(redirect, "http://127.0.0.1:53682/oauth/callback");
  EXPECT_EQ(build_console_authorize_url("us-east-1", redirect, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "st4te"),
            fmt::format("https://us-east-1.{}/v1/authorize?client_id={}&response_type=code&scope=openid"
                        "&redirect_uri=http%3A%2F%2F127.0.0.1%3A53682%2Foauth%2Fcallback"
                        "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=SHA-256"
                        "&state=st4te",
                        console_login_service_domain(), profiles::CONSOLE_LOGIN_CLIENT_ID));
}

}  // namespace
}  // namespace zarn::oauth
