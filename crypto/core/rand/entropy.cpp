// Entropy from the kernel (getrandom, or /dev/urandom on kernels without it) and from RDRAND. Kernel
// entropy is never used before the kernel's pool has been seeded.
#include <errno.h>
#include <fcntl.h>
#include <linux/random.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "crypto/core/rand/internal.h"
#include "crypto/internal.h"

namespace {

enum Method { method_unset = 0, method_getrandom = 1, method_urandom = 2 };

int g_method = method_unset;
int g_urandom_fd = -1;
int g_pool_seeded = 0;
CRYPTO_once_t g_entropy_method_once = CRYPTO_ONCE_INIT;
CRYPTO_once_t g_wait_once = CRYPTO_ONCE_INIT;

[[noreturn]] void stop_with_perror(const char* what) {
  perror(what);
  abort();
}

ssize_t getrandom_eintr(void* buf, size_t len, unsigned flags) {
  ssize_t r;
  do {
    r = getrandom(buf, len, flags);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Sleeps growing tenfold from 10 ns, capped just under a second.
void backoff(long* ns) {
  timespec ts = {0, *ns};
  nanosleep(&ts, nullptr);
  *ns = *ns * 10 > 999999999 ? 999999999 : *ns * 10;
}

void choose_method() {
  uint8_t byte;
  ssize_t r = getrandom_eintr(&byte, 1, GRND_NONBLOCK);
  if (r == 1) {
    g_method = method_getrandom;
    g_pool_seeded = 1;
    return;
  }
  if (r >= 0) stop_with_perror("getrandom");
  if (errno == EAGAIN) {
    g_method = method_getrandom;
    return;
  }
  if (errno != ENOSYS) stop_with_perror("getrandom");
  int fd;
  do {
    fd = open("/dev/urandom", O_RDONLY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) stop_with_perror("failed to open /dev/urandom");
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0) {
    if (errno != ENOSYS) stop_with_perror("failed to get flags from urandom fd");
  } else if (fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
    stop_with_perror("failed to set FD_CLOEXEC on urandom fd");
  }
  g_urandom_fd = fd;
  g_method = method_urandom;
}

void wait_for_pool() {
  if (g_method == method_getrandom) {
    if (g_pool_seeded) return;
    uint8_t byte;
    ssize_t r = getrandom_eintr(&byte, 1, GRND_NONBLOCK);
    if (r < 0 && errno == EAGAIN) {
      const char* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
      fprintf(stderr,
              "%s: getrandom indicates that the entropy pool has not been initialized. Rather than "
              "continue with poor entropy, this process will block until entropy is available.\n",
              name != nullptr ? name : "<unknown>");
      long ns = 10;
      for (int attempt = 0; attempt < 10; attempt++) {
        r = getrandom_eintr(&byte, 1, 0);
        if (r == 1) break;
        backoff(&ns);
      }
    }
    if (r != 1) stop_with_perror("getrandom");
    g_pool_seeded = 1;
    return;
  }
  for (;;) {
    int count;
    if (ioctl(g_urandom_fd, RNDGETENTCNT, &count) < 0) {
      fprintf(stderr,
              "RNDGETENTCNT on /dev/urandom failed. We cannot determine if the kernel has enough "
              "entropy and must abort.\n");
      abort();
    }
    if (count >= 256) {
      g_pool_seeded = 1;
      return;
    }
    fprintf(stderr,
            "RNDGETENTCNT on /dev/urandom indicates that the entropy pool does not have enough "
            "entropy. Rather than continue with poor entropy, this process will block until entropy "
            "is available.\n");
    timespec ts = {0, 250000000};
    nanosleep(&ts, nullptr);
  }
}

}  // namespace

extern "C" {

int rand_entropy_fill_core(uint8_t* buf, size_t len, int block) {
  CRYPTO_once(&g_entropy_method_once, choose_method);
  if (g_method == method_unset) abort();
  if (block) {
    CRYPTO_once(&g_wait_once, wait_for_pool);
    if (!g_pool_seeded) abort();
  }
  errno = 0;
  int attempts = 0;
  long ns = 10;
  while (len > 0) {
    ssize_t r = g_method == method_getrandom
                    ? getrandom(buf, len, block ? 0 : GRND_NONBLOCK)
                    : read(g_urandom_fd, buf, len);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (!block || ++attempts >= 10) return 0;
      backoff(&ns);
      continue;
    }
    if (r == 0) return 0;
    buf += r;
    len -= size_t(r);
    attempts = 0;
    ns = 10;
  }
  return 1;
}

void rand_entropy_fill(uint8_t* buf, size_t len) {
  if (len == 0) return;
  if (!rand_entropy_fill_core(buf, len, 1)) stop_with_perror("entropy fill failed");
}

int rand_entropy_fill_if_ready(uint8_t* buf, size_t len) {
  if (len == 0) return 1;
  if (rand_entropy_fill_core(buf, len, 0)) return 1;
  if (errno == EAGAIN) {
    memset(buf, 0, len);
    return 0;
  }
  stop_with_perror("opportunistic entropy fill failed");
}

int rand_entropy_fill48(uint8_t buf[48]) {
  rand_entropy_fill(buf, 48);
  return 1;
}

int rdrand_available(void) { return (OPENSSL_ia32cap_P[1] & (1u << 30)) != 0; }

__attribute__((target("rdrnd"))) int rdrand_multiple8_fill(uint8_t* buf, size_t len) {
  return OVX_LC_NAMESPACE::rdrand_fill_with(buf, len, [](unsigned long long* word) __attribute__((target("rdrnd"))) {
    return __builtin_ia32_rdrand64_step(word) != 0;
  });
}

int rdrand_fill_retry(uint8_t* buf, size_t len) {
  return OVX_LC_NAMESPACE::rdrand_retry_with(buf, len, rdrand_multiple8_fill);
}
}
