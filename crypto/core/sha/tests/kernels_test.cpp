// Every SHA-1/256/512 and MD5 kernel against the portable transform: the same state after random
// blocks in one call, block by block and mixed with the portable form, from odd addresses, and
// reading nothing past the input (the last block ends at an unmapped page). Then the whole digest
// on every dispatch path, with a random message split at every offset.
#include <gtest/gtest.h>

#include <random>

#include "crypto/core/md5/internal.h"
#include "crypto/core/sha/internal.h"
#include "crypto/tests/support/dispatch_paths.h"
#include "crypto/tests/support/guarded.h"
#include "crypto/tests/support/hex.h"
#include "ovxlc/digest.h"

namespace {

using namespace ovx_lc_test;
using namespace OVX_LC_NAMESPACE;

// Runs each kernel and its portable counterpart over the same random state and blocks, and expects
// equal state words. kernel_check binds a kernel and its capability record into a plain function
// pointer, the table lists these pairs, and the parameterized test asks cpu_runs before it calls
// one, since an unsupported instruction would fault. A second suite goes through the EVP interface
// instead: it takes a reference digest with the path's kernels switched off, then forces one
// dispatch path and hashes the message in two updates. Random data comes from fixed seeds, so a
// failure repeats exactly.
template <typename Word>
using Transform = void (*)(Word *, const uint8_t *, size_t);

// words counts elements of Word in the chaining state, while block is in bytes: SHA-512 has 8
// words of 64 bits and 128-byte blocks.
template <typename Word>
struct KernelCase {
  Transform<Word> fn;
  Transform<Word> portable;
  size_t words, block;
};

// Works on a copy of the need words with bit 30 of the first one cleared, so the kernel's own
// record stays unchanged.
bool cpu_runs(const Kernel &k) {
  uint32_t need[4] = {k.need[0] & ~(1u << 30), k.need[1], k.need[2], k.need[3]};
  return cpu_has(need);
}

// Takes the generator by reference so that successive calls go on with its sequence. Each byte
// keeps the low 8 bits of one 64-bit draw.
std::vector<uint8_t> random_bytes(std::mt19937_64 &rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = uint8_t(rng());
  return v;
}

template <typename Word>
void check_kernel(const KernelCase<Word> &c) {
  std::mt19937_64 rng(0x5eed);
  // Counts 1 to 9 give a kernel that takes several blocks at a time both even and odd counts, so
  // its leftover handling runs too.
  for (size_t blocks = 1; blocks <= 9; blocks++) {
    SCOPED_TRACE(blocks);
    const std::vector<uint8_t> msg = random_bytes(rng, blocks * c.block);
    std::vector<Word> start(c.words);
    // A random starting state makes the comparison depend on each chaining word being loaded and
    // added back correctly, not just on the standard initial values.
    for (auto &w : start) w = Word(rng());

    std::vector<Word> want = start;
    c.portable(want.data(), msg.data(), blocks);

    GuardedBuffer guarded(msg.size(), msg.data());
    std::vector<Word> one_call = start;
    c.fn(one_call.data(), guarded.data(), blocks);
    EXPECT_EQ(one_call, want) << "one call, input ending at a guard page";

    // The extra byte lets the copy start at data() + 1, which is odd because the vector's
    // allocation is aligned.
    std::vector<uint8_t> odd(msg.size() + 1);
    std::memcpy(odd.data() + 1, msg.data(), msg.size());
    std::vector<Word> mixed = start;
    // Blocks 1, 4 and 7 go to the portable form and the rest to the kernel, so each must leave the
    // state between calls in the word order the other expects.
    for (size_t i = 0; i < blocks; i++) {
      (i % 3 == 1 ? c.portable : c.fn)(mixed.data(), odd.data() + 1 + i * c.block, 1);
    }
    EXPECT_EQ(mixed, want) << "block by block from an odd address, mixed with the portable form";
  }
}

// One test per kernel, so that a kernel the processor lacks is skipped by name while the others
// are still compared (and reported as such).
struct KernelCheck {
  const Kernel *kernel;  // its capability needs (the Intel flag aside: it only ranks the forms)
  void (*run)();
};

template <typename Word, const Kernel &K, Transform<Word> Fn, Transform<Word> Portable, size_t Words, size_t Block>
KernelCheck kernel_check() {
  // Everything the lambda needs is a template argument, so it captures nothing and converts to the
  // plain pointer in run. K decides whether Fn may run, so the two must name the same form.
  return {&K, [] { check_kernel(KernelCase<Word>{Fn, Portable, Words, Block}); }};
}

// Each row's word type, state words and block bytes must fit the algorithm: 5 words of 32 bits
// make the 20-byte SHA-1 state.
const KernelCheck kKernelChecks[] = {
    kernel_check<uint32_t, kSha1Hw, sha1_block_data_order_hw, sha1_block_data_order_nohw, 5, 64>(),
    kernel_check<uint32_t, kSha1Avx2, sha1_block_data_order_avx2, sha1_block_data_order_nohw, 5, 64>(),
    kernel_check<uint32_t, kSha1Avx, sha1_block_data_order_avx, sha1_block_data_order_nohw, 5, 64>(),
    kernel_check<uint32_t, kSha1Ssse3, sha1_block_data_order_ssse3, sha1_block_data_order_nohw, 5, 64>(),
    kernel_check<uint32_t, kSha256Hw, sha256_block_data_order_hw, sha256_block_data_order_nohw, 8, 64>(),
    kernel_check<uint32_t, kSha256Avx, sha256_block_data_order_avx, sha256_block_data_order_nohw, 8, 64>(),
    kernel_check<uint32_t, kSha256Ssse3, sha256_block_data_order_ssse3, sha256_block_data_order_nohw, 8, 64>(),
    kernel_check<uint32_t, kMd5Asm, md5_block_asm_data_order, md5_block_data_order_nohw, 4, 64>(),
    kernel_check<uint64_t, kSha512Avx2, sha512_block_data_order_avx2, sha512_block_data_order_nohw, 8, 128>(),
    kernel_check<uint64_t, kSha512Avx, sha512_block_data_order_avx, sha512_block_data_order_nohw, 8, 128>(),
};

class ShaKernelVsPortable : public ::testing::TestWithParam<KernelCheck> {};

TEST_P(ShaKernelVsPortable, BitIdenticalWithThePortableTransform) {
  const Kernel &k = *GetParam().kernel;
  if (!cpu_runs(k)) {
    GTEST_SKIP() << k.name << " does not run on this CPU";
  }
  GetParam().run();
}

// The kernel's name becomes the test name, so it must be unique in the table and made of
// characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Kernels, ShaKernelVsPortable, testing::ValuesIn(kKernelChecks),
                         [](const testing::TestParamInfo<KernelCheck> &info) {
                           return std::string(info.param.kernel->name);
                         });

// With a count of zero the kernel must return without touching the null input.
TEST(ShaKernels, Md5ZeroBlocksLeaveTheState) {
  uint32_t state[4] = {1, 2, 3, 4};
  md5_block_asm_data_order(state, nullptr, 0);
  EXPECT_EQ(state[0] + state[1] + state[2] + state[3], 10u);
  EXPECT_EQ(state[3], 4u);
}

// Digest of a 300-byte random message split in two at every offset, on the forced path, against the
// portable one-shot digest.
class SplitPaths : public ::testing::TestWithParam<std::tuple<const char *, DispatchPath>> {};

// The names come from split_cases; one that matches none of the three comparisons gets MD5.
const EVP_MD *md_named(const std::string &name) {
  if (name == "sha1") return EVP_sha1();
  if (name == "sha256") return EVP_sha256();
  if (name == "sha512") return EVP_sha512();
  return EVP_md5();
}

TEST_P(SplitPaths, EveryOffsetMatchesThePortableDigest) {
  const DispatchPath &path = std::get<1>(GetParam());
  std::mt19937_64 rng(7);
  const std::vector<uint8_t> msg = random_bytes(rng, 300);
  const EVP_MD *md = md_named(std::get<0>(GetParam()));
  const size_t n = size_t(EVP_MD_size(md));
  uint8_t want[EVP_MAX_MD_SIZE];
  // The reference has to come from the portable code, so the path's kernels are off for this one
  // call and on again before ForcedPath takes over.
  for (Kernel *k : path.kernels) k->disabled_for_test.store(true);
  ASSERT_TRUE(EVP_Digest(msg.data(), msg.size(), want, nullptr, md, nullptr));
  for (Kernel *k : path.kernels) k->disabled_for_test.store(false);

  ForcedPath forced(path);
  if (!forced.runs()) {
    GTEST_SKIP() << "dispatch path " << path.name << " does not run here";
  }
  // Offsets 0 and 300 are included, where one of the two updates is empty. 300 leaves 44 bytes
  // over after whole blocks of 64 or 128, so the final step always has message bytes to pad.
  for (size_t split = 0; split <= msg.size(); split++) {
    EVP_MD_CTX ctx;
    EVP_MD_CTX_init(&ctx);
    ASSERT_TRUE(EVP_DigestInit_ex(&ctx, md, nullptr));
    ASSERT_TRUE(EVP_DigestUpdate(&ctx, msg.data(), split));
    ASSERT_TRUE(EVP_DigestUpdate(&ctx, msg.data() + split, msg.size() - split));
    uint8_t got[EVP_MAX_MD_SIZE];
    ASSERT_TRUE(EVP_DigestFinal(&ctx, got, nullptr));
    ASSERT_EQ(hex(got, n), hex(want, n)) << "split at " << split;
  }
}

// Pairs each digest name with the paths of its own kernels. The names are string literals, so the
// pointers kept in the tuples stay valid.
std::vector<std::tuple<const char *, DispatchPath>> split_cases() {
  std::vector<std::tuple<const char *, DispatchPath>> out;
  const std::pair<const char *, std::vector<DispatchPath>> groups[] = {
      {"sha1", dispatch_paths({&kSha1Hw, &kSha1Avx2, &kSha1Avx, &kSha1Ssse3})},
      {"sha256", dispatch_paths({&kSha256Hw, &kSha256Avx, &kSha256Ssse3})},
      {"sha512", dispatch_paths({&kSha512Avx2, &kSha512Avx})},
      {"md5", dispatch_paths({&kMd5Asm})},
  };
  for (const auto &[name, paths] : groups) {
    for (const DispatchPath &p : paths) out.emplace_back(name, p);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Dispatch, SplitPaths, testing::ValuesIn(split_cases()),
                         [](const testing::TestParamInfo<SplitPaths::ParamType> &info) {
                           // Path names need to be unique only within one digest, as the digest
                           // name goes in front.
                           return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
