// A single-slot asynchronous cache for one value that goes stale at a known time. Concurrent
// callers run at most one loader at a time and share its result; a value counts as expired a fixed
// buffer time before its stored expiry, so callers refresh it while it is still usable. Copies of
// a cache share the slot. Loads run under the slot's read lock, so they run alongside hits;
// clearing an expired value takes the write lock and waits for a running load to finish.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "platform/base/system_time.hpp"
#include "platform/runtime/once_cell.hpp"
#include "platform/runtime/rw_lock.hpp"
#include "platform/runtime/task.hpp"
#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_fernix_runtime::expiring_cache {

using ovx::base::Duration;
using ovx::base::SystemTime;

// True when `now` is at or after (expiry - buffer_time).
[[nodiscard]] bool system_time_before(SystemTime expiry, Duration buffer_time, SystemTime now);

namespace detail {
void log_expired(SystemTime expiry, SystemTime now);
}

template <class T, class E>
class ExpiringCache {
 public:
  using Entry = std::pair<T, SystemTime>;

  explicit ExpiringCache(Duration buffer_time) : m_buffer_time(buffer_time), m_slot(std::make_shared<Slot>()) {}

  // The cached value (whatever its expiry), or the value of `loader()` -- a
  // Task<std::expected<Entry, E>> -- run by the one caller that wins the right to fill the slot.
  // A failed loader stores nothing and passes the right to the next waiter; its error goes to its
  // own caller only.
  template <class F>
  [[nodiscard]] ovx::runtime::Task<std::expected<T, E>> get_or_load(F loader) const {
    return get_or_load_impl(m_slot, std::move(loader));
  }

  // The value when it is not expired at `now`; otherwise nothing, after clearing an expired one.
  [[nodiscard]] ovx::runtime::Task<std::optional<T>> yield_or_clear_if_expired(SystemTime now) const {
    return yield_impl(m_slot, m_buffer_time, now);
  }

  [[nodiscard]] Duration buffer_time() const { return m_buffer_time; }

  // ExpiringCache { buffer_time: 10s, value: RwLock { data: OnceCell { value: Some((7, ...)) } }, _phantom: ... };
  // a lock held by a writer at that moment prints as RwLock { data: <locked> }.
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    using ovx_fernix_types::DiagnosticWriter;
    return w.record("ExpiringCache")
        .field("buffer_time", m_buffer_time)
        .field_with("value",
                    [&](DiagnosticWriter& v) {
                      auto guard = m_slot->lock.try_read();
                      if (!guard) return v.record("RwLock").field("data", ovx_fernix_types::Verbatim{"<locked>"}).finish();
                      const Entry* e = m_slot->cell->get();
                      return v.record("RwLock")
                          .field_with("data",
                                      [&](DiagnosticWriter& d) {
                                        return d.record("OnceCell")
                                            .field_with("value",
                                                        [&](DiagnosticWriter& o) {
                                                          if (e == nullptr) return o.write("None");
                                                          return o.tuple("Some")
                                                              .value_with([&](DiagnosticWriter& p) {
                                                                return p.tuple("").value(e->first).value(e->second).finish();
                                                              })
                                                              .finish();
                                                        })
                                            .finish();
                                      })
                          .finish();
                    })
        .field("_phantom", ovx_fernix_types::Verbatim{"PhantomData"})
        .finish();
  }

 private:
  struct Slot {
    ovx::runtime::RwLock lock;
    std::unique_ptr<ovx::runtime::OnceCell<Entry>> cell = std::make_unique<ovx::runtime::OnceCell<Entry>>();
  };

  template <class F>
  static ovx::runtime::Task<std::expected<T, E>> get_or_load_impl(std::shared_ptr<Slot> slot, F loader) {
    auto guard = co_await slot->lock.read();
    auto init = [&loader] { return loader(); };
    auto r = co_await slot->cell->get_or_try_init(std::move(init));
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return (*r)->first;
  }

  static ovx::runtime::Task<std::optional<T>> yield_impl(std::shared_ptr<Slot> slot, Duration buffer, SystemTime now) {
    {
      auto guard = co_await slot->lock.read();
      const Entry* e = slot->cell->get();
      if (e == nullptr) co_return std::nullopt;
      if (!system_time_before(e->second, buffer, now)) co_return e->first;
      detail::log_expired(e->second, now);
    }
    auto guard = co_await slot->lock.write();
    const Entry* e = slot->cell->get();
    if (e != nullptr && system_time_before(e->second, buffer, now)) slot->cell = std::make_unique<ovx::runtime::OnceCell<Entry>>();
    co_return std::nullopt;
  }

  Duration m_buffer_time;
  std::shared_ptr<Slot> m_slot;
};

}  // namespace ovx_fernix_runtime::expiring_cache
