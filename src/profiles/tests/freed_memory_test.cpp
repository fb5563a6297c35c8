// What the credential document leaves in freed memory. This executable replaces the global
// allocation functions: while a check is armed, every block handed back is searched for the start
// of the secret key and of the session token before it is freed, so a copy that a growing plain
// string left behind is found where it would stay readable after the free.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "src/profiles/credentials_file.hpp"

namespace {

std::atomic<bool> armed{false};
std::string_view needles[2];
std::atomic<int> blocks_with_secrets{0};

void inspect(void* block, size_t size) {
  if (!armed.load() || block == nullptr) return;
  std::string_view bytes(static_cast<const char*>(block), size);
  for (std::string_view needle : needles) {
    if (!needle.empty() && bytes.find(needle) != std::string_view::npos) blocks_with_secrets.fetch_add(1);
  }
}

}  // namespace

void* operator new(size_t size) {
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  if (block) inspect(block, malloc_usable_size(block));
  std::free(block);
}
void operator delete(void* block, size_t size) noexcept {
  inspect(block, size);
  std::free(block);
}

namespace zarn::profiles {
namespace {

TEST(CredentialDocument, LeavesNoCopyOfItsSecretsInFreedMemory) {
  // Secrets of the sizes a real answer has (a session token is hundreds of bytes), so that the
  // document grows several times while it is written.
  const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY" + std::string(24, 'k');
  const std::string token = "IQoJb3JpZ2luX2VjEHoaCXVzLXdlc3QtMiJHMEUCIQ" + std::string(700, 't');
  CredentialProcessOutput output{1, "AKIAIOSFODNN7EXAMPLE", secret, token, {1896134400, 0}, "123456789012"};
  needles[0] = std::string_view(secret).substr(0, 16);
  needles[1] = std::string_view(token).substr(0, 16);
  blocks_with_secrets = 0;
  armed = true;
  {
    ovx::base::SecretString document;
    write_credential_process_output_2(output, document);
    EXPECT_TRUE(document.reveal().contains(secret));
    EXPECT_TRUE(document.reveal().contains(token));
  }
  armed = false;
  EXPECT_EQ(blocks_with_secrets.load(), 0) << "freed blocks still holding the secret key or the session token";
}

// The check finds what it looks for: a plain string grown around the secret leaves it behind.
TEST(CredentialDocument, TheCheckFindsAPlainStringsCopies) {
  const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  needles[0] = std::string_view(secret).substr(0, 16);
  needles[1] = {};
  blocks_with_secrets = 0;
  armed = true;
  {
    std::string plain;
    plain += secret;
    plain += std::string(200, 'x');
  }
  armed = false;
  EXPECT_GT(blocks_with_secrets.load(), 0);
}

}  // namespace
}  // namespace zarn::profiles
