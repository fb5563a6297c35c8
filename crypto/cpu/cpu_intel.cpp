// The capability vector: CPUID and XGETBV read once at load, corrected for what the operating system
// enables and for vendor quirks, then narrowed, widened or replaced by the OPENSSL_ia32cap variable.
#include <cpuid.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "crypto/internal.h"

extern "C" {
uint32_t OPENSSL_ia32cap_P[4] = {0, 0, 0, 0};
}

namespace {

void cpuid(uint32_t leaf, uint32_t out[4]) {
  __cpuid_count(leaf, 0, out[0], out[1], out[2], out[3]);  // eax, ebx, ecx, edx
}

uint64_t xgetbv0() {
  uint32_t eax, edx;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (uint64_t{edx} << 32) | eax;
}

// The library's own flag in word 0: "this is an Intel processor".
constexpr uint32_t kIntelFlag = 1u << 30;

__attribute__((constructor)) void load_time_init() { cpu_capability_vector(); }

}  // namespace

extern "C" {

void cpu_capability_override_parse(uint32_t pair[2], const char *text) {
  const uint32_t found0 = pair[0], found1 = pair[1];
  char op = text[0];
  if (op == '~' || op == '|') {
    text++;
  }
  uint64_t value;
  int parsed;
  if (text[0] == '0' && text[1] == 'x') {
    parsed = std::sscanf(text + 2, "%" SCNx64, &value);
  } else {
    parsed = std::sscanf(text, "%" SCNu64, &value);
  }
  if (parsed != 1) {
    return;
  }
  const uint32_t lo = uint32_t(value), hi = uint32_t(value >> 32);
  if (op == '~') {
    pair[0] &= ~lo;
    pair[1] &= ~hi;
    return;
  }
  if (found0 != 0 || found1 != 0) {
    // Only bits the processor has may be asked for; the Intel flag may always be forced on.
    uint32_t missing = (lo & ~(found0 | kIntelFlag)) | (hi & ~found1);
    if (missing != 0) {
      std::fprintf(stderr,
                   "Fatal Error: HW capability found: 0x%02X 0x%02X, but HW capability requested: "
                   "0x%02X 0x%02X.\n",
                   found0, found1, lo, hi);
      std::fflush(stderr);
      std::abort();
    }
  }
  if (op == '|') {
    pair[0] |= lo;
    pair[1] |= hi;
  } else {
    pair[0] = lo;
    pair[1] = hi;
  }
}

void cpu_capability_vector(void) {
  uint32_t r[4];
  cpuid(0, r);
  const uint32_t max_leaf = r[0];
  // The vendor string is EBX, EDX, ECX.
  const bool intel = r[1] == 0x756e6547 /* Genu */ && r[3] == 0x49656e69 /* ineI */ &&
                     r[2] == 0x6c65746e /* ntel */;
  const bool amd = r[1] == 0x68747541 /* Auth */ && r[3] == 0x69746e65 /* enti */ &&
                   r[2] == 0x444d4163 /* cAMD */;

  uint32_t leaf7_ebx = 0, leaf7_ecx = 0;
  if (max_leaf >= 7) {
    cpuid(7, r);
    leaf7_ebx = r[1];
    leaf7_ecx = r[2];
  }

  cpuid(1, r);
  const uint32_t signature = r[0];
  uint32_t ecx = r[2], edx = r[3];

  if (amd) {
    // RDRAND is unreliable before family 0x18 (base family 0xf with extended family 9 or more).
    const uint32_t family = (signature >> 8) & 0xf, ext_family = (signature >> 20) & 0xff;
    if (!(family == 0xf && ext_family >= 9)) {
      ecx &= ~(1u << 30);
    }
  }

  uint32_t word0 = (edx & ~(1u << 20)) | (1u << 28);
  word0 = intel ? (word0 | kIntelFlag) : (word0 & ~kIntelFlag);

  if (intel) {
    const uint32_t model = signature & 0x0fff0ff0;
    if (model == 0x50670 || model == 0x80650) {
      ecx &= ~(1u << 26);  // XSAVE is broken on these two models
    }
  }

  uint32_t word1, word2;
  const uint64_t xcr0 = (ecx & (1u << 27)) ? xgetbv0() : 0;
  if ((xcr0 & 6) == 6) {
    word1 = ecx & ~(1u << 11);
    word2 = leaf7_ebx;
    if ((xcr0 & 0xe6) != 0xe6) {
      word2 &= ~(1u << 16);  // AVX512F needs opmask and ZMM state
    }
  } else {
    word1 = ecx & 0xefffe7ff;
    word2 = leaf7_ebx & 0x3fdeffdf;
  }
  if ((word1 & (1u << 26)) == 0) {
    word2 &= ~(1u << 19);  // ADX
  }

  OPENSSL_ia32cap_P[0] = word0;
  OPENSSL_ia32cap_P[1] = word1;
  OPENSSL_ia32cap_P[2] = word2;
  OPENSSL_ia32cap_P[3] = leaf7_ecx;

  const char *env = std::getenv("OPENSSL_ia32cap");
  if (env != nullptr) {
    cpu_capability_override_parse(&OPENSSL_ia32cap_P[0], env);
    const char *colon = std::strchr(env, ':');
    if (colon != nullptr) {
      cpu_capability_override_parse(&OPENSSL_ia32cap_P[2], colon + 1);
    }
  }
}

// Initialisation already ran at load; this lives beside it so that linking any caller of it also
// links the constructor.
void CRYPTO_library_init(void) {}

}  // extern "C"
