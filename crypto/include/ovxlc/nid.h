/* Numeric identifiers (NIDs) of the algorithms, curves, digests and key types the library knows.
 * 0 means undefined. */
#ifndef OVXLC_NID_H
#define OVXLC_NID_H

#define NID_undef 0
#define NID_md5 4
/* evp.h repeats some of these numbers as literals (EVP_PKEY_RSA is 6, EVP_PKEY_EC 408,
   EVP_PKEY_HKDF 969), so a value changed here must change there too. */
#define NID_rsaEncryption 6
#define NID_rsa 19
#define NID_dhKeyAgreement 28
#define NID_sha1 64
/* The MD5 and SHA-1 digests joined, 16 + 20 = 36 bytes, which RSA_sign takes without a prefix. */
#define NID_md5_sha1 114
#define NID_dsa 116
#define NID_ripemd160 117
#define NID_md4 257
#define NID_X9_62_id_ecPublicKey 408
#define NID_X9_62_prime256v1 415
#define NID_sha256 672
#define NID_sha384 673
#define NID_sha512 674
#define NID_sha224 675
#define NID_secp224r1 713
#define NID_secp256k1 714
#define NID_secp384r1 715
#define NID_secp521r1 716
#define NID_hmac 855
#define NID_mgf1 911
#define NID_rsassaPss 912
#define NID_rsaesOaep 919
#define NID_brainpoolP224r1 925
#define NID_brainpoolP256r1 927
#define NID_brainpoolP320r1 929
#define NID_brainpoolP384r1 931
#define NID_brainpoolP512r1 933
#define NID_X25519 948
#define NID_ED25519 949
#define NID_sha512_256 962
#define NID_sha3_224 965
#define NID_sha3_256 966
#define NID_sha3_384 967
#define NID_sha3_512 968
#define NID_hkdf 969
#define NID_kem 970
#define NID_sha512_224 978
#define NID_shake128 979
#define NID_shake256 980
/* Parameter sets, not key types: the key type is NID_kem, and EVP_PKEY_kem_set_params takes one of
   these three. */
#define NID_MLKEM512 988
#define NID_MLKEM768 989
#define NID_MLKEM1024 990
#define NID_PQDSA 993
/* Likewise parameter sets, for keys of type NID_PQDSA. */
#define NID_MLDSA44 994
#define NID_MLDSA65 995
#define NID_MLDSA87 996
#define NID_ED25519ph 997
#define NID_blake2b512 1056

#endif
