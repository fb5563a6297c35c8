// Uniqueness-breaking events: a fork (seen through a page the kernel wipes in the child) or a restore
// of a virtual-machine snapshot (seen through the generation counter of /dev/sysgenid). Both fold
// into one process-wide generation that changes once per event; the random generator reseeds when
// the value it saved differs.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/core/rand/internal.h"
#include "crypto/internal.h"

namespace {

// Fork detection.
volatile uint8_t* g_fork_page = nullptr;
uint64_t g_fork_generation = 0;
CRYPTO_once_t g_fork_once = CRYPTO_ONCE_INIT;
CRYPTO_STATIC_MUTEX g_fork_lock = CRYPTO_STATIC_MUTEX_INIT;

void fork_ube_init() {
  long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  void* page = mmap(nullptr, size_t(page_size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                    -1, 0);
  if (page == MAP_FAILED) return;
  // An invalid advice value must fail, or the kernel would silently accept unknown advice too.
  if (madvise(page, size_t(page_size), -1) == 0 ||
      madvise(page, size_t(page_size), MADV_WIPEONFORK) != 0) {
    munmap(page, size_t(page_size));
    return;
  }
  static_cast<uint8_t*>(page)[0] = 1;
  g_fork_generation = 1;
  g_fork_page = static_cast<uint8_t*>(page);
}

// VM snapshot detection.
enum VmState { vm_absent = 2, vm_unmappable = 0, vm_mapped = 1 };
int g_vm_state = vm_absent;
volatile const uint32_t* g_vm_counter = nullptr;
CRYPTO_once_t g_vm_once = CRYPTO_ONCE_INIT;

void vm_ube_init() {
  g_vm_state = vm_absent;
  struct stat st;
  if (stat(vm_ube_sysgenid(), &st) != 0) return;
  g_vm_state = vm_unmappable;
  int fd = open(vm_ube_sysgenid(), O_RDONLY);
  if (fd < 0) return;
  void* map = mmap(nullptr, sizeof(uint32_t), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return;
  g_vm_counter = static_cast<const uint32_t*>(map);
  g_vm_state = vm_mapped;
}

// The combined generation.
struct Combined {
  uint64_t fork_generation;
  uint32_t vm_generation;
  uint64_t generation;
  bool unsupported;
};
Combined g_ube = {};
CRYPTO_once_t g_ube_once = CRYPTO_ONCE_INIT;
CRYPTO_STATIC_MUTEX g_ube_lock = CRYPTO_STATIC_MUTEX_INIT;

void ube_init() {
  g_ube.generation = 0;
  g_ube.fork_generation = CRYPTO_get_fork_ube_generation();
  if (g_ube.fork_generation == 0 || !CRYPTO_get_vm_ube_generation(&g_ube.vm_generation)) {
    g_ube.unsupported = true;
  }
}

bool read_current(uint64_t* fork_gen, uint32_t* vm_gen) {
  *fork_gen = CRYPTO_get_fork_ube_generation();
  return *fork_gen != 0 && CRYPTO_get_vm_ube_generation(vm_gen);
}

}  // namespace

extern "C" {

uint64_t CRYPTO_get_fork_ube_generation(void) {
  CRYPTO_once(&g_fork_once, fork_ube_init);
  if (g_fork_page == nullptr) return 0;
  CRYPTO_STATIC_MUTEX_lock_read(&g_fork_lock);
  uint8_t armed = g_fork_page[0];
  uint64_t generation = g_fork_generation;
  CRYPTO_STATIC_MUTEX_unlock_read(&g_fork_lock);
  if (armed != 0) return generation;
  // The kernel wiped the page: this process is a child forked since the last look. Re-arm it.
  CRYPTO_STATIC_MUTEX_lock_write(&g_fork_lock);
  if (g_fork_page[0] == 0) {
    g_fork_page[0] = 1;
    g_fork_generation = g_fork_generation == UINT64_MAX ? 1 : g_fork_generation + 1;
  }
  generation = g_fork_generation;
  CRYPTO_STATIC_MUTEX_unlock_write(&g_fork_lock);
  return generation;
}

const char* vm_ube_sysgenid(void) { return "/dev/sysgenid"; }

int CRYPTO_get_vm_ube_generation(uint32_t* out) {
  CRYPTO_once(&g_vm_once, vm_ube_init);
  switch (g_vm_state) {
    case vm_mapped:
      *out = *g_vm_counter;
      return 1;
    case vm_absent:
      *out = 0;  // no device means no snapshots to detect
      return 1;
    default:
      *out = 0;
      return 0;
  }
}

int vm_ube_device_present(void) {
  CRYPTO_once(&g_vm_once, vm_ube_init);
  return g_vm_state != vm_absent;
}

int CRYPTO_get_ube_generation(uint64_t* out) {
  if (out == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  CRYPTO_once(&g_ube_once, ube_init);
  uint64_t fork_gen;
  uint32_t vm_gen;
  CRYPTO_STATIC_MUTEX_lock_read(&g_ube_lock);
  bool unsupported = g_ube.unsupported;
  CRYPTO_STATIC_MUTEX_unlock_read(&g_ube_lock);
  if (unsupported) return 0;
  if (!read_current(&fork_gen, &vm_gen)) {
    CRYPTO_STATIC_MUTEX_lock_write(&g_ube_lock);
    g_ube.unsupported = true;
    CRYPTO_STATIC_MUTEX_unlock_write(&g_ube_lock);
    return 0;
  }
  CRYPTO_STATIC_MUTEX_lock_read(&g_ube_lock);
  if (fork_gen == g_ube.fork_generation && vm_gen == g_ube.vm_generation) {
    *out = g_ube.generation;
    CRYPTO_STATIC_MUTEX_unlock_read(&g_ube_lock);
    return 1;
  }
  CRYPTO_STATIC_MUTEX_unlock_read(&g_ube_lock);

  CRYPTO_STATIC_MUTEX_lock_write(&g_ube_lock);
  int ok = 1;
  if (!read_current(&fork_gen, &vm_gen)) {
    g_ube.unsupported = true;
    ok = 0;
  } else if (fork_gen != g_ube.fork_generation || vm_gen != g_ube.vm_generation) {
    g_ube.fork_generation = fork_gen;
    g_ube.vm_generation = vm_gen;
    g_ube.generation++;
  }
  *out = g_ube.generation;
  CRYPTO_STATIC_MUTEX_unlock_write(&g_ube_lock);
  return ok;
}
}
