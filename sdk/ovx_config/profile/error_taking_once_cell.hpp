// A one-time cell for an inner provider built on first use, whose failure is handed out once.
//
// The initialiser runs at most once; concurrent first callers wait for that run and share its
// outcome. A success is kept for every caller. A failure is kept in a slot under a mutex: the
// first caller that reads it receives it and the substitute error takes its place, so every later
// caller receives the substitute. A not-loaded failure is the exception: it is handed to every
// caller unchanged, so a chain that moved on past this provider once moves on the same way each
// time (the substitute is of another kind, which would stop the chain from the second request on).
//
// E is a provider error type (`CredentialsError`, `AccessTokenError`). Thread-safe; the cell must
// outlive its waiters.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "platform/runtime/once_cell.hpp"
#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_config::profile {

template <class T, class E>
class ErrorTakingOnceCell {
 public:
  // `init()` returns a Task<std::expected<T, E>>. The result points into the cell.
  template <class F>
  ovx::runtime::Task<std::expected<const T*, E>> get_or_init(F init, E substitute) {
    const Outcome* outcome = *co_await m_cell.get_or_try_init([&] { return fill(init); });
    if (outcome->value) co_return &*outcome->value;
    Failure& f = *outcome->failure;
    std::lock_guard lock(f.mutex);
    if (f.error.kind() == ovx_credential_types::ProviderErrorKind::not_loaded) co_return std::unexpected(f.error);
    E taken = std::move(f.error);
    f.error = std::move(substitute);
    co_return std::unexpected(std::move(taken));
  }

  // ErrorTakingOnceCell { cell: OnceCell { value: <state> } }, the state None before the first
  // run, then Some(Ok(<the value, by `write_value`>)) or Some(Err(Mutex { data: <the error held>,
  // poisoned: false, .. })).
  template <class WriteValue>
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w, WriteValue write_value) const {
    using ovx_fernix_types::DiagnosticWriter;
    using ovx_fernix_types::WriteResult;
    const Outcome* outcome = m_cell.get();
    auto outcome_text = [&](DiagnosticWriter& o) -> WriteResult {
      if (outcome->value) return o.tuple("Ok").value_with([&](DiagnosticWriter& v) { return write_value(v, *outcome->value); }).finish();
      return o.tuple("Err")
          .value_with([&](DiagnosticWriter& m) {
            std::lock_guard lock(outcome->failure->mutex);
            return m.record("Mutex").field("data", outcome->failure->error).field("poisoned", false).finish_open();
          })
          .finish();
    };
    auto state = [&](DiagnosticWriter& v) -> WriteResult {
      if (outcome == nullptr) return v.write("None");
      return v.tuple("Some").value_with(outcome_text).finish();
    };
    return w.record("ErrorTakingOnceCell")
        .field_with("cell", [&](DiagnosticWriter& c) { return c.record("OnceCell").field_with("value", state).finish(); })
        .finish();
  }

 private:
  struct Failure {
    explicit Failure(E e) : error(std::move(e)) {}
    std::mutex mutex;
    E error;
  };
  struct Outcome {
    std::optional<T> value;
    std::unique_ptr<Failure> failure;
  };
  template <class F>
  static ovx::runtime::Task<std::expected<Outcome, std::monostate>> fill(F& init) {
    std::expected<T, E> made = co_await init();
    Outcome o;
    if (made) o.value.emplace(std::move(*made));
    else o.failure = std::make_unique<Failure>(std::move(made.error()));
    co_return o;
  }
  ovx::runtime::OnceCell<Outcome> m_cell;
};

}  // namespace ovx_config::profile
