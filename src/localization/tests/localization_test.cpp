/*
 * Follows a text from the environment to the screen: the system locale is read from made-up
 * variables, a choice is made from it and the stored preference, and texts are looked up and
 * filled in that locale. Most tests are tables of rows run in a loop, with the row's name in the
 * trace. The current locale is process-wide and outlives a test, so tests that depend on it set it
 * first, directly or through the function they check. Lookups use the real generated table, so
 * rewording a catalogue entry quoted here means changing the expected text too.
 */
#include "src/localization/localization.hpp"

#include <gtest/gtest.h>

#include "platform/base/log.hpp"

namespace zarn::localization {
namespace {

using ovx::base::FixedEnvironment;
using ovx::base::log::CaptureSink;
using ovx::base::log::Level;

// Runs both start-up steps in a chain. For LANG=zh_HK.UTF-8 `system_locale` gives "zh-HK", and as
// only Taiwan selects the traditional texts here, the choice is "zh-CN".
TEST(ResolveLocale, FromTheEnvironmentAndTheStoredPreference) {
  struct Case {
    std::string name;
    FixedEnvironment env;
    std::optional<std::string> stored;
    // `current` equals `preference` when that is a tag, else `default_locale`: a Russian system
    // with "ja" stored gives "ja", "en" and "ja".
    std::string preference, default_locale, current;
    // Without a value the row demands that nothing is logged. "C", "POSIX" and a bare "de" give
    // "en" silently, and so does "ru" when a stored choice makes the system's language irrelevant.
    std::optional<std::string> unsupported;  // the language the information line names
  } cases[] = {
      {"German system", {{"LANG", "de_DE.UTF-8"}}, std::nullopt, "default", "de", "de", std::nullopt},
      {"the region does not matter", {{"LANG", "fr_CA.UTF-8"}}, std::nullopt, "default", "fr", "fr", std::nullopt},
      {"any Portuguese", {{"LANG", "pt_PT.UTF-8"}}, std::nullopt, "default", "pt-BR", "pt-BR", std::nullopt},
      {"Taiwan", {{"LANG", "zh_TW.UTF-8"}}, std::nullopt, "default", "zh-TW", "zh-TW", std::nullopt},
      {"Hong Kong", {{"LANG", "zh_HK.UTF-8"}}, std::nullopt, "default", "zh-CN", "zh-CN", std::nullopt},
      {"mainland China", {{"LANG", "zh_CN.UTF-8"}}, std::nullopt, "default", "zh-CN", "zh-CN", std::nullopt},
      {"C locale", {{"LANG", "C.UTF-8"}}, std::nullopt, "default", "en", "en", std::nullopt},
      {"POSIX", {{"LANG", "POSIX"}}, std::nullopt, "default", "en", "en", std::nullopt},
      {"a bare language is too short", {{"LANG", "de"}}, std::nullopt, "default", "en", "en", std::nullopt},
      {"no locale at all", {}, std::nullopt, "default", "en", "en", std::nullopt},
      {"unsupported", {{"LANG", "ru_RU.UTF-8"}}, std::nullopt, "default", "en", "en", "ru"},
      {"unsupported, but a stored choice", {{"LANG", "ru_RU.UTF-8"}}, "ja", "ja", "en", "ja", std::nullopt},
      {"stored choice over the system", {{"LANG", "de_DE.UTF-8"}}, "ko", "ko", "de", "ko", std::nullopt},
      {"LANGUAGE comes first", {{"LANGUAGE", "es_ES:de"}, {"LANG", "de_DE.UTF-8"}}, std::nullopt, "default", "es", "es",
       std::nullopt},
      {"stored default follows the system", {{"LANG", "it_IT.UTF-8"}}, "default", "default", "it", "it", std::nullopt},
      {"stored text that is no tag", {{"LANG", "tr_TR.UTF-8"}}, "xx", "default", "tr", "tr", std::nullopt},
      {"tags are case-sensitive", {{"LANG", "id_ID.UTF-8"}}, "EN", "default", "id", "id", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sink for each row, so the record count below covers one call.
    auto capture = std::make_shared<CaptureSink>(Level::info);
    ovx::base::log::ScopedSink scoped(capture);
    // No row expects "none", so the check of the current locale proves that this call set it.
    // Without the reset, the second of two neighbouring "zh-CN" rows would pass on the value left
    // by the first.
    set_current_locale("none");
    LocaleChoice choice = resolve_locale(c.stored, system_locale(c.env), "linux");
    EXPECT_EQ(choice.preference, c.preference);
    EXPECT_EQ(choice.default_locale, c.default_locale);
    EXPECT_EQ(current_locale(), c.current);
    auto records = capture->records();
    if (c.unsupported) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_TRUE(capture->contains(Level::info, target, "Locale " + *c.unsupported + " not supported. Falling back to en"));
    } else {
      // The message is streamed only when the check fails, that is when a record exists, so
      // `front()` is never called on an empty list.
      EXPECT_TRUE(records.empty()) << records.front().message;
    }
  }
}

// Passes the raw text straight to `resolve_locale`, without the cutting that `system_locale` does.
TEST(ResolveLocale, TakesPosixNamesAsTheyStand) {
  EXPECT_EQ(resolve_locale(std::nullopt, "zh_TW.UTF-8", "linux").default_locale, "zh-TW");
  // The modifier is still attached here and the text no longer counts as Taiwan's. Through
  // `system_locale` the same name would be cut to "zh-TW" first.
  EXPECT_EQ(resolve_locale(std::nullopt, "zh_TW@radical", "linux").default_locale, "zh-CN");
  EXPECT_EQ(resolve_locale(std::nullopt, "pt", "linux").default_locale, "en");
  // The first two bytes cut "é" in two; the log line must still be valid text.
  auto capture = std::make_shared<CaptureSink>(Level::info);
  ovx::base::log::ScopedSink scoped(capture);
  // A hex escape takes in every hex digit that follows, so the letter after \xa9 must not be a
  // digit or a to f; "t" ends it.
  EXPECT_EQ(resolve_locale(std::nullopt, "a\xc3\xa9t_XX", "linux").default_locale, "en");
  EXPECT_TRUE(capture->contains(Level::info, target, "Locale a\xc3\xa9 not supported"));
}

TEST(SystemLocale, FirstEntryOfThePreferredList) {
  struct Case {
    std::string name;
    FixedEnvironment env;
    // In ":.UTF-8:it_IT" the first entry is empty and the second becomes empty once cut at the
    // full stop, so the third wins. A bare "C" does count as an entry and keeps LANG from being
    // reached.
    std::optional<std::string> want;
  } cases[] = {
      {"LANG", {{"LANG", "de_DE.UTF-8"}}, "de-DE"},
      {"LANGUAGE before LC_ALL", {{"LANGUAGE", "fr_CA:en"}, {"LC_ALL", "de_DE.UTF-8"}}, "fr-CA"},
      {"LC_ALL before LANG", {{"LC_ALL", "C.UTF-8"}, {"LANG", "pt_BR.UTF-8"}}, "C"},
      {"an empty variable is skipped", {{"LC_MESSAGES", ""}, {"LANG", "ko_KR"}}, "ko-KR"},
      {"a modifier is cut", {{"LANG", "ca_ES@valencia"}}, "ca-ES"},
      {"an empty entry names nothing", {{"LANGUAGE", ":.UTF-8:it_IT"}}, "it-IT"},
      {"nothing set", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(system_locale(c.env), c.want);
  }
}

// Each call expects another current locale than the one before it (it, de, ja, en), so a call that
// set nothing would be noticed. The return value is the preference to store, which is why it reads
// "default" and not the fallback's tag.
TEST(NormalizePreferredLocale, SupportedTagOrFallback) {
  EXPECT_EQ(normalize_preferred_locale("it", "de"), "it");
  EXPECT_EQ(current_locale(), "it");
  EXPECT_EQ(normalize_preferred_locale("default", "de"), "default");
  EXPECT_EQ(current_locale(), "de");
  EXPECT_EQ(normalize_preferred_locale(std::nullopt, "ja"), "default");
  EXPECT_EQ(current_locale(), "ja");
  // The lower-case region makes this an unknown text, not "zh-TW".
  EXPECT_EQ(normalize_preferred_locale("zh-tw", "en"), "default");
  EXPECT_EQ(current_locale(), "en");
}

TEST(LookupTranslation, AMissingEntryShowsItsKey) {
  EXPECT_EQ(lookup_translation("de", "no.such.key"), "de.no.such.key");
  EXPECT_EQ(lookup_translation("ru", "quit.menu"), "ru.quit.menu");
  EXPECT_EQ(lookup_translation("", "quit"), ".quit");
  EXPECT_EQ(lookup_translation("en", "quit"), "en.quit") << "a group is no text";
}

// One text of every catalogue, through the generated table: the build read all twelve, and
// texts outside ASCII, escapes and line breaks arrive unchanged.
TEST(LookupTranslation, EveryCatalogueIsInTheTable) {
  struct Case {
    std::string locale, key, text;
  } cases[] = {
      {"de", "quit.button", "Beenden"},
      {"en", "webview2-error.corrupted",
       "%{app_name} failed to start because of a WebView2 error.\n\nError: %{error}\n\nThis usually means WebView2 is "
       "corrupted or misconfigured.\n\nTo fix this, try:\n1. Delete the folder: "
       "%LOCALAPPDATA%\\com.orvane.keldrane-deriz-oreviro\\EBWebView\n2. If that doesn't help, reinstall WebView2 "
       "from:\n   https://developer.microsoft.com/microsoft-edge/webview2/"},
      {"es", "sign-out.cancel", "Cancelar"},
      {"fr", "disconnected.value", "Déconnecté"},
      {"id", "settings", "Pengaturan"},
      {"it", "zoom-in", "Ingrandisci"},
      {"ja", "connected.connected-to", "%{studio_name} に接続済み"},
      {"ko", "help", "도움말"},
      {"pt-BR", "updater.update-yes", "Sim"},
      {"tr", "file", "Dosya"},
      {"zh-CN", "legal-notice", "法律声明"},
      {"zh-TW", "network-settings", "網路設定"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // A lookup fills nothing in: "%{app_name}" and "%{studio_name}" come back as they stand in the
    // catalogue.
    EXPECT_EQ(lookup_translation(c.locale, c.key), c.text);
  }
}

TEST(Translate, FillsPlaceholdersInTheCurrentLocale) {
  set_current_locale("en");
  EXPECT_EQ(translate("connected.win-title", {{"long_name", "A"}, {"studio_name", "B"}}), "A - B");
  EXPECT_EQ(translate("connected.win-title", {{"long_name", "A"}}), "A - %{studio_name}");
  // A pair that no placeholder names, here `version`, is passed over.
  EXPECT_EQ(translate("connected.win-title", {{"version", "1"}, {"long_name", "A"}, {"studio_name", "B"}}), "A - B");
  // `app_name` stands twice in this text, and its one pair fills both places.
  EXPECT_EQ(translate("updater.update_available-message",
                      {{"app_name", "App"}, {"latest_version", "2.0"}, {"current_version", "1.0"}}),
            "App 2.0 is now available. You have App 1.0 installed.\n\nWould you like to install the latest version now?");
  // Pairs apply in order: a placeholder that a value brings in is filled by a later pair, and a
  // value that holds its own placeholder is not filled again.
  EXPECT_EQ(translate("connected.win-title", {{"long_name", "%{studio_name}"}, {"studio_name", "B"}}), "B - B");
  // The pass for `studio_name` is already over when `long_name` brings that placeholder in, so it
  // stays.
  EXPECT_EQ(translate("connected.win-title", {{"studio_name", "B"}, {"long_name", "%{studio_name}"}}),
            "%{studio_name} - B");
  // The search must go on behind the inserted value. Starting again inside it would find the same
  // placeholder each time and never end.
  EXPECT_EQ(translate("connected.win-title", {{"long_name", "%{long_name}%{long_name}"}}),
            "%{long_name}%{long_name} - %{studio_name}");

  set_current_locale("de");
  EXPECT_EQ(translate("sign-out.title", {{"profile_name", "work"}}), "Vom Profil work abmelden?");
  // Any text is accepted as the current locale. The lookup then yields locale and key, which hold
  // no placeholder for the pair to fill.
  set_current_locale("xx");
  EXPECT_EQ(translate("sign-out.title", {{"profile_name", "work"}}), "xx.sign-out.title");
}

}  // namespace
}  // namespace zarn::localization
