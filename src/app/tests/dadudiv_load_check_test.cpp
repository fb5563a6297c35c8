#include "src/app/dadudiv_load_check.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/manual_executor.hpp"
#include "src/telemetry/telemetry_events.hpp"

namespace zarn::dadudiv_load_check {
namespace {

using Event = telemetry::RecordingTelemetry::Event;

TEST(DadudivLoadCheck, OneReportPerNavigation) {
  auto recorded = std::make_shared<telemetry::RecordingTelemetry>();
  telemetry::install_telemetry(recorded);
  ovx::runtime::ManualExecutor runtime;

  report_dadudiv_loaded();  // no navigation before it: nothing
  EXPECT_TRUE(recorded->events().empty());

  // A call-back disarms the check: the second call-back and the time-out report nothing.
  start_dadudiv_load_check(runtime);
  runtime.run_until_idle();
  report_dadudiv_loaded();
  report_dadudiv_loaded();
  runtime.advance(load_timeout);
  runtime.run_until_idle();
  auto events = recorded->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "log");
  EXPECT_EQ(events[0].name, "dadudiv_load_success");
  EXPECT_TRUE(events[0].message.starts_with("Dadudiv app loaded in 0.")) << events[0].message;
  EXPECT_TRUE(events[0].message.ends_with("s"));

  // No call-back: the first time-out reports the failure, the later one and a late call-back nothing.
  start_dadudiv_load_check(runtime);
  runtime.run_until_idle();
  runtime.advance(std::chrono::seconds(30));
  start_dadudiv_load_check(runtime);
  runtime.run_until_idle();
  runtime.advance(std::chrono::seconds(30));
  runtime.run_until_idle();
  report_dadudiv_loaded();
  runtime.advance(std::chrono::seconds(30));
  runtime.run_until_idle();
  events = recorded->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], (Event{"error",
                              "Dadudiv app did not call back within 60s after navigation. The bundle may have failed to "
                              "load.",
                              "dadudiv_load_failed"}));
  telemetry::install_telemetry(nullptr);
}

}  // namespace
}  // namespace zarn::dadudiv_load_check
