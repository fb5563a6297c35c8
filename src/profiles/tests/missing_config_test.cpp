// A profile written into a home without ~/.ovx/config: a warning and its telemetry event at every
// write that finds the file missing, not only at a process's first one.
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

TEST(MissingSharedConfig, EveryWriteThatFindsNoFileWarnsAndGoesOn) {
  const fs::path home = fs::temp_directory_path() / ("profiles-missing-" + std::to_string(::getpid()));
  fs::remove_all(home);
  auto log = std::make_shared<ovx::base::log::CaptureSink>();
  ovx::base::log::ScopedSink scope(log);
  auto recorded = std::make_shared<telemetry::RecordingTelemetry>();
  telemetry::install_telemetry(recorded);

  const std::string warning = "Error parsing OVX Profiles in ~/.ovx/config - No such file or directory";
  ASSERT_TRUE(write_profile_to_shared_config(home / ".ovx", "a", "r", "s", "u", "i", "/c/credentials_a.json"));
  EXPECT_TRUE(fs::exists(home / ".ovx" / "config"));
  // Removed again (by the user, say): the second write warns again; one that finds the file, not.
  fs::remove(home / ".ovx" / "config");
  ASSERT_TRUE(write_profile_to_shared_config(home / ".ovx", "b", "r", "s", "u", "i", "/c/credentials_b.json"));
  ASSERT_TRUE(write_profile_to_shared_config(home / ".ovx", "c", "r", "s", "u", "i", "/c/credentials_c.json"));

  std::vector<std::string> warnings;
  for (const auto& record : log->records()) {
    if (record.level == Level::warning) warnings.push_back(record.target + ": " + record.message);
  }
  EXPECT_EQ(warnings, std::vector<std::string>(2, "zarn::logging: " + warning));
  EXPECT_EQ(recorded->events(), (std::vector<Event>(2, {"log", warning, "warn"})));
  telemetry::install_telemetry(nullptr);
  fs::remove_all(home);
}

}  // namespace
}  // namespace zarn::profiles
