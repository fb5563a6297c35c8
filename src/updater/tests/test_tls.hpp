// Integration tests trust the private test CA of platform/tls, set before anything reads the
// system's roots, and reach the loopback fakes directly whatever proxy the machine names.
#pragma once

#include <cstdlib>

#include "platform/tls/tests/loopback.hpp"

namespace zarn::updater::test {

inline const bool trust_test_ca = [] {
  setenv("SSL_CERT_FILE", (ovx::tls::testing::chain_dir() + "/root-p256.pem").c_str(), 1);
  unsetenv("SSL_CERT_DIR");
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"}) {
    unsetenv(name);
  }
  return true;
}();

}  // namespace zarn::updater::test
