// x509-verify: see tools.hpp.
#include <cstdio>

#include "crypto/interface/lc.hpp"
#include "platform/tls/tools/tools.hpp"

// Checks a chain with the default provider's signature verifier; FAIL lines go to stdout, and only
// exit 2 output to stderr.
int main(int argc, char** argv) {
  ovx::lc::init();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto r = ovx::tls::tools::x509_verify(args, *ovx::tls::default_provider()->verifier);
  std::fputs(r.output.c_str(), r.exit_code == 2 ? stderr : stdout);
  return r.exit_code;
}
