// What the credential document leaves in freed memory: the start of the secret key and of the
// session token is searched for in every block freed while it is read or written
// (testing/freed_memory.hpp), so a copy that a growing plain string left behind is found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/unique_fd.hpp"
#include "src/profiles/credentials_file.hpp"
#include "testing/freed_memory.hpp"

namespace zarn::profiles {
namespace {

TEST(CredentialDocument, LeavesNoCopyOfItsSecretsInFreedMemory) {
  // Secrets of the sizes a real answer has (a session token is hundreds of bytes), so that the
  // document grows several times while it is written.
  const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY" + std::string(24, 'k');
  const std::string token = "IQoJb3JpZ2luX2VjEHoaCXVzLXdlc3QtMiJHMEUCIQ" + std::string(700, 't');
  CredentialProcessOutput output{
      1, "AKIAIOSFODNN7EXAMPLE", ovx::base::SecretString(secret), ovx::base::SecretString(token), {1896134400, 0},
      "123456789012"};
  int found = ovx::testing::freed_blocks_holding(
      {std::string_view(secret).substr(0, 16), std::string_view(token).substr(0, 16)}, [&] {
        ovx::base::SecretString document;
        write_credential_process_output_2(output, document);
        EXPECT_TRUE(document.reveal().contains(secret));
        EXPECT_TRUE(document.reveal().contains(token));
      });
  EXPECT_EQ(found, 0) << "freed blocks still holding the secret key or the session token";
}

// Canaries long enough that a document holding them grows while it is read and written.
const std::string canary_secret = "CANARYsecretKEY0" + std::string(60, 's');
const std::string canary_token = "CANARYsessionTOK" + std::string(600, 't');

// The search counts what the code under test left: a block freed while it runs may be handed
// storage that the test itself had, so every copy of a canary the test makes is in wiping storage.
ovx::base::SecretString joined(std::initializer_list<std::string_view> parts) {
  ovx::base::SecretString text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

ovx::base::SecretString document_with(std::string_view expiration, std::string_view tail) {
  return joined({R"({"Version":1,"AccessKeyId":"AKID","SecretAccessKey":")", canary_secret, R"(","SessionToken":")",
                 canary_token, R"(","Expiration":")", expiration, "\"", tail});
}

// Runs `body` with the check armed; the number of freed blocks that still held a canary.
int freed_blocks_with_canaries(const std::function<void()>& body) {
  return ovx::testing::freed_blocks_holding(
      {std::string_view(canary_secret).substr(0, 16), std::string_view(canary_token).substr(0, 16)}, body);
}

// Each way the reader can end: accepted, and refused after, inside or before the secrets. The
// input itself sits in wiping storage, so only the reader's own copies can be found.
TEST(CredentialDocument, ReaderLeavesNoCopyOnAnyPath) {
  struct Case {
    std::string_view name;
    ovx::base::SecretString text;
    bool accepted;
  };
  const Case cases[] = {
      {"accepted", document_with("2030-01-01T00:00:00Z", "}"), true},
      {"trailing characters", document_with("2030-01-01T00:00:00Z", "} x"), false},
      {"bad expiration", document_with("soon", "}"), false},
      {"duplicate member", document_with("2030-01-01T00:00:00Z", R"(,"SessionToken":"again"})"), false},
      {"missing expiration", joined({R"({"Version":1,"SecretAccessKey":")", canary_secret, R"("})"}), false},
      {"bad escape inside the secret", joined({R"({"SecretAccessKey":")", canary_secret, R"(\q"})"}), false},
      {"ends inside the token", joined({R"({"SessionToken":")", canary_token}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int found = freed_blocks_with_canaries([&] {
      auto read = read_credential_process_output(c.text.reveal());
      EXPECT_EQ(read.has_value(), c.accepted);
    });
    EXPECT_EQ(found, 0) << "freed blocks still holding the secret key or the session token";
  }
}

// get-credentials on every path, its refusals included: the file's text, the record and the
// printed document never leave a secret behind.
TEST(CredentialDocument, StoredCredentialsLeaveNoCopyOnAnyPath) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("freed-memory-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Written straight from wiping storage: a stream's buffer would be freed holding the canaries.
  auto store = [&](std::string_view profile, std::string_view text) {
    ovx::base::UniqueFd file(::open((dir / ("credentials_" + std::string(profile) + ".json")).c_str(),
                                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    ASSERT_TRUE(ovx::base::write_all(file.get(), text));
  };
  store("fine", document_with("2030-01-01T00:00:00Z", "}").reveal());
  store("expired", document_with("2001-01-01T00:00:00Z", "}").reveal());
  store("malformed", document_with("2030-01-01T00:00:00Z", "} x").reveal());
  store("torn", document_with("2030-01-01T00:00:00Z", "").reveal().substr(0, 300));
  const auto now = ovx::base::SystemTime::from_unix(1'700'000'000);
  struct Case {
    std::string_view name, profile;
    std::optional<StoredCredentialsFault> fault;
  };
  const Case cases[] = {
      {"printed", "fine", std::nullopt},
      {"expired", "expired", StoredCredentialsFault::expired},
      {"malformed", "malformed", StoredCredentialsFault::unknown},
      {"torn", "torn", StoredCredentialsFault::unknown},
      {"missing file", "nobody", StoredCredentialsFault::unknown},
      {"not a file name", "../fine", StoredCredentialsFault::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int found = freed_blocks_with_canaries([&] {
      auto text = read_stored_credentials(dir, c.profile, now);
      if (c.fault) {
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error(), *c.fault);
      } else {
        ASSERT_TRUE(text.has_value());
        EXPECT_TRUE(text->reveal().contains(canary_token));
      }
    });
    EXPECT_EQ(found, 0) << "freed blocks still holding the secret key or the session token";
  }
  std::filesystem::remove_all(dir);
}

// The check finds what it looks for: a plain string grown around the secret leaves it behind.
TEST(CredentialDocument, TheCheckFindsAPlainStringsCopies) {
  const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  int found = ovx::testing::freed_blocks_holding({std::string_view(secret).substr(0, 16)}, [&] {
    std::string plain;
    plain += secret;
    plain += std::string(200, 'x');
  });
  EXPECT_GT(found, 0);
}

}  // namespace
}  // namespace zarn::profiles
