#include "src/app/startup_checks.hpp"

#include <gtest/gtest.h>

#include "src/app/app_main.hpp"
#include "src/commands/settings_commands.hpp"

namespace zarn::utils {
namespace {

using ovx::base::FixedEnvironment;

TEST(CleanAppimageEnvironment, DropsTheImagesOwnEntries) {
  struct Case {
    std::string name;
    FixedEnvironment env;
    std::optional<std::string> library_path, preload;
  };
  std::vector<Case> cases;
  cases.push_back({"outside an image an empty variable goes, a set one stays",
                   {{"LD_LIBRARY_PATH", ""}, {"LD_PRELOAD", "/x/p.so"}},
                   std::nullopt,
                   "/x/p.so"});
  cases.push_back({"inside an image with a trailing slash",
                   {{"APPIMAGE", "/a.AppImage"},
                    {"APPDIR", "/tmp/.mount_k/"},
                    {"LD_LIBRARY_PATH", "/usr/lib::/tmp/.mount_k:/tmp/.mount_k/usr/lib:/tmp/.mount_kx/lib:/opt/lib"},
                    {"LD_PRELOAD", "/tmp/.mount_k/a.so:/tmp/.mount_k/b.so"}},
                   "/usr/lib:/tmp/.mount_kx/lib:/opt/lib",
                   std::nullopt});
  cases.push_back({"an image without APPDIR keeps both",
                   {{"APPIMAGE", "/a.AppImage"}, {"LD_LIBRARY_PATH", "/tmp/.mount_k/usr/lib"}, {"LD_PRELOAD", "/p.so"}},
                   "/tmp/.mount_k/usr/lib",
                   "/p.so"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    clean_appimage_environment(c.env);
    EXPECT_EQ(c.env.get("LD_LIBRARY_PATH"), c.library_path);
    EXPECT_EQ(c.env.get("LD_PRELOAD"), c.preload);
  }
}

TEST(CheckCaCertificates, RunsOnlyInsideAnImage) {
  EXPECT_TRUE(check_ca_certificates(FixedEnvironment{}, "/nonexistent/ls"));
  FixedEnvironment image{{"APPIMAGE", "/a.AppImage"}};
  EXPECT_TRUE(check_ca_certificates(image, "true"));
  EXPECT_FALSE(check_ca_certificates(image, "false"));
  EXPECT_FALSE(check_ca_certificates(image, "/nonexistent/ls"));
}

TEST(CompareVersions, DottedNumbers) {
  EXPECT_EQ(compare_versions("2.16.0", "2.16.0"), 0);
  EXPECT_EQ(compare_versions("2.17.0", "2.16.0"), 1);
  EXPECT_EQ(compare_versions("2.15.9", "2.16.0"), -1);
  EXPECT_EQ(compare_versions("2.16", "2.16.0"), 0);
  EXPECT_EQ(compare_versions("10.0.0", "2.16.0"), 1);
  EXPECT_EQ(compare_versions("2.x.0", "2.16.0"), std::nullopt);
  EXPECT_EQ(compare_versions("", "2.16.0"), std::nullopt);
}

TEST(StartupValues, FeaturesAndSystemLocale) {
  EXPECT_EQ(app::feature_list(),
            (std::vector<std::string>{"jobdownload", "jobdownload-overwrite", "jobdownload-include", "jobdownload-region",
                                      "settingsv1", "download", "openfolder", "localization", "session-info",
                                      "download-status", "local-credentials", "ovx-console-login",
                                      "network-diagnostics", "user-preferences-file"}));
  EXPECT_EQ(app::system_locale(FixedEnvironment{{"LANG", "de_DE.UTF-8"}}), "de_DE.UTF-8");
  EXPECT_EQ(app::system_locale(FixedEnvironment{{"LANGUAGE", "fr:en"}, {"LANG", "de_DE.UTF-8"}}), "fr");
  EXPECT_EQ(app::system_locale(FixedEnvironment{{"LC_ALL", "C"}, {"LANG", "pt_BR.UTF-8"}}), "C");
  EXPECT_EQ(app::system_locale(FixedEnvironment{{"LC_MESSAGES", ""}, {"LANG", "ko_KR"}}), "ko_KR");
  EXPECT_EQ(app::system_locale(FixedEnvironment{}), std::nullopt);
}

TEST(StartupValues, LocaleChoice) {
  struct Row {
    std::optional<std::string> stored, system;
    std::string preference, locale;
  } rows[] = {
      {"fr", "de_DE.UTF-8", "fr", "de"},
      {"xx", "de_DE.UTF-8", "default", "de"},
      {std::nullopt, std::nullopt, "default", "en"},
      {"pt-BR", "C", "pt-BR", "en"},
      {"pt", "POSIX", "default", "en"},
      {std::nullopt, "pt_PT.UTF-8", "default", "pt-BR"},
      {std::nullopt, "zh_TW.UTF-8", "default", "zh-TW"},
      {std::nullopt, "zh_HK", "default", "zh-CN"},
      {std::nullopt, "zh", "default", "zh-CN"},
      {"zh-TW", "ca_ES@valencia", "zh-TW", "en"},
      {std::nullopt, "ja_JP.eucJP", "default", "ja"},
      {std::nullopt, "", "default", "en"},
  };
  for (const Row& row : rows) {
    commands::LocaleChoice choice = commands::resolve_locale(row.stored, row.system, "linux");
    EXPECT_EQ(choice.preference, row.preference) << row.system.value_or("-");
    EXPECT_EQ(choice.locale, row.locale) << row.system.value_or("-");
  }
}

}  // namespace
}  // namespace zarn::utils
