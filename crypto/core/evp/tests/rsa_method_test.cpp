// The RSA operation method's textual controls and the progress callback of RSA key generation
// through a key context.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/core/evp/internal.h"
#include "ovxlc/digest.h"
#include "ovxlc/err.h"
#include "ovxlc/evp.h"
#include "ovxlc/rsa.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One 2048-bit key for the whole file: generation is the slow part.
EVP_PKEY *test_key() {
  // Built on the first call and kept until the process ends. Callers share it and must not free
  // it.
  static EVP_PKEY *key = [] {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY *pkey = nullptr;
    EXPECT_EQ(1, EVP_PKEY_keygen_init(ctx));
    EXPECT_EQ(1, EVP_PKEY_keygen(ctx, &pkey));
    EVP_PKEY_CTX_free(ctx);
    return pkey;
  }();
  return key;
}

// Reads an integer setting back through the control interface. The two -1 arguments put no limit
// on key type or operation.
int get_int(EVP_PKEY_CTX *ctx, int command) {
  int value = 0;
  EXPECT_EQ(1, EVP_PKEY_CTX_ctrl(ctx, -1, -1, command, 0, &value));
  return value;
}

// Returns the newest reason code, or 0 for an empty queue, and clears the queue for the next
// check.
int reason_of_last_error() {
  const int reason = ERR_GET_REASON(ERR_peek_last_error());
  ERR_clear_error();
  return reason;
}

// Sends name and value pairs to a fresh context and checks the result code, the error and, for
// padding, the setting that was stored.
TEST(RsaCtrlStr, NamesAndValues) {
  enum Op { sign, keygen };
  // op picks the context the control is sent to. A result of 1 means accepted, -2 an unknown name
  // or an unusable value, and 0 another refusal, such as a missing value or a control that does
  // not fit the operation.
  struct Case {
    Op op;
    const char *name, *value;
    int result, reason;  // reason 0: no error expected
  } cases[] = {
      {sign, "rsa_padding_mode", "pss", 1, 0},
      {sign, "rsa_padding_mode", "pkcs1", 1, 0},
      {sign, "rsa_padding_mode", "PSS", -2, EVP_R_UNKNOWN_PADDING_NAME},
      {sign, "rsa_padding_mode", nullptr, 0, EVP_R_VALUE_MISSING},
      {keygen, "rsa_keygen_bits", "3072", 1, 0},
      {keygen, "rsa_keygen_bits", "0", -2, EVP_R_NO_PARAMETERS_SET},
      {keygen, "rsa_keygen_bits", "x12", -2, EVP_R_NO_PARAMETERS_SET},
      {keygen, "rsa_keygen_bits", "2147483648", -2, EVP_R_NO_PARAMETERS_SET},
      {keygen, "rsa_keygen_pubexp", "0x10001", 1, 0},
      {keygen, "rsa_keygen_pubexp", "65537", 1, 0},
      {keygen, "rsa_keygen_pubexp", "0xg", -2, 0},
      {sign, "rsa_oaep_label", "0102", 0, 0},  // only for an OAEP operation
      {sign, "rsa_oaep_label", "0g", 0, 0},
      {sign, "rsa_no_such_control", "1", -2, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? c.value : "(null)"));
    // Key generation starts from the algorithm id alone, while signing needs an existing key.
    EVP_PKEY_CTX *ctx = c.op == keygen ? EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr) : EVP_PKEY_CTX_new(test_key(), nullptr);
    ASSERT_EQ(1, c.op == keygen ? EVP_PKEY_keygen_init(ctx) : EVP_PKEY_sign_init(ctx));
    // Drops whatever the setup queued, so that the reason read below comes from the control
    // itself.
    ERR_clear_error();
    EXPECT_EQ(c.result, EVP_PKEY_CTX_ctrl_str(ctx, c.name, c.value));
    const int reason = reason_of_last_error();
    if (c.reason != 0) {
      EXPECT_EQ(reason, c.reason);
    }
    // Only accepted values were stored. The check on the result also keeps the row with a null
    // value away from the strcmp below.
    if (c.result == 1 && strcmp(c.name, "rsa_padding_mode") == 0) {
      EXPECT_EQ(get_int(ctx, EVP_PKEY_CTRL_GET_RSA_PADDING),
                strcmp(c.value, "pss") == 0 ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING);
    }
    EVP_PKEY_CTX_free(ctx);
  }
}

// First checks how salt length text is parsed and stored, then that salt length and MGF1 digest
// take part in the signature.
TEST(RsaCtrlStr, SaltLengthsAndDigestsReachTheSignature) {
  // stored matters only for rows with result 1. Parsing skips leading space and a plus sign and
  // stops at the first non-digit, so " +20xyz" is 20, but "abc" has no digits and is refused, not
  // read as 0.
  struct Case {
    const char *saltlen;
    int result, stored;
  } salts[] = {{"digest", 1, RSA_PSS_SALTLEN_DIGEST}, {"-1", 1, RSA_PSS_SALTLEN_DIGEST}, {" +20xyz", 1, 20},
               {"0", 1, 0},        {"-2", -2, 0},       {"abc", -2, 0}};
  for (const Case &c : salts) {
    SCOPED_TRACE(c.saltlen);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(test_key(), nullptr);
    ASSERT_EQ(1, EVP_PKEY_sign_init(ctx));
    // The salt length is a PSS setting, so the padding has to be chosen first.
    ASSERT_EQ(1, EVP_PKEY_CTX_ctrl_str(ctx, "rsa_padding_mode", "pss"));
    EXPECT_EQ(c.result, EVP_PKEY_CTX_ctrl_str(ctx, "rsa_pss_saltlen", c.saltlen));
    if (c.result == 1) {
      EXPECT_EQ(get_int(ctx, EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN), c.stored);
    }
    ERR_clear_error();
    EVP_PKEY_CTX_free(ctx);
  }

  // A PSS signature set up by text verifies only with the same salt length and MGF1 digest.
  const Bytes digest(32, 0x5a);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(test_key(), nullptr);
  ASSERT_EQ(1, EVP_PKEY_sign_init(ctx));
  ASSERT_EQ(1, EVP_PKEY_CTX_ctrl_str(ctx, "rsa_padding_mode", "pss"));
  ASSERT_EQ(1, EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()));
  ASSERT_EQ(1, EVP_PKEY_CTX_ctrl_str(ctx, "rsa_pss_saltlen", "20"));
  ASSERT_EQ(1, EVP_PKEY_CTX_ctrl_str(ctx, "rsa_mgf1_md", "SHA384"));
  // The failed lookup leaves SHA384 in force, as the first verification below confirms.
  EXPECT_EQ(0, EVP_PKEY_CTX_ctrl_str(ctx, "rsa_mgf1_md", "no-such-digest"));
  EXPECT_EQ(reason_of_last_error(), EVP_R_INVALID_DIGEST_TYPE);
  // A signature is as long as the modulus: 2048 / 8 = 256 bytes.
  Bytes sig(256);
  size_t sig_len = sig.size();
  ASSERT_EQ(1, EVP_PKEY_sign(ctx, sig.data(), &sig_len, digest.data(), digest.size()));
  EVP_PKEY_CTX_free(ctx);

  // The first row repeats the signer's settings. The other two change one setting each, so a
  // mismatch in either is enough to fail.
  for (const auto &[salt, mgf1, verifies] :
       {std::tuple{20, EVP_sha384(), 1}, std::tuple{32, EVP_sha384(), 0}, std::tuple{20, EVP_sha256(), 0}}) {
    EVP_PKEY_CTX *vctx = EVP_PKEY_CTX_new(test_key(), nullptr);
    ASSERT_EQ(1, EVP_PKEY_verify_init(vctx));
    ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(vctx, RSA_PKCS1_PSS_PADDING));
    ASSERT_EQ(1, EVP_PKEY_CTX_set_signature_md(vctx, EVP_sha256()));
    ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_pss_saltlen(vctx, salt));
    // The control takes a plain void pointer, so the const of the digest has to be cast away.
    ASSERT_EQ(1, EVP_PKEY_CTX_ctrl(vctx, -1, -1, EVP_PKEY_CTRL_RSA_MGF1_MD, 0, const_cast<EVP_MD *>(mgf1)));
    EXPECT_EQ(verifies, EVP_PKEY_verify(vctx, sig.data(), sig_len, digest.data(), digest.size()));
    ERR_clear_error();
    EVP_PKEY_CTX_free(vctx);
  }
}

// What the callback records, and the answer it gives: 1 to go on, 0 to stop.
struct Progress {
  int calls = 0;
  int answer = 1;
  bool saw_prime_test = false;
};

int record_progress(EVP_PKEY_CTX *ctx) {
  // app_data must point to a Progress before generation starts; the callback does not test it.
  auto *progress = static_cast<Progress *>(ctx->app_data);
  progress->calls++;
  // The first slot of keygen_info tells which kind of event is being reported.
  if (ctx->keygen_info[0] == BN_GENCB_PRIME_TEST) progress->saw_prime_test = true;
  return progress->answer;
}

// Generates a key twice, once letting it finish and once stopping it from the callback.
TEST(RsaKeygenProgress, ReportsReachTheContextAndCanStopGeneration) {
  for (const int answer : {1, 0}) {
    SCOPED_TRACE(answer);
    Progress progress;
    progress.answer = answer;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    ASSERT_EQ(1, EVP_PKEY_keygen_init(ctx));
    // The context holds only a pointer to this local object, so the object has to outlive the
    // generation.
    ctx->app_data = &progress;
    ctx->pkey_gencb = record_progress;
    EVP_PKEY *pkey = nullptr;
    // The callback's answer is also the expected result: 1 for a finished key, 0 for a stopped
    // one.
    EXPECT_EQ(answer, EVP_PKEY_keygen(ctx, &pkey));
    // A stopped generation hands out no key object.
    EXPECT_EQ(answer == 1, pkey != nullptr);
    EXPECT_GT(progress.calls, 0);
    // A stopped generation stops at the first report.
    if (answer == 0) {
      EXPECT_EQ(progress.calls, 1);
    } else {
      EXPECT_TRUE(progress.saw_prime_test);
    }
    ERR_clear_error();
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(ctx);
  }
}

}  // namespace
