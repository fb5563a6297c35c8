// The per-thread error queue: 16 circular entries in thread-local slot 0. It uses the system
// allocator only, so that an allocation failure of the library heap can still be recorded, and it
// never fails loudly: a thread whose queue cannot be created drops its errors.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "crypto/internal.h"

namespace {

constexpr unsigned kNumErrors = 16;

struct ErrEntry {
  const char *file;
  char *data;  // system allocator
  uint32_t code;
  uint16_t line;
};

// top is the newest entry, bottom the slot just before the oldest; top == bottom means empty.
struct ErrState {
  ErrEntry entries[kNumErrors];
  uint32_t top;
  uint32_t bottom;
};

void clear_entry(ErrEntry *e) {
  std::free(e->data);
  *e = ErrEntry{};
}

void err_state_free_impl(void *p) {
  auto *state = static_cast<ErrState *>(p);
  if (state == nullptr) {
    return;
  }
  for (ErrEntry &e : state->entries) {
    std::free(e.data);
  }
  std::free(state);
}

ErrState *err_get_state() {
  auto *state = static_cast<ErrState *>(CRYPTO_get_thread_local(OPENSSL_THREAD_LOCAL_ERR));
  if (state == nullptr) {
    state = static_cast<ErrState *>(std::calloc(1, sizeof(ErrState)));
    if (state == nullptr ||
        !CRYPTO_set_thread_local(OPENSSL_THREAD_LOCAL_ERR, state, err_state_free_impl)) {
      return nullptr;  // the slot mechanism has freed the state
    }
  }
  return state;
}

}  // namespace

extern "C" {

void err_state_free(void *state) OVX_LC_SYM(err_state_free);
void err_set_error_data(char *text) OVX_LC_SYM(err_set_error_data);

void err_state_free(void *state) { err_state_free_impl(state); }

void ERR_put_error(int library, int, int reason, const char *file, int line) {
  ErrState *state = err_get_state();
  if (state == nullptr) {
    return;
  }
  if (library == ERR_LIB_SYS && reason == 0) {
    reason = errno;
  }
  state->top = (state->top + 1) % kNumErrors;
  if (state->top == state->bottom) {
    state->bottom = (state->bottom + 1) % kNumErrors;  // full: drop the oldest
  }
  ErrEntry *e = &state->entries[state->top];
  clear_entry(e);
  e->file = file;
  e->line = uint16_t(line);
  e->code = ERR_PACK(library, reason);
}

void err_set_error_data(char *text) {
  ErrState *state = err_get_state();
  if (state == nullptr || state->top == state->bottom) {
    std::free(text);
    return;
  }
  ErrEntry *e = &state->entries[state->top];
  std::free(e->data);
  e->data = text;
}

void ERR_add_error_dataf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *text = nullptr;
  int n = OPENSSL_vasprintf_internal(&text, format, args, /*system_malloc=*/1);
  va_end(args);
  if (n < 0) {
    return;
  }
  err_set_error_data(text);
}

uint32_t ERR_peek_error(void) {
  ErrState *state = err_get_state();
  if (state == nullptr || state->top == state->bottom) {
    return 0;
  }
  return state->entries[(state->bottom + 1) % kNumErrors].code;
}

uint32_t ERR_peek_last_error(void) {
  ErrState *state = err_get_state();
  if (state == nullptr || state->top == state->bottom) {
    return 0;
  }
  return state->entries[state->top].code;
}

uint32_t ERR_peek_last_error_line_data(const char **file, int *line, const char **data) {
  ErrState *state = err_get_state();
  const ErrEntry *e = nullptr;
  if (state != nullptr && state->top != state->bottom) {
    e = &state->entries[state->top];
  }
  if (file != nullptr) *file = e != nullptr ? e->file : nullptr;
  if (line != nullptr) *line = e != nullptr ? e->line : 0;
  if (data != nullptr) *data = e != nullptr ? e->data : nullptr;
  return e != nullptr ? e->code : 0;
}

void ERR_clear_error(void) {
  ErrState *state = err_get_state();
  if (state == nullptr) {
    return;
  }
  for (ErrEntry &e : state->entries) {
    clear_entry(&e);
  }
  state->top = state->bottom = 0;
}

}  // extern "C"
