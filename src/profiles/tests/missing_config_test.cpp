// A profile written into a home without ~/.ovx/config: a warning and its telemetry event, once per
// run. An executable of its own, since "once per run" is this process's first such write.
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "platform/base/log.hpp"
#include "src/profiles/shared_config.hpp"
#include "src/telemetry/telemetry_events.hpp"

namespace zarn::profiles {
namespace {

namespace fs = std::filesystem;
using ovx::base::log::Level;
using Event = telemetry::RecordingTelemetry::Event;

TEST(MissingSharedConfig, TheFirstWriteWarnsOnceAndGoesOn) {
  const fs::path home = fs::temp_directory_path() / ("profiles-missing-" + std::to_string(::getpid()));
  fs::remove_all(home);
  auto log = std::make_shared<ovx::base::log::CaptureSink>();
  ovx::base::log::ScopedSink scope(log);
  auto recorded = std::make_shared<telemetry::RecordingTelemetry>();
  telemetry::install_telemetry(recorded);

  const std::string warning = "Error parsing OVX Profiles in ~/.ovx/config - No such file or directory";
  ASSERT_TRUE(write_profile_to_shared_config(home / ".ovx", "a", "r", "s", "u", "i", "/c/credentials_a.json"));
  EXPECT_TRUE(fs::exists(home / ".ovx" / "config"));
  // Removed again (by the user, say): the second write goes on without a word.
  fs::remove(home / ".ovx" / "config");
  ASSERT_TRUE(write_profile_to_shared_config(home / ".ovx", "b", "r", "s", "u", "i", "/c/credentials_b.json"));

  size_t warnings = 0;
  for (const auto& record : log->records()) warnings += record.level == Level::warning;
  EXPECT_EQ(warnings, 1u);
  EXPECT_TRUE(log->contains(Level::warning, "zarn::logging", warning));
  EXPECT_EQ(recorded->events(), (std::vector<Event>{{"log", warning, "warn"}}));
  telemetry::install_telemetry(nullptr);
  fs::remove_all(home);
}

}  // namespace
}  // namespace zarn::profiles
