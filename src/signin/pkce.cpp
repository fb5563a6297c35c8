/*
 * Draws the random texts of a sign-in, derives the challenge from the verifier and writes the
 * redirect and authorization URLs. All randomness comes through a passed-in source, so a fixed
 * source gives repeatable texts.
 */
#include "src/signin/pkce.hpp"

#include <array>

#include <fmt/format.h>

#include "crypto/interface/digest.hpp"
#include "crypto/interface/random.hpp"
#include "platform/base/encoding.hpp"
#include "platform/base/fatal.hpp"
#include "sdk/ovx_fernix_http/query_writer.hpp"
#include "src/constants/constants.hpp"
#include "src/profiles/console_login.hpp"

namespace zarn::oauth {

std::string_view console_login_service_domain() { return constants::provider_sign_in_domain; }

uint32_t secure_random_u32() {
  std::array<uint8_t, 4> bytes{};
  if (!ovx::lc::rand_fill(bytes)) ovx::base::fatal("the random generator failed");
  // Each byte is widened before its shift; left as a promoted int, a first byte of 128 or more
  // would be shifted into the sign bit.
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

std::string draw_random_text(size_t length, const RandomU32& random) {
  static_assert(random_text_alphabet.size() == 62);
  // 62 * 2^26 is 4160749568, so accepted values shift down to 0 through 61, exactly the alphabet's
  // indexes. For example, 0x6C000000 gives 27, which is 'b'. About one draw in 32 is rejected, and
  // a source that returns only rejected values would loop forever.
  constexpr uint32_t limit = 62u << 26;
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    uint32_t v = random();
    if (v >= limit) continue;
    out.push_back(random_text_alphabet[v >> 26]);
  }
  return out;
}

std::string pkce_challenge(std::string_view code_verifier) {
  // Hashes the verifier's characters as they stand, because the service repeats this on the text
  // it is sent.
  auto digest = ovx::lc::digest(ovx::lc::sha256, ovx::base::as_bytes(code_verifier));
  return ovx::base::base64url_encode(digest.bytes());
}

PkcePair generate_pkce_pair(const RandomU32& random) {
  PkcePair pair;
  std::string verifier = draw_random_text(64, random);
  pair.code_challenge = pkce_challenge(verifier);
  pair.code_verifier = ovx::base::SecretString(verifier);
  // The plain copy is wiped only after both the challenge and the SecretString have been made from
  // it.
  ovx::base::secure_wipe(verifier.data(), verifier.size());
  return pair;
}

std::string generate_oauth_state(const RandomU32& random) { return draw_random_text(32, random); }

std::string callback_redirect_uri(uint16_t port) { return fmt::format("http://127.0.0.1:{}/oauth/callback", port); }

std::string build_console_authorize_url(std::string_view region, std::string_view redirect_uri,
                                        std::string_view code_challenge, std::string_view state) {
  using ovx_fernix_http::form_percent_encode;
  return fmt::format(
      "https://{}.{}/v1/authorize?client_id={}&response_type=code&scope=openid&redirect_uri={}&code_challenge={}"
      "&code_challenge_method=SHA-256&state={}",
      region, console_login_service_domain(), profiles::CONSOLE_LOGIN_CLIENT_ID,
      form_percent_encode(redirect_uri).view(), form_percent_encode(code_challenge).view(),
      form_percent_encode(state).view());
}

}  // namespace zarn::oauth
