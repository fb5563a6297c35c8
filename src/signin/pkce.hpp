// The values that tie one console sign-in to this attempt: the PKCE verifier and its S256
// challenge (RFC 7636), the OAuth state, the loopback redirect URI and the authorization URL
// built from them. Fresh for every attempt; nothing here is kept. Thread-safe: the random texts
// draw from the crypto library's per-thread generator.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/secret.hpp"

namespace zarn::oauth {

// The console sign-in service's domain; a region's host is "<region>." followed by it.
std::string_view console_login_service_domain();

// The characters the random texts are drawn from; their order fixes which value picks which.
inline constexpr std::string_view random_text_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A source of uniformly random 32-bit values.
using RandomU32 = std::function<uint32_t()>;
// The crypto library's per-thread generator.
uint32_t secure_random_u32();

// `length` characters of the alphabet, each from the top six bits of a value below 62 * 2^26;
// larger values are drawn again, so every character has the same chance.
std::string draw_random_text(size_t length, const RandomU32& random = secure_random_u32);

struct PkcePair {
  ovx::base::SecretString code_verifier;  // 64 characters of the alphabet
  std::string code_challenge;             // unpadded base64url of SHA-256(verifier), 43 characters
};

// The S256 challenge of a verifier.
std::string pkce_challenge(std::string_view code_verifier);
PkcePair generate_pkce_pair(const RandomU32& random = secure_random_u32);
// 32 characters of the alphabet.
std::string generate_oauth_state(const RandomU32& random = secure_random_u32);

// "http://127.0.0.1:<port>/oauth/callback".
std::string callback_redirect_uri(uint16_t port);

// "https://<region>.<domain>/v1/authorize?" with client_id (as it stands), response_type=code,
// scope=openid, redirect_uri, code_challenge, code_challenge_method=SHA-256 and state, the last
// three values percent-encoded. The region is not checked.
std::string build_console_authorize_url(std::string_view region, std::string_view redirect_uri,
                                        std::string_view code_challenge, std::string_view state);

}  // namespace zarn::oauth
