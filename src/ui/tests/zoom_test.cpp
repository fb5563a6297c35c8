/*
 * Runs zoom actions against a headless host with two windows and checks both the window's zoom
 * factor and the step stored under its label. The step is an index: 5 is neutral 1.0, 0 is 0.5 and
 * 10 is 2.0. apply_zoom picks a window, changes its factor and stores the step, while restore_zoom
 * puts a stored step back on a window. Each test builds its own host and levels, so no step
 * carries over.
 */
#include "src/ui/zoom.hpp"

#include <gtest/gtest.h>

#include "platform/host/headless.hpp"

namespace zarn::zoom {
namespace {

// The default initialiser of host runs before the constructor body, so the windows can be created
// there.
struct ZoomHost {
  ZoomHost() {
    for (const char* label : {"main", "network-settings"}) {
      ovx::host::WindowOptions options;
      options.label = label;
      (void)host->create_window(std::move(options));
    }
  }
  ovx::host::HeadlessWindow& window(std::string_view label) { return *host->window(label); }
  std::shared_ptr<ovx::host::HeadlessHost> host = ovx::host::HeadlessHost::create({});
  ZoomLevels levels;
};

TEST(Zoom, StepsClampAtBothEndsAndResetToNeutral) {
  using enum ZoomAction;
  struct Case {
    const char* name;
    std::vector<ZoomAction> actions;
    double factor;
    size_t step;
  } cases[] = {
      {"first zoom-in", {ZoomIn}, 1.1, 6},
      {"five zoom-ins reach 2.0", {ZoomIn, ZoomIn, ZoomIn, ZoomIn, ZoomIn}, 2.0, 10},
      {"and stay there", {ZoomIn, ZoomIn, ZoomIn, ZoomIn, ZoomIn, ZoomIn, ZoomIn}, 2.0, 10},
      {"down to 0.5 and no further", {ZoomOut, ZoomOut, ZoomOut, ZoomOut, ZoomOut, ZoomOut}, 0.5, 0},
      {"one step down", {ZoomOut}, 0.9, 4},
      {"reset from any step", {ZoomIn, ZoomIn, ZoomReset}, 1.0, 5},
      {"reset without an entry", {ZoomReset}, 1.0, 5},
  };
  // A fresh ZoomHost per case makes every sequence start without a stored step. One ZoomIn thus
  // goes from 5 to 6, and a reset with no entry still stores 5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZoomHost z;
    for (ZoomAction action : c.actions) ASSERT_TRUE(apply_zoom(*z.host, action, z.levels));
    // The doubles are compared exactly, so a factor built by repeated addition could fail through
    // rounding.
    EXPECT_EQ(z.window("main").zoom().value(), c.factor);
    EXPECT_EQ(z.levels.step_of("main"), c.step);
  }
}

TEST(Zoom, TheFocusedWindowZoomsAndEachKeepsItsStep) {
  ZoomHost z;
  ASSERT_TRUE(z.window("network-settings").set_focus());
  ASSERT_TRUE(apply_zoom(*z.host, ZoomAction::ZoomIn, z.levels));
  EXPECT_EQ(z.window("network-settings").zoom().value(), 1.1);
  EXPECT_EQ(z.window("main").zoom().value(), 1.0);
  // A window that was never zoomed has no entry at all, which differs from a stored neutral step.
  EXPECT_EQ(z.levels.step_of("main"), std::nullopt);

  // Nothing focused: the main window.
  ASSERT_TRUE(z.window("network-settings").minimize());
  // The fallback starts from main's own neutral step, not from the other window's 6, so one step
  // down gives 4 and 0.9.
  ASSERT_TRUE(apply_zoom(*z.host, ZoomAction::ZoomOut, z.levels));
  EXPECT_EQ(z.window("main").zoom().value(), 0.9);

  // A new page is shown at the stored step; a window without one is left alone.
  ASSERT_TRUE(z.window("main").set_zoom(1.0));
  ASSERT_TRUE(restore_zoom(z.window("main"), z.levels));
  EXPECT_EQ(z.window("main").zoom().value(), 0.9);
  ZoomLevels fresh;
  // 1.5 differs from both neutral and the earlier 0.9, so a write by restore_zoom would show.
  ASSERT_TRUE(z.window("main").set_zoom(1.5));
  ASSERT_TRUE(restore_zoom(z.window("main"), fresh));
  EXPECT_EQ(z.window("main").zoom().value(), 1.5);
}

TEST(Zoom, FailuresLeaveTheStoredStep) {
  ZoomHost z;
  ASSERT_TRUE(apply_zoom(*z.host, ZoomAction::ZoomIn, z.levels));
  // This shared pointer keeps the window object alive after close, so it can still be passed to
  // restore_zoom.
  std::shared_ptr<ovx::host::HeadlessWindow> main = z.host->window("main");
  ASSERT_TRUE(main->close());
  ASSERT_TRUE(z.window("network-settings").close());
  auto none = apply_zoom(*z.host, ZoomAction::ZoomOut, z.levels);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ui::Error::Kind::no_window);
  EXPECT_EQ(display_text(none.error()), "No window is open");
  auto closed = restore_zoom(*main, z.levels);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, ui::Error::Kind::host);
  EXPECT_EQ(closed.error().host_error, ovx::host::Error::window_closed);
  EXPECT_EQ(display_text(closed.error()), ovx::host::display_text(ovx::host::Error::window_closed));
  // The stored step is still 6: the failed ZoomOut did not lower it to 5, and the failed restore
  // did not drop it.
  EXPECT_EQ(z.levels.step_of("main"), 6u);
}

}  // namespace
}  // namespace zarn::zoom
