// RAND_bytes: one CTR_DRBG per thread, seeded from an entropy source and reseeded after 4096
// requests, on every request while fork and snapshot detection is unavailable, and on the first
// request after a fork or snapshot restore. Every failure stops the process.
//
// Entropy sources: the operating system directly when a VM generation device exists (the kernel
// then reseeds after a restore), else a two-level tree of seed DRBGs whose root is fed by the
// CPU-jitter collector.
//
// Lock order, outermost first: the thread-state list, a state's clear_lock, the seed-tree root, then
// the generation locks inside CRYPTO_get_ube_generation.
#include "ovxlc/rand.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "crypto/core/rand/internal.h"
#include "crypto/internal.h"

namespace {

constexpr uint64_t reseed_after_calls = 4096;
constexpr size_t pr_len_max = 32;

[[noreturn]] void rand_abort() { abort(); }

// Entropy-source interface.
struct EntropySource;
struct EntropySourceMethods {
  int (*setup)(EntropySource* source);
  void (*wipe_thread)(EntropySource* source);
  void (*release_thread)(EntropySource* source);
  int (*draw_seed)(EntropySource* source, uint8_t out[CTR_DRBG_ENTROPY_LEN]);
  int (*draw_extra)(EntropySource* source, uint8_t out[CTR_DRBG_ENTROPY_LEN]);
  int (*draw_prediction_input)(EntropySource* source, uint8_t out[pr_len_max]);
  uint32_t id;
};

struct EntropySource {
  void* state;
  const EntropySourceMethods* methods;
};

// The seed tree.
struct SeedTreeDrbg {
  uint8_t is_root;
  CTR_DRBG_STATE drbg;
  uint64_t reseed_interval;
  uint64_t reseed_calls;
  uint64_t ube_generation;
  uint8_t ube_available;
  jitter_entropy_collector* jitter;
};

constexpr uint64_t root_reseed_interval = uint64_t(1) << 24;
constexpr uint64_t thread_seed_reseed_interval = uint64_t(1) << 20;
constexpr uint32_t jitter_flags = JENT_FORCE_FIPS;

SeedTreeDrbg* g_root = nullptr;
CRYPTO_STATIC_MUTEX g_root_lock = CRYPTO_STATIC_MUTEX_INIT;
CRYPTO_once_t g_root_once = CRYPTO_ONCE_INIT;
CRYPTO_once_t g_root_wipe_once = CRYPTO_ONCE_INIT;

uint64_t current_ube_or_zero(bool* available) {
  uint64_t generation = 0;
  *available = CRYPTO_get_ube_generation(&generation) != 0;
  return *available ? generation : 0;
}

// Reads 48 bytes from the root's collector, replacing the collector after each short read.
void root_read_jitter(SeedTreeDrbg* root, uint8_t out[CTR_DRBG_ENTROPY_LEN]) {
  for (int attempt = 0; attempt < 3; attempt++) {
    if (jitter_entropy_read(root->jitter, out, CTR_DRBG_ENTROPY_LEN) == CTR_DRBG_ENTROPY_LEN) return;
    jitter_entropy_collector_free(root->jitter);
    root->jitter = jitter_entropy_collector_alloc(0, jitter_flags);
    if (root->jitter == nullptr) rand_abort();
  }
  rand_abort();
}

void seed_tree_init_global() {
  SeedTreeDrbg* root = static_cast<SeedTreeDrbg*>(OPENSSL_zalloc(sizeof(SeedTreeDrbg)));
  if (root == nullptr) rand_abort();
  root->is_root = 1;
  root->reseed_interval = root_reseed_interval;
  bool available;
  root->ube_generation = current_ube_or_zero(&available);
  uint8_t seed[CTR_DRBG_ENTROPY_LEN];
  for (int attempt = 0; attempt < 3; attempt++) {
    root->jitter = jitter_entropy_collector_alloc(0, jitter_flags);
    if (root->jitter == nullptr) rand_abort();
    if (jitter_entropy_read(root->jitter, seed, sizeof seed) == CTR_DRBG_ENTROPY_LEN) {
      if (!CTR_DRBG_init(&root->drbg, seed, nullptr, 0)) rand_abort();
      root->reseed_calls = 1;
      OPENSSL_cleanse(seed, sizeof seed);
      g_root = root;
      return;
    }
    jitter_entropy_collector_free(root->jitter);
    root->jitter = nullptr;
  }
  rand_abort();
}

void seed_tree_draw(SeedTreeDrbg* tree, uint8_t out[CTR_DRBG_ENTROPY_LEN]);

// A thread's seed DRBG draws from the root under the root lock.
void draw_from_root(uint8_t out[CTR_DRBG_ENTROPY_LEN]) {
  CRYPTO_STATIC_MUTEX_lock_write(&g_root_lock);
  if (g_root == nullptr || !g_root->is_root) rand_abort();
  seed_tree_draw(g_root, out);
  CRYPTO_STATIC_MUTEX_unlock_write(&g_root_lock);
}

void seed_tree_draw(SeedTreeDrbg* tree, uint8_t out[CTR_DRBG_ENTROPY_LEN]) {
  bool must_reseed = tree->drbg.reseed_counter > tree->reseed_interval;
  uint64_t generation;
  if (CRYPTO_get_ube_generation(&generation) && generation != tree->ube_generation) {
    tree->ube_generation = generation;
    must_reseed = true;
  }
  if (must_reseed) {
    uint8_t seed[CTR_DRBG_ENTROPY_LEN];
    if (tree->is_root) {
      root_read_jitter(tree, seed);
    } else {
      draw_from_root(seed);
    }
    if (!CTR_DRBG_reseed(&tree->drbg, seed, nullptr, 0)) rand_abort();
    tree->reseed_calls++;
    OPENSSL_cleanse(seed, sizeof seed);
  }
  // Without generation tracking a thread's seed DRBG mixes fresh kernel entropy into every draw.
  uint8_t additional[32];
  size_t additional_len = 0;
  if (!tree->is_root && !tree->ube_available) {
    rand_entropy_fill(additional, sizeof additional);
    additional_len = sizeof additional;
  }
  if (!CTR_DRBG_generate(&tree->drbg, out, CTR_DRBG_ENTROPY_LEN, additional, additional_len)) rand_abort();
  OPENSSL_cleanse(additional, sizeof additional);
}

int seed_tree_setup(EntropySource* source) {
  SeedTreeDrbg* tree = static_cast<SeedTreeDrbg*>(OPENSSL_zalloc(sizeof(SeedTreeDrbg)));
  if (tree == nullptr) rand_abort();
  CRYPTO_once(&g_root_once, seed_tree_init_global);
  uint8_t seed[CTR_DRBG_ENTROPY_LEN];
  draw_from_root(seed);
  if (!CTR_DRBG_init(&tree->drbg, seed, nullptr, 0)) rand_abort();
  OPENSSL_cleanse(seed, sizeof seed);
  tree->reseed_calls = 1;
  tree->is_root = 0;
  tree->reseed_interval = thread_seed_reseed_interval;
  bool available;
  tree->ube_generation = current_ube_or_zero(&available);
  tree->ube_available = available ? 1 : 0;
  source->state = tree;
  return 1;
}

int seed_tree_draw_seed(EntropySource* source, uint8_t out[CTR_DRBG_ENTROPY_LEN]) {
  if (source == nullptr || out == nullptr || source->state == nullptr) rand_abort();
  seed_tree_draw(static_cast<SeedTreeDrbg*>(source->state), out);
  return 1;
}

// Reseeds with whatever kernel entropy is ready (zeros if none), so that the states being wiped at
// exit share nothing with what a later reader of memory could reconstruct.
void reseed_for_wipe(SeedTreeDrbg* tree) {
  uint8_t seed[CTR_DRBG_ENTROPY_LEN];
  rand_entropy_fill_if_ready(seed, sizeof seed);
  if (!CTR_DRBG_reseed(&tree->drbg, seed, nullptr, 0)) rand_abort();
  tree->reseed_calls++;
  OPENSSL_cleanse(seed, sizeof seed);
}

void wipe_root_once() {
  CRYPTO_STATIC_MUTEX_lock_write(&g_root_lock);
  if (g_root != nullptr) {
    if (!g_root->is_root) rand_abort();
    reseed_for_wipe(g_root);
  }
  CRYPTO_STATIC_MUTEX_unlock_write(&g_root_lock);
}

void seed_tree_wipe_thread(EntropySource* source) {
  if (source == nullptr) rand_abort();
  CRYPTO_once(&g_root_wipe_once, wipe_root_once);
  if (SeedTreeDrbg* tree = static_cast<SeedTreeDrbg*>(source->state); tree != nullptr) {
    if (tree->is_root) rand_abort();
    reseed_for_wipe(tree);
  }
}

// Releases the source's state: the allocator wipes it; a second call finds nothing to do.
void entropy_source_state_release(EntropySource* source) {
  if (source == nullptr) rand_abort();
  if (source->state != nullptr) {
    OPENSSL_free(source->state);
    source->state = nullptr;
  }
}

int draw_kernel_48(EntropySource*, uint8_t out[CTR_DRBG_ENTROPY_LEN]) {
  rand_entropy_fill(out, CTR_DRBG_ENTROPY_LEN);
  return 1;
}

int draw_rdrand_32(EntropySource*, uint8_t out[pr_len_max]) {
  return rdrand_fill_retry(out, pr_len_max);
}

int draw_os_extra(EntropySource* source, uint8_t out[CTR_DRBG_ENTROPY_LEN]) {
  if (rdrand_available()) return rdrand_fill_retry(out, CTR_DRBG_ENTROPY_LEN);
  return draw_kernel_48(source, out);
}

int setup_nothing(EntropySource*) { return 1; }
void thread_nothing(EntropySource*) {}

EntropySourceMethods g_seed_tree_methods;
EntropySourceMethods g_os_methods;
CRYPTO_once_t g_seed_tree_methods_once = CRYPTO_ONCE_INIT;
CRYPTO_once_t g_os_methods_once = CRYPTO_ONCE_INIT;

void fill_seed_tree_methods() {
  g_seed_tree_methods = {seed_tree_setup, seed_tree_wipe_thread, entropy_source_state_release,
                         seed_tree_draw_seed, draw_kernel_48,
                         rdrand_available() ? draw_rdrand_32 : nullptr, 1};
}

void fill_os_methods() {
  g_os_methods = {setup_nothing, thread_nothing, thread_nothing, draw_kernel_48, draw_os_extra,
                  nullptr, 2};
}

EntropySource* entropy_source_new() {
  EntropySource* source = static_cast<EntropySource*>(OPENSSL_zalloc(sizeof(EntropySource)));
  if (source == nullptr) return nullptr;
  if (vm_ube_device_present()) {
    CRYPTO_once(&g_os_methods_once, fill_os_methods);
    source->methods = &g_os_methods;
  } else {
    CRYPTO_once(&g_seed_tree_methods_once, fill_seed_tree_methods);
    source->methods = &g_seed_tree_methods;
  }
  const EntropySourceMethods* m = source->methods;
  if (m->wipe_thread == nullptr || m->release_thread == nullptr || m->draw_seed == nullptr ||
      m->setup == nullptr || m->setup(source) != 1) {
    OPENSSL_free(source);
    return nullptr;
  }
  return source;
}

// Per-thread state.
struct RandThreadState {
  CTR_DRBG_STATE drbg;
  uint64_t calls_since_seed;
  uint64_t reseed_count;
  uint64_t ube_generation;
  EntropySource* entropy_source;
  RandThreadState* next;
  RandThreadState* previous;
  CRYPTO_MUTEX clear_lock;
};

RandThreadState* g_states = nullptr;
CRYPTO_STATIC_MUTEX g_states_lock = CRYPTO_STATIC_MUTEX_INIT;
bool g_exit_cleanup_done = false;

void rand_thread_state_destructor(void* arg) {
  RandThreadState* state = static_cast<RandThreadState*>(arg);
  if (state == nullptr) return;
  CRYPTO_STATIC_MUTEX_lock_write(&g_states_lock);
  if (g_exit_cleanup_done) {
    CRYPTO_STATIC_MUTEX_unlock_write(&g_states_lock);
    return;  // the exit clean-up owns it now
  }
  if (state->previous != nullptr) {
    state->previous->next = state->next;
  } else {
    g_states = state->next;
  }
  if (state->next != nullptr) state->next->previous = state->previous;
  CRYPTO_STATIC_MUTEX_unlock_write(&g_states_lock);
  state->entropy_source->methods->release_thread(state->entropy_source);
  OPENSSL_free(state->entropy_source);
  CRYPTO_MUTEX_cleanup(&state->clear_lock);
  OPENSSL_free(state);
}

RandThreadState* new_thread_state() {
  RandThreadState* state = static_cast<RandThreadState*>(OPENSSL_zalloc(sizeof(RandThreadState)));
  if (state == nullptr) rand_abort();
  if (!CRYPTO_set_thread_local(OPENSSL_THREAD_LOCAL_RAND, state, rand_thread_state_destructor)) rand_abort();
  state->entropy_source = entropy_source_new();
  if (state->entropy_source == nullptr) rand_abort();
  EntropySource* source = state->entropy_source;
  uint8_t seed[CTR_DRBG_ENTROPY_LEN], personalization[CTR_DRBG_ENTROPY_LEN];
  size_t personalization_len = 0;
  if (!source->methods->draw_seed(source, seed)) rand_abort();
  if (source->methods->draw_extra != nullptr) {
    if (!source->methods->draw_extra(source, personalization)) rand_abort();
    personalization_len = sizeof personalization;
  }
  if (!CTR_DRBG_init(&state->drbg, seed, personalization, personalization_len)) rand_abort();
  state->calls_since_seed = 0;
  state->reseed_count = 0;
  bool available;
  state->ube_generation = current_ube_or_zero(&available);
  CRYPTO_MUTEX_init(&state->clear_lock);
  OPENSSL_cleanse(seed, sizeof seed);
  OPENSSL_cleanse(personalization, sizeof personalization);

  CRYPTO_STATIC_MUTEX_lock_write(&g_states_lock);
  if (g_exit_cleanup_done) {
    // Too late to produce anything: the read lock taken next can never be had.
    CRYPTO_MUTEX_lock_write(&state->clear_lock);
  } else {
    state->next = g_states;
    if (g_states != nullptr) g_states->previous = state;
    g_states = state;
  }
  CRYPTO_STATIC_MUTEX_unlock_write(&g_states_lock);
  return state;
}

void reseed(RandThreadState* state) {
  EntropySource* source = state->entropy_source;
  uint8_t seed[CTR_DRBG_ENTROPY_LEN], additional[CTR_DRBG_ENTROPY_LEN];
  size_t additional_len = 0;
  // Waiting for entropy happens outside the clear lock, so only the exit clean-up can block on it.
  CRYPTO_MUTEX_unlock_read(&state->clear_lock);
  if (!source->methods->draw_seed(source, seed)) rand_abort();
  if (source->methods->draw_extra != nullptr) {
    if (!source->methods->draw_extra(source, additional)) rand_abort();
    additional_len = sizeof additional;
  }
  CRYPTO_MUTEX_lock_read(&state->clear_lock);
  if (!CTR_DRBG_reseed(&state->drbg, seed, additional, additional_len)) rand_abort();
  state->reseed_count++;
  state->calls_since_seed = 0;
  OPENSSL_cleanse(seed, sizeof seed);
  OPENSSL_cleanse(additional, sizeof additional);
}

void rand_bytes_core(uint8_t* out, size_t len, const uint8_t* user_pr, bool use_user_pr) {
  RandThreadState* state =
      static_cast<RandThreadState*>(CRYPTO_get_thread_local(OPENSSL_THREAD_LOCAL_RAND));
  bool must_reseed = true;
  if (state == nullptr) {
    state = new_thread_state();
    must_reseed = false;
  }
  uint64_t generation;
  if (CRYPTO_get_ube_generation(&generation)) {
    if (generation == state->ube_generation) {
      must_reseed = false;
    } else {
      state->ube_generation = generation;
    }
  }

  uint8_t pr[pr_len_max] = {};
  size_t pr_len = 0;
  EntropySource* source = state->entropy_source;
  if (source->methods->draw_prediction_input != nullptr) {
    if (!source->methods->draw_prediction_input(source, pr)) rand_abort();
    if (use_user_pr) {
      for (size_t i = 0; i < pr_len_max; i++) pr[i] ^= user_pr[i];
    }
    pr_len = pr_len_max;
  } else if (use_user_pr) {
    memcpy(pr, user_pr, pr_len_max);
    pr_len = pr_len_max;
  }

  CRYPTO_MUTEX_lock_read(&state->clear_lock);
  while (len > 0) {
    size_t piece = len < CTR_DRBG_MAX_GENERATE_LENGTH ? len : CTR_DRBG_MAX_GENERATE_LENGTH;
    if (must_reseed || state->calls_since_seed + 1 > reseed_after_calls) reseed(state);
    if (!CTR_DRBG_generate(&state->drbg, out, piece, pr, pr_len)) rand_abort();
    state->calls_since_seed++;
    pr_len = 0;
    must_reseed = false;
    out += piece;
    len -= piece;
  }
  OPENSSL_cleanse(pr, sizeof pr);
  // A fork or restore while the bytes were being made would hand the same bytes to two processes.
  if (CRYPTO_get_ube_generation(&generation) && generation != state->ube_generation) rand_abort();
  CRYPTO_MUTEX_unlock_read(&state->clear_lock);
}

// Process exit: first the seed-tree root goes, then every thread generator is wiped and locked for
// good (destructors with higher priority numbers run first).
__attribute__((destructor(102))) void seed_tree_release_global() {
  CRYPTO_STATIC_MUTEX_lock_write(&g_root_lock);
  if (g_root != nullptr) {
    if (!g_root->is_root) rand_abort();
    jitter_entropy_collector_free(g_root->jitter);
    OPENSSL_free(g_root);
    g_root = nullptr;
  }
  CRYPTO_STATIC_MUTEX_unlock_write(&g_root_lock);
}

__attribute__((destructor(101))) void rand_clear_all_at_exit() {
  CRYPTO_STATIC_MUTEX_lock_write(&g_states_lock);
  if (!g_exit_cleanup_done) {
    g_exit_cleanup_done = true;
    for (RandThreadState* s = g_states; s != nullptr; s = s->next) {
      CRYPTO_MUTEX_lock_write(&s->clear_lock);
      CTR_DRBG_clear(&s->drbg);
    }
    for (RandThreadState* s = g_states; s != nullptr; s = s->next) {
      s->entropy_source->methods->wipe_thread(s->entropy_source);
    }
  }
  CRYPTO_STATIC_MUTEX_unlock_write(&g_states_lock);
}

}  // namespace

extern "C" {

int RAND_bytes(uint8_t* out, size_t len) {
  if (len == 0) return 1;
  rand_bytes_core(out, len, nullptr, false);
  return 1;
}

int rand_thread_counters(uint64_t* calls_since_seed, uint64_t* reseed_count) {
  const RandThreadState* state =
      static_cast<const RandThreadState*>(CRYPTO_get_thread_local(OPENSSL_THREAD_LOCAL_RAND));
  if (state == nullptr) return 0;
  *calls_since_seed = state->calls_since_seed;
  *reseed_count = state->reseed_count;
  return 1;
}

int RAND_bytes_with_user_input(uint8_t* out, size_t len, const uint8_t user_pr[32]) {
  if (user_pr == nullptr) rand_abort();
  if (len == 0) return 1;
  rand_bytes_core(out, len, user_pr, true);
  return 1;
}
}
