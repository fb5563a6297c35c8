// Run under valgrind's memcheck: marks keys and messages secret and runs the secret-handling code of
// the library on them. Memcheck reports any branch or memory index that depends on a secret byte, so
// the run must be clean. With the argument "canary" it branches on a secret on purpose, proving that
// the check fires (that run must fail).
#include <cstdio>
#include <cstring>

#include "crypto/internal.h"
#include "ovxlc/hmac.h"
#include "ovxlc/sha.h"

namespace {

// A branch on a secret byte, with side effects the compiler cannot turn into a select.
__attribute__((noinline)) int canary(const uint8_t *secret) {
  if (secret[0] == 0x42) {
    std::puts("secret byte is 0x42");
    return 1;
  }
  std::puts("secret byte is not 0x42");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  uint8_t key[131], msg[300], other[300];
  for (size_t i = 0; i < sizeof(key); i++) key[i] = uint8_t(i * 3 + 1);
  for (size_t i = 0; i < sizeof(msg); i++) msg[i] = other[i] = uint8_t(i * 5 + 2);
  CONSTTIME_SECRET(key, sizeof(key));
  CONSTTIME_SECRET(msg, sizeof(msg));
  CONSTTIME_SECRET(other, sizeof(other));

  if (argc > 1 && std::strcmp(argv[1], "canary") == 0) {
    canary(key);
    return 0;
  }

  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  const EVP_MD *mds[] = {EVP_sha1(), EVP_sha256(), EVP_sha384(), EVP_sha512(), EVP_md5(), EVP_sha3_256()};
  for (const EVP_MD *md : mds) {
    // Key lengths below, at and above the block size: the long key is hashed first.
    for (size_t key_len : {size_t{16}, size_t{64}, size_t{131}}) {
      if (HMAC(md, key, key_len, msg, sizeof(msg), out, &len) == nullptr) return 1;
    }
  }
  uint8_t digest[64];
  SHA3_512(msg, sizeof(msg), digest);
  SHAKE256(msg, sizeof(msg), digest, 64);

  int diff = CRYPTO_memcmp(msg, other, sizeof(msg));
  CONSTTIME_DECLASSIFY(&diff, sizeof(diff));
  if (diff != 0) return 1;
  std::puts("secret-handling code ran without secret-dependent branches or indexes");
  return 0;
}
