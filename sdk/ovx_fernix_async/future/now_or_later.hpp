// The result of credential providers, identity resolvers and endpoint resolvers: a value at hand
// now, or a task that computes it later. Await it once: awaiting it again after it gave its value
// is a contract violation and stops the program.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "platform/base/fatal.hpp"
#include "platform/runtime/task.hpp"

namespace ovx_fernix_async::future::now_or_later {

template <class T>
class NowOrLater {
 public:
  static NowOrLater ready(T value) { return NowOrLater(std::in_place_index<0>, std::optional<T>(std::move(value))); }
  explicit NowOrLater(ovx::runtime::Task<T> later) : m_state(std::in_place_index<1>, std::move(later)) {}

  [[nodiscard]] bool is_ready() const { return m_state.index() == 0; }

  auto operator co_await() & {
    using Inner = decltype(std::declval<ovx::runtime::Task<T>&&>().operator co_await());
    struct Awaiter {
      NowOrLater& self;
      std::optional<Inner> inner;
      bool await_ready() {
        if (self.m_finished) ovx::base::fatal("cannot be called twice");
        if (auto* task = std::get_if<1>(&self.m_state)) {
          inner.emplace(std::move(*task).operator co_await());
          return inner->await_ready();
        }
        return true;
      }
      auto await_suspend(std::coroutine_handle<> h) { return inner->await_suspend(h); }
      T await_resume() {
        self.m_finished = true;
        if (inner) return inner->await_resume();
        std::optional<T>& value = std::get<0>(self.m_state);
        T out = std::move(*value);
        value.reset();
        return out;
      }
    };
    return Awaiter{*this, std::nullopt};
  }

 private:
  template <class... A>
  explicit NowOrLater(A&&... args) : m_state(std::forward<A>(args)...) {}
  std::variant<std::optional<T>, ovx::runtime::Task<T>> m_state;
  bool m_finished = false;
};

}  // namespace ovx_fernix_async::future::now_or_later

namespace ovx_fernix_async {
using future::now_or_later::NowOrLater;
}
