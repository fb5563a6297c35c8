// What the loader's tests share: a log capture, a private directory, and a file system over it
// that counts every read by path.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/log.hpp"
#include "platform/runtime/manual_executor.hpp"
#include "sdk/ovx_config/provider_config.hpp"
#include "sdk/ovx_fernix_async/rt/sleep.hpp"

namespace ovx_config::testing {

namespace lg = ovx::base::log;
namespace fs = std::filesystem;

struct Capture {
  std::shared_ptr<lg::CaptureSink> sink = std::make_shared<lg::CaptureSink>();
  lg::ScopedSink scope{sink};
  std::vector<lg::Record> at(lg::Level level, std::string_view target_prefix) const {
    std::vector<lg::Record> out;
    for (auto& r : sink->records())
      if (r.level == level && r.target.starts_with(target_prefix)) out.push_back(r);
    return out;
  }
};

inline std::string field(const lg::Record& r, std::string_view name) {
  for (auto& f : r.fields)
    if (f.name == name) return f.value;
  return "<absent>";
}

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("ovx_config_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
  fs::path write(const std::string& rel, std::string_view text) const {
    fs::path p = path / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

// Absolute paths re-rooted under `root`; every resolution (one per read) is counted by the path
// asked for. `delay` holds each read up, so that concurrent first loads overlap.
class CountingFs final : public ovx::base::FileSystem {
 public:
  explicit CountingFs(fs::path root, std::chrono::milliseconds delay = {}) : m_root(std::move(root)), m_delay(delay) {}
  std::expected<fs::path, std::error_code> resolve(const fs::path& path) const override {
    {
      std::lock_guard lock(m_mutex);
      ++m_reads[path.string()];
    }
    if (m_delay.count()) std::this_thread::sleep_for(m_delay);
    if (path.empty()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));  // as open("")
    return m_root / path.relative_path();
  }
  std::map<std::string, int> reads() const {
    std::lock_guard lock(m_mutex);
    return m_reads;
  }

 private:
  fs::path m_root;
  std::chrono::milliseconds m_delay;
  mutable std::mutex m_mutex;
  mutable std::map<std::string, int> m_reads;
};

// The metadata service is switched off unless `vars` says otherwise: the default region and
// credentials chains would otherwise ask its link-local address, which tests never reach.
inline provider_config::Env fixed_env(std::initializer_list<std::pair<const std::string, std::string>> vars) {
  auto env = std::make_shared<ovx::base::FixedEnvironment>(vars);
  if (!env->get("OVX_ZB7_METADATA_DISABLED")) env->set("OVX_ZB7_METADATA_DISABLED", "true");
  return env;
}

// Back-off and time-outs of the runtime's timers at a quarter of their length, so that retry tests
// wait fractions of a second. The connector's time-outs run on the same sleep: 1 s becomes 250 ms.
struct QuarterSleep final : ovx_fernix_async::rt::sleep::AsyncSleep {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("QuarterSleep"); }
  ovx_fernix_async::rt::sleep::Sleep sleep(ovx::base::Duration d) const override {
    return ovx_fernix_async::rt::sleep::RuntimeTimerSleep().sleep(ovx::base::Duration::nanos(d.whole_seconds() * 250'000'000 + d.subsec_nanos() / 4));
  }
};

template <class T>
T run(ovx::runtime::Task<T> task) {
  ovx::runtime::ManualExecutor executor;
  return executor.block_on(std::move(task));
}

}  // namespace ovx_config::testing
