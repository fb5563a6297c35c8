// A caller of the credential-process provider in a process of its own, for the tests that need
// one: under a terminal, or one to interrupt or kill. Loads credentials once from the command
// given as its one argument and prints "loaded ACCESS_KEY_ID" or "failed CAUSE" on a line.
#include <cstdio>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_config/credential_process.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s COMMAND\n", argv[0]);
    return 2;
  }
  ovx::runtime::Runtime rt{{.workers = 1}};
  ovx_config::credential_process::CredentialProcessProvider provider(argv[1], std::nullopt);
  auto got = rt.block_on([](const ovx_config::credential_process::CredentialProcessProvider& p)
                             -> ovx::runtime::Task<ovx_credential_types::CredentialsResult> {
    auto f = p.credentials();
    co_return co_await f;
  }(provider));
  if (got) {
    std::printf("loaded %s\n", std::string(got->access_key_id()).c_str());
  } else {
    std::printf("failed %s\n", got.error().source() ? got.error().source()->to_string().c_str() : "");
  }
  std::fflush(stdout);
  return 0;
}
