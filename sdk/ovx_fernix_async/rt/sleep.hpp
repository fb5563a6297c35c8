// Sleeps for the SDK: an interface so that tests and other runtimes can replace the timer. A sleep
// is a lazy task: it completes once the duration has passed and dropping it cancels the timer.
#pragma once

#include <memory>

#include "platform/base/system_time.hpp"
#include "platform/runtime/task.hpp"
#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_fernix_async::rt::sleep {

using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

using Sleep = ovx::runtime::Task<void>;

// Slots: the diagnostic text, then `sleep`.
class AsyncSleep {
 public:
  virtual ~AsyncSleep() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual Sleep sleep(ovx::base::Duration duration) const = 0;
};

// The async runtime's timer. Must be awaited from within a task of an executor; the duration
// counts from the call, as the runtime's sleep does.
class RuntimeTimerSleep final : public AsyncSleep {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("RuntimeTimerSleep"); }
  Sleep sleep(ovx::base::Duration duration) const override;
};

class SharedAsyncSleep {
 public:
  explicit SharedAsyncSleep(std::shared_ptr<const AsyncSleep> sleep) : m_sleep(std::move(sleep)) {}
  template <class T>
  static SharedAsyncSleep make(T sleep) {
    return SharedAsyncSleep(std::make_shared<const T>(std::move(sleep)));
  }
  [[nodiscard]] Sleep sleep(ovx::base::Duration duration) const { return m_sleep->sleep(duration); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.tuple("SharedAsyncSleep").value_with([&](DiagnosticWriter& v) { return m_sleep->write_diagnostic(v); }).finish();
  }

 private:
  std::shared_ptr<const AsyncSleep> m_sleep;
};

[[nodiscard]] SharedAsyncSleep default_async_sleep();

// The error of an operation that a timeout cut off.
class TimedOutError final : public ovx_fernix_types::StdError {
 public:
  void display(std::string& out) const override { out += "timed out"; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("TimedOutError"); }
};

}  // namespace ovx_fernix_async::rt::sleep
