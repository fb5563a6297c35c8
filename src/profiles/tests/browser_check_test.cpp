// The default-browser check against stub snap and xdg-settings programs that record their calls.
#include "src/profiles/browser_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "testing/files.hpp"

namespace zarn::profiles {
namespace {

namespace fs = std::filesystem;

TEST(SnapCandidates, SplitTheBaseNameAtUnderscoresAndHyphens) {
  using V = std::vector<std::string>;
  EXPECT_EQ(snap_candidates("firefox_firefox.desktop"), (V{"firefox", "firefox"}));
  EXPECT_EQ(snap_candidates("google-chrome.desktop"), (V{"google", "chrome"}));
  EXPECT_EQ(snap_candidates("a__b.desktop"), (V{"a", "", "b"}));
  EXPECT_EQ(snap_candidates("firefox.desktop"), V{});
  EXPECT_EQ(snap_candidates("firefox_firefox"), V{});
  EXPECT_EQ(snap_candidates(""), V{});
}

class BrowserCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("browser-check-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The desktop's answer comes from a mimeapps.list, as xdg-settings itself reads it.
    write_script("xdg-settings",
                 "[ \"$1 $2\" = 'get default-web-browser' ] || exit 9\n"
                 "echo xdg >> '" + log().string() + "'\n"
                 "sed -n 's/^x-scheme-handler\\/https=\\([^;]*\\).*/\\1/p' '" + (dir / "mimeapps.list").string() + "'\n");
    options.xdg_settings = (dir / "xdg-settings").string();
    options.snap = (dir / "snap").string();
    options.child_limit = std::chrono::milliseconds(2000);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path log() const { return dir / "calls"; }
  void write_script(const std::string& name, const std::string& body) {
    std::ofstream(dir / name) << "#!/bin/sh\n" << body;
    ::chmod((dir / name).c_str(), 0755);
  }
  // snap: --version succeeds; "list NAME" prints a line for the installed names.
  void snap_with(const std::string& installed) {
    write_script("snap",
                 "echo \"snap [$*]\" >> '" + log().string() + "'\n"
                 "[ \"$1\" = --version ] && exit 0\n"
                 "for n in " + installed + "; do [ \"$2\" = \"$n\" ] && { echo \"$n 1.0\"; exit 0; }; done\n"
                 "exit 1\n");
  }
  void default_browser(const std::string& entry) {
    std::ofstream(dir / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=" << entry << ";\n";
  }
  std::string calls() const { return ovx::testing::read_text_file(log()); }
  bool check(const ovx::base::Environment& env) {
    ovx::runtime::Runtime rt({.workers = 1});
    return rt.block_on(is_snap_default_browser(env, options));
  }

  fs::path dir;
  BrowserCheckOptions options;
  ovx::base::FixedEnvironment appimage{{"APPIMAGE", "/opt/app.AppImage"}};
};

TEST_F(BrowserCheck, FirstCandidateThatIsAPackageDecides) {
  snap_with("firefox");
  default_browser("firefox_firefox.desktop");
  EXPECT_TRUE(check(appimage));
  EXPECT_EQ(calls(), "snap [--version]\nxdg\nsnap [list firefox]\n");
}

TEST_F(BrowserCheck, CandidatesAreTriedInOrderWithEmptyOnesPassed) {
  snap_with("chrome");
  default_browser("google__chrome.desktop");
  EXPECT_TRUE(check(appimage));
  EXPECT_EQ(calls(), "snap [--version]\nxdg\nsnap [list google]\nsnap [list ]\nsnap [list chrome]\n");
}

TEST_F(BrowserCheck, FalseWithoutRunningWhatIsNotNeeded) {
  snap_with("firefox");
  default_browser("firefox.desktop");
  EXPECT_FALSE(check(appimage));
  EXPECT_EQ(calls(), "snap [--version]\nxdg\n");

  fs::remove(log());
  EXPECT_FALSE(check(ovx::base::FixedEnvironment{}));
  EXPECT_EQ(calls(), "");
  EXPECT_FALSE(check(ovx::base::FixedEnvironment{{"APPIMAGE", "\xff"}}));
  EXPECT_EQ(calls(), "");

  options.snap = (dir / "missing-snap").string();
  EXPECT_FALSE(check(appimage));
  EXPECT_EQ(calls(), "");  // xdg-settings not run either

  options.snap = (dir / "snap").string();
  write_script("xdg-settings", "echo firefox_firefox.desktop; exit 1\n");
  EXPECT_FALSE(check(appimage));
  EXPECT_EQ(calls(), "snap [--version]\n");
}

TEST_F(BrowserCheck, AChildThatHangsIsCutOffAtTheLimit) {
  snap_with("firefox");
  write_script("xdg-settings", "exec sleep 30\n");
  options.child_limit = std::chrono::milliseconds(200);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(check(appimage));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace zarn::profiles
