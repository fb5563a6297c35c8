/* X25519 key agreement (RFC 7748) and Ed25519 signatures (RFC 8032: pure and pre-hashed). Keys,
 * values and signatures are the little-endian byte strings of the RFCs. No state; thread-safe; the
 * secret-dependent work runs in constant time. A random-number failure ends the process. */
#ifndef OVXLC_CURVE25519_H
#define OVXLC_CURVE25519_H

#include "ovxlc/base.h"

OVX_LC_BEGIN_C

#define X25519_PRIVATE_KEY_LEN 32
#define X25519_PUBLIC_VALUE_LEN 32
#define X25519_SHARED_KEY_LEN 32

#define ED25519_PRIVATE_KEY_LEN 64 /* the seed, then the public key */
#define ED25519_PUBLIC_KEY_LEN 32
#define ED25519_SIGNATURE_LEN 64
#define ED25519_SEED_LEN 32

/* A new key pair. The stored private key has bits 0-2 and 255 set and bit 254 clear; every use
 * clamps a copy, so it acts as its clamped form. */
OVX_LC_EXPORT void X25519_keypair(uint8_t out_public_value[32], uint8_t out_private_key[32])
    OVX_LC_SYM(X25519_keypair);
OVX_LC_EXPORT void X25519_public_from_private(uint8_t out_public_value[32], const uint8_t private_key[32])
    OVX_LC_SYM(X25519_public_from_private);
/* The shared secret into out_shared_key (written in every case). Returns 0 when it is all zero (the
 * peer value has small order), 1 otherwise. */
OVX_LC_EXPORT int X25519(uint8_t out_shared_key[32], const uint8_t private_key[32],
                         const uint8_t peer_public_value[32]) OVX_LC_SYM(X25519);

/* A new key pair: out_private_key is the 32-byte seed followed by the public key. Returns 1. */
OVX_LC_EXPORT int ED25519_keypair(uint8_t out_public_key[32], uint8_t out_private_key[64])
    OVX_LC_SYM(ED25519_keypair);
OVX_LC_EXPORT void ED25519_keypair_from_seed(uint8_t out_public_key[32], uint8_t out_private_key[64],
                                             const uint8_t seed[32]) OVX_LC_SYM(ED25519_keypair_from_seed);

/* Pure Ed25519. Sign returns 1; verify returns 1 for a valid signature and 0 otherwise, without an
 * error entry. Verification refuses S at or above the group order and public keys that are not
 * canonical encodings of curve points. */
OVX_LC_EXPORT int ED25519_sign(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                               const uint8_t private_key[64]) OVX_LC_SYM(ED25519_sign);
OVX_LC_EXPORT int ED25519_verify(const uint8_t *message, size_t message_len, const uint8_t signature[64],
                                 const uint8_t public_key[32]) OVX_LC_SYM(ED25519_verify);

/* Ed25519ph over a SHA-512 digest, with a context of at most 255 bytes (null only when empty). A
 * longer context, or a null one with a length, queues ERR_LIB_CRYPTO entries and returns 0. */
OVX_LC_EXPORT int ED25519ph_sign_digest(uint8_t out_sig[64], const uint8_t digest[64],
                                        const uint8_t private_key[64], const uint8_t *context,
                                        size_t context_len) OVX_LC_SYM(ED25519ph_sign_digest);
OVX_LC_EXPORT int ED25519ph_verify_digest(const uint8_t digest[64], const uint8_t signature[64],
                                          const uint8_t public_key[32], const uint8_t *context,
                                          size_t context_len) OVX_LC_SYM(ED25519ph_verify_digest);

OVX_LC_END_C

#endif
