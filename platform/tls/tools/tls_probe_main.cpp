// tls-probe: see tools.hpp.
#include <cstdio>

#include "crypto/interface/lc.hpp"
#include "platform/tls/tools/tools.hpp"

// Sets up the crypto library before the probe runs, then prints usage errors (exit 2) to stderr
// and other results to stdout.
int main(int argc, char** argv) {
  ovx::lc::init();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto r = ovx::tls::tools::tls_probe(args, ovx::tls::default_provider());
  std::fputs(r.output.c_str(), r.exit_code == 2 ? stderr : stdout);
  return r.exit_code;
}
