// Blinding under concurrency and across fork: private operations on one key from 16 threads at once
// (each lends its own blinding record; built for TSan too), and a forked child that must draw fresh
// blinding values instead of continuing its parent's.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "crypto/core/rsa/internal.h"
#include "ovxlc/err.h"
#include "ovxlc/nid.h"

namespace {

using Bytes = std::vector<uint8_t>;

RSA *new_key() {
  RSA *rsa = RSA_new();
  BIGNUM *e = BN_new();
  BN_set_word(e, 65537);
  EXPECT_TRUE(RSA_generate_key_ex(rsa, 1024, e, nullptr));
  BN_free(e);
  return rsa;
}

bool sign_and_verify(RSA *rsa, uint8_t tag) {
  const Bytes digest(32, tag);
  Bytes sig(RSA_size(rsa));
  unsigned len = 0;
  return RSA_sign(NID_sha256, digest.data(), 32, sig.data(), &len, rsa) == 1 &&
         RSA_verify(NID_sha256, digest.data(), 32, sig.data(), len, rsa) == 1;
}

TEST(RsaBlinding, SixteenThreadsOnOneKey) {
  // Built from scratch so that the first uses race to create the private caches as well.
  RSA *generated = new_key();
  RSA *rsa = RSA_new();
  for (auto [to, from] : {std::pair{&rsa->n, generated->n}, {&rsa->e, generated->e}, {&rsa->d, generated->d},
                          {&rsa->p, generated->p}, {&rsa->q, generated->q}, {&rsa->dmp1, generated->dmp1},
                          {&rsa->dmq1, generated->dmq1}, {&rsa->iqmp, generated->iqmp}}) {
    *to = BN_dup(from);
  }
  RSA_free(generated);
  std::vector<std::thread> threads;
  std::vector<int> failures(16, 0);
  for (int t = 0; t < 16; t++) {
    threads.emplace_back([rsa, t, &failures] {
      for (int i = 0; i < 40; i++) {
        if (!sign_and_verify(rsa, uint8_t(t * 40 + i))) failures[t]++;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < 16; t++) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_GE(rsa->num_blindings, 1u);
  EXPECT_LE(rsa->num_blindings, 16u);
  for (size_t i = 0; i < rsa->num_blindings; i++) EXPECT_EQ(rsa->blindings_inuse[i], 0);
  RSA_free(rsa);
}

// With every cached record lent, the next operation uses a temporary one and frees it.
TEST(RsaBlinding, FullCacheLendsATemporaryRecord) {
  RSA *rsa = new_key();
  ASSERT_TRUE(sign_and_verify(rsa, 1));
  std::vector<BN_BLINDING *> lent;
  std::vector<size_t> indices;
  for (int i = 0; i < MAX_BLINDINGS_PER_RSA; i++) {
    size_t index;
    lent.push_back(rsa_blinding_get(rsa, &index, nullptr));
    indices.push_back(index);
  }
  EXPECT_EQ(rsa->num_blindings, (size_t)MAX_BLINDINGS_PER_RSA);
  ASSERT_TRUE(sign_and_verify(rsa, 2));
  EXPECT_EQ(rsa->num_blindings, (size_t)MAX_BLINDINGS_PER_RSA);
  for (size_t i = 0; i < lent.size(); i++) rsa_blinding_release(rsa, lent[i], indices[i]);
  RSA_free(rsa);
}

Bytes factor_of(const RSA *rsa) {
  Bytes out(RSA_size(rsa));
  BN_bn2bin_padded(out.data(), out.size(), rsa->blindings[0]->A);
  return out;
}

TEST(RsaBlinding, ForkedChildDrawsFreshValues) {
  RSA *rsa = new_key();
  ASSERT_TRUE(sign_and_verify(rsa, 1));
  ASSERT_EQ(rsa->num_blindings, 1u);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Without fork detection the child would square the parent's factor, as the parent does next.
    const bool ok = sign_and_verify(rsa, 2);
    const Bytes a = factor_of(rsa);
    const int counter = rsa->blindings[0]->counter;
    const bool written = write(fds[1], a.data(), a.size()) == (ssize_t)a.size();
    _exit(ok && written && counter == 0 ? 0 : 1);
  }
  ASSERT_TRUE(sign_and_verify(rsa, 2));
  const Bytes parent = factor_of(rsa);
  EXPECT_EQ(rsa->blindings[0]->counter, 1);
  Bytes child(parent.size());
  ASSERT_EQ(read(fds[0], child.data(), child.size()), (ssize_t)child.size());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(child, parent);
  close(fds[0]);
  close(fds[1]);
  RSA_free(rsa);
}

}  // namespace
