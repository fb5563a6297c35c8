// ovx-lc-digest ALGORITHM FILE...: prints "<hex digest>  <file>" per file, the format of coreutils'
// sha*sum and md5sum, so the two can be compared line for line. ALGORITHM is a digest name the
// library knows (md5, sha1, sha224, sha256, sha384, sha512, sha3-256, ...).
#include <cstdio>
#include <vector>

#include "ovxlc/digest.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ovx-lc-digest ALGORITHM FILE...\n");
    return 2;
  }
  const EVP_MD *md = EVP_get_digestbyname(argv[1]);
  if (md == nullptr || (EVP_MD_flags(md) & EVP_MD_FLAG_XOF)) {
    std::fprintf(stderr, "ovx-lc-digest: unknown or extendable-output digest %s\n", argv[1]);
    return 2;
  }
  int status = 0;
  std::vector<uint8_t> buf(1 << 16);
  for (int i = 2; i < argc; i++) {
    std::FILE *f = std::fopen(argv[i], "rb");
    if (f == nullptr) {
      std::perror(argv[i]);
      status = 1;
      continue;
    }
    EVP_MD_CTX ctx;
    EVP_MD_CTX_init(&ctx);
    bool ok = EVP_DigestInit_ex(&ctx, md, nullptr);
    size_t n;
    while (ok && (n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
      ok = EVP_DigestUpdate(&ctx, buf.data(), n);
    }
    ok = ok && !std::ferror(f);
    std::fclose(f);
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    ok = ok && EVP_DigestFinal(&ctx, out, &len);
    EVP_MD_CTX_cleanup(&ctx);
    if (!ok) {
      std::fprintf(stderr, "ovx-lc-digest: %s: read or digest failed\n", argv[i]);
      status = 1;
      continue;
    }
    for (unsigned j = 0; j < len; j++) std::printf("%02x", out[j]);
    std::printf("  %s\n", argv[i]);
  }
  return status;
}
