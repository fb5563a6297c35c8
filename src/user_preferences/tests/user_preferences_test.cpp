/*
 * Runs the preferences store against real files in a temporary directory made for each test, with
 * a clock the test sets and a sink that captures the log. The tests change values through a store
 * and then mostly look at the file itself, since a refused or needless change must leave its bytes
 * alone. The last two tests turn to the lock file, first within one process and then between two
 * forked ones.
 */
#include "src/user_preferences/user_preferences.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "platform/base/log.hpp"
#include "testing/files.hpp"

namespace zarn::user_preferences {
namespace {
using ovx::testing::read_text_file;
namespace fs = std::filesystem;
using ovx::base::log::Level;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zarn-prefs-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer and not a temporary's
    // constant text.
    dir = ::mkdtemp(tmpl.data());
    file = dir / "user-preferences.json";
  }
  void TearDown() override { fs::remove_all(dir); }
  UserPreferences open() {
    // The lambda reads the fixture's clock at each call, so a test can move the time after
    // opening. It holds this, so a store must not be used after its fixture is gone.
    return UserPreferences::open(file, [this] { return now; });
  }
  fs::path dir, file;
  // This instant is 2025-03-02T14:05:09.123Z, the source of the timestamps and the file name
  // expected below.
  ovx::base::SystemTime now = ovx::base::SystemTime::from_unix(1740924309, 123'000'000);
  std::shared_ptr<ovx::base::log::CaptureSink> capture = std::make_shared<ovx::base::log::CaptureSink>();
  // Declared after capture because members are initialised in declaration order and this one is
  // built from it.
  ovx::base::log::ScopedSink scoped{capture};
};

TEST_F(StoreTest, MissingFileThenFirstChangeCreatesVersionOne) {
  auto store = open();
  EXPECT_TRUE(std::holds_alternative<Missing>(store.load_state()));
  // A missing file is the normal first start, so nothing is logged.
  EXPECT_TRUE(capture->records().empty());
  ASSERT_TRUE(store.set_profile_values("studio", {{"theme", "dark"}}));
  auto doc = read_preferences_document(read_text_file(file));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->version, 1u);
  EXPECT_EQ(doc->profiles.at("studio").updated_at, "2025-03-02T14:05:09.123Z");
  EXPECT_EQ(store.get_profile_values("studio"), (std::map<std::string, std::string>{{"theme", "dark"}}));
}

TEST_F(StoreTest, CorruptFileIsMovedAside) {
  struct Case {
    const char* name;
    std::string content, error;
  };
  const Case cases[] = {
      {"not JSON", "not json", "Could not parse " + file.string()},
      // Valid JSON around bytes that are not UTF-8 would load and be written back as they are.
      {"not UTF-8", "{\"version\":1,\"profiles\":{\"p\":{\"updatedAt\":\"\",\"values\":{\"k\":\"\xff\"}}}}",
       "Could not parse " + file.string() + ": stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes at the end of the statement, so the content is in the file
    // before the store opens it.
    std::ofstream(file) << c.content;
    auto store = open();
    // The suffix is the clock's time without dashes and colons: 2025-03-02T14:05:09.123Z becomes
    // 20250302T140509.123Z.
    fs::path aside = dir / "user-preferences.json.corrupt-20250302T140509.123Z";
    ASSERT_TRUE(std::holds_alternative<Corrupt>(store.load_state()));
    EXPECT_EQ(std::get<Corrupt>(store.load_state()).moved_to, aside);
    // The unreadable bytes are kept as they were, so the user's data can still be recovered by
    // hand.
    EXPECT_EQ(read_text_file(aside), c.content);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(store.get_profile_values("p").empty());
    EXPECT_TRUE(capture->contains(Level::error, target, c.error));
    EXPECT_TRUE(capture->contains(Level::info, target, "Moved unreadable preferences file to " + aside.string()));
    // The clock stands still, so the next case moves its file to this same name.
    fs::remove(aside);
  }
}

TEST_F(StoreTest, NewerVersionMakesTheStoreReadOnly) {
  const std::string newer = R"({"version":2,"profiles":{"p":{"updatedAt":"x","values":{"k":"v"}}}})";
  std::ofstream(file) << newer;
  auto store = open();
  EXPECT_TRUE(std::holds_alternative<NewerVersion>(store.load_state()));
  // The key k is in the file, but values of a newer format are not handed out.
  EXPECT_TRUE(store.get_profile_values("p").empty());
  auto r = store.set_profile_values("p", {{"k", "w"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::newer_version);
  EXPECT_EQ(r.error().version, 2u);
  EXPECT_EQ(display_text(r.error()), "Not saving preferences: user preferences were written by a newer version (file version 2)");
  // The refused change must leave the newer file byte for byte, or data of the newer version would
  // be lost.
  EXPECT_EQ(read_text_file(file), newer);
}

TEST_F(StoreTest, LimitsAndKeyRules) {
  auto store = open();
  // The refusal names the rule that was broken: a too-long key that is also invalid is refused
  // for its length.
  using enum ErrorKind;
  struct Case {
    const char* name;
    std::string key;
    size_t value_size;
    std::optional<ErrorKind> kind;  // none: accepted
    const char* error_prefix;
  } cases[] = {
      {"digit_first", "1abc", 1, invalid_key, "Preference key is not valid: 1abc"},
      {"space", "a b", 1, invalid_key, "Preference key is not valid: a b"},
      {"non_ascii", "caf\xc3\xa9", 1, invalid_key, "Preference key is not valid: "},
      {"one_letter", "a", 1, {}, nullptr},
      {"all_marks", "a1-.:_Z", 1, {}, nullptr},
      {"too_long_and_invalid", std::string(129, '!'), 1, key_too_long, "Preference key is longer than 128 characters: "},
      {"value_at_limit", "big", 8192, {}, nullptr},
      {"value_over_limit", "big", 8193, value_too_large, "Preference value for big is 8193 bytes, the limit is 8192"},
  };
  // The cases share one store, so accepted keys pile up in profile p: a, a1-.:_Z and big. The
  // count further down relies on these three.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = store.set_profile_values("p", {{c.key, std::string(c.value_size, 'v')}});
    if (c.kind) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.kind);
      EXPECT_EQ(r.error().key, c.key);
      EXPECT_TRUE(display_text(r.error()).starts_with(c.error_prefix)) << display_text(r.error());
    } else {
      EXPECT_TRUE(r) << display_text(r.error());
    }
  }

  std::map<std::string, std::string> many;
  // 3 + 125 = 128 keys, exactly the limit, is still accepted. Adding an accepted case to the table
  // means lowering 125.
  for (int i = 0; i < 125; ++i) many["k" + std::to_string(i)] = "v";  // with the three above: 128
  ASSERT_TRUE(store.set_profile_values("p", many));
  std::string before = read_text_file(file);
  // A new key would make 129. The error carries that count, and the file stays as it was.
  auto over = store.set_profile_values("p", {{"one_more", "v"}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, ErrorKind::too_many_keys);
  EXPECT_EQ(display_text(over.error()), "Too many preferences: 129 keys, the limit is 128");
  EXPECT_EQ(read_text_file(file), before);
}

TEST_F(StoreTest, UnchangedValuesWriteNothingAndEmptyProfilesDisappear) {
  auto store = open();
  ASSERT_TRUE(store.set_profile_values("p", {{"k", "v"}}));
  std::string first = read_text_file(file);
  // The clock moves on by about 91 seconds, so a needless rewrite would show up as a different
  // updatedAt.
  now = ovx::base::SystemTime::from_unix(1740924400);
  ASSERT_TRUE(store.set_profile_values("p", {{"k", "v"}}));
  EXPECT_EQ(read_text_file(file), first);  // same value: no write, same updatedAt
  // An empty value removes its key. Removing an absent key from an absent profile changes nothing,
  // so no profile named other may appear in the file.
  ASSERT_TRUE(store.set_profile_values("other", {{"absent", ""}}));
  EXPECT_EQ(read_text_file(file), first);
  ASSERT_TRUE(store.clear_profile("nobody"));
  EXPECT_EQ(read_text_file(file), first);
  // Removing the last key takes the whole profile with it, not just its values.
  ASSERT_TRUE(store.set_profile_values("p", {{"k", ""}}));
  EXPECT_TRUE(read_preferences_document(read_text_file(file))->profiles.empty());
}

TEST_F(StoreTest, ClearAllRemovesFilesAndBlocksChanges) {
  auto store = open();
  ASSERT_TRUE(store.set_profile_values("p", {{"k", "v"}}));
  // The change above left its lock file behind, which gives clear_all something to remove besides
  // the preferences.
  EXPECT_TRUE(fs::exists(preferences_lock_path(file)));
  store.clear_all();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(preferences_lock_path(file)));
  // A valid file put back by someone else must not revive the cleared store, neither for reading
  // nor for changes.
  std::ofstream(file) << R"({"version":1,"profiles":{"p":{"updatedAt":"x","values":{"k":"v"}}}})";
  EXPECT_TRUE(store.get_profile_values("p").empty());  // no disk read once cleared
  EXPECT_EQ(display_text(store.set_profile_values("p", {{"k", "w"}}).error()),
            "Not saving preferences: user preferences were cleared");
  EXPECT_EQ(store.clear_profile("p").error().kind, ErrorKind::cleared);
}

// The lock file holds nothing secret: 0666 less the umask, like the preferences file. A lock file
// that cannot be opened, or a lock another holder keeps past the wait, is a warning each, and the
// change goes on without the lock.
TEST_F(StoreTest, TheLockFileItsModeAndItsTwoWarnings) {
  // With mask 027 the mode 0666 becomes 0640: read and write for the owner, read for the group.
  // The mask belongs to the whole process, so it is restored right after the lock file is made.
  const mode_t old_mask = ::umask(027);
  auto lock = lock_preferences_file(file);
  ::umask(old_mask);
  ASSERT_TRUE(lock);
  EXPECT_EQ(fs::status(preferences_lock_path(file)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // Another holder (a second open of the file excludes this one as another process would).
  EXPECT_FALSE(lock_preferences_file(file, std::chrono::milliseconds(20)));
  EXPECT_TRUE(capture->contains(Level::warning, target, "Could not lock the preferences file: Connection timed out"));
  // Releases the lock before its file is replaced by a directory, which cannot be opened as a lock
  // file.
  lock.reset();

  fs::remove(preferences_lock_path(file));
  fs::create_directory(preferences_lock_path(file));
  // Drops the earlier timeout warning, which would otherwise make the last check of the log fail.
  capture->clear();
  EXPECT_FALSE(lock_preferences_file(file));
  EXPECT_TRUE(capture->contains(Level::warning, target, "Could not open the preferences lock file: Is a directory"));
  EXPECT_FALSE(capture->contains(Level::warning, target, "Could not lock"));
  auto store = open();
  ASSERT_TRUE(store.set_profile_values("p", {{"k", "v"}}));
  // A second store reads the value from disk, which shows that the change was saved without the
  // lock.
  EXPECT_EQ(open().get_profile_values("p"), (std::map<std::string, std::string>{{"k", "v"}}));
}

// Two processes writing different keys of one profile at once: the lock file serialises their
// read-modify-write cycles, so neither loses the other's keys.
TEST_F(StoreTest, ConcurrentProcessesKeepEachOthersKeys) {
  constexpr int rounds = 40;
  // Runs in a child process and leaves through _exit, so the child does not return into the test
  // runner or reach TearDown, which would delete the directory under the other writer. Exit status
  // 1 reports a refused or failed change to the parent.
  auto writer = [&](const char* prefix) {
    auto store = open();
    for (int i = 0; i < rounds; ++i) {
      if (!store.set_profile_values("shared", {{std::string(prefix) + std::to_string(i), "v"}})) ::_exit(1);
    }
    ::_exit(0);
  };
  pid_t a = ::fork();
  if (a == 0) writer("a");
  // Reached by the parent alone, since the first child has ended inside writer.
  pid_t b = ::fork();
  if (b == 0) writer("b");
  int sa = 0, sb = 0;
  ::waitpid(a, &sa, 0);
  ::waitpid(b, &sb, 0);
  ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
  auto values = open().get_profile_values("shared");
  // The prefixes keep the keys apart, so 40 from each writer make 80, below the limit of 128. A
  // smaller number would mean that one process overwrote keys the other had just saved.
  EXPECT_EQ(values.size(), 2u * rounds);
}

}  // namespace
}  // namespace zarn::user_preferences
