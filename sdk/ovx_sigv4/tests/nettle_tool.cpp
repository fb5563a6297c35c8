// SHA-256 and HMAC-SHA256 from nettle, for the independent signer of the tests (a test oracle; the
// product never links nettle). One request per line on standard input, one hex answer per line:
//   sha256 <hex data>          -> digest
//   hmac <hex key> <hex data>  -> tag
// An empty hex field is written as "-".
#include <nettle/hmac.h>
#include <nettle/sha2.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out;
  if (s == "-") return out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

std::string hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string op, a, b;
    in >> op >> a >> b;
    uint8_t out[SHA256_DIGEST_SIZE];
    if (op == "sha256") {
      auto data = unhex(a);
      sha256_ctx ctx;
      sha256_init(&ctx);
      sha256_update(&ctx, data.size(), data.data());
      sha256_digest(&ctx, sizeof out, out);
    } else if (op == "hmac") {
      auto key = unhex(a), data = unhex(b);
      hmac_sha256_ctx ctx;
      hmac_sha256_set_key(&ctx, key.size(), key.data());
      hmac_sha256_update(&ctx, data.size(), data.data());
      hmac_sha256_digest(&ctx, sizeof out, out);
    } else {
      std::cerr << "unknown request: " << line << "\n";
      return 2;
    }
    std::cout << hex(out, sizeof out) << std::endl;
  }
  return 0;
}
