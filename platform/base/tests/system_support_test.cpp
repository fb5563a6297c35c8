// UUIDs, the environment and file-system shims (the whole-file size limit among them), XDG directories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <functional>
#include <set>

#include "platform/base/environment.hpp"
#include "platform/base/file_system.hpp"
#include "platform/base/secret_file.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/base/uuid.hpp"
#include "platform/base/xdg.hpp"

namespace ovx::base {
namespace {
namespace fs = std::filesystem;

TEST(Uuid, Version4TextForm) {
  std::array<uint8_t, 16> bytes;
  bytes.fill(0xff);
  EXPECT_EQ(Uuid::v4_from_bytes(bytes).to_string(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  bytes.fill(0);
  EXPECT_EQ(Uuid::v4_from_bytes(bytes).to_string(), "00000000-0000-4000-8000-000000000000");

  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string text = Uuid::random_v4().to_string();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos);
    EXPECT_EQ(Uuid::parse(text).value().to_string(), text);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_FALSE(Uuid::parse("ffffffff-ffff-4fff-bfff-fffffffffff"));
  EXPECT_FALSE(Uuid::parse("ffffffff_ffff-4fff-bfff-ffffffffffff"));
}

TEST(Environment, FixedMapAndProcessEnvironment) {
  FixedEnvironment env{{"A", "1"}, {"EMPTY", ""}};
  EXPECT_EQ(env.get("A"), "1");
  EXPECT_EQ(env.get("EMPTY"), "");
  EXPECT_EQ(env.get_non_empty("EMPTY"), std::nullopt);
  env.set("B", "2");
  env.unset("A");
  EXPECT_EQ(env.all(), (std::vector<std::pair<std::string, std::string>>{{"B", "2"}, {"EMPTY", ""}}));

  Environment& proc = process_environment();
  proc.set("OVX_BASE_TEST_VAR", "x=y");
  EXPECT_EQ(proc.get("OVX_BASE_TEST_VAR"), "x=y");
  auto all = proc.all();
  EXPECT_NE(std::find(all.begin(), all.end(), std::pair<std::string, std::string>{"OVX_BASE_TEST_VAR", "x=y"}),
            all.end());
  proc.unset("OVX_BASE_TEST_VAR");
  EXPECT_EQ(proc.get("OVX_BASE_TEST_VAR"), std::nullopt);

  // Names are passed to the C library on the stack up to a length, beyond it on the heap: both
  // sides of the limit, and the name read only up to its end.
  for (size_t length : {127, 128, 300}) {
    const std::string name = "OVX_BASE_TEST_" + std::string(length - 14, 'L');
    proc.set(name, "long");
    EXPECT_EQ(proc.get(name), "long") << length;
    EXPECT_EQ(proc.get(std::string_view(name).substr(0, length - 1)), std::nullopt) << length;
    proc.unset(name);
    EXPECT_EQ(proc.get(name), std::nullopt) << length;
  }
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ovx-base-XXXXXX").string();
    m_path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(m_path); }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

TEST(FileSystem, RootedTreeMapsAbsolutePathsAndRefusesEscapes) {
  TempDir dir;
  RootedFileSystem rooted(dir.path());
  ASSERT_TRUE(rooted.create_directories("/home/user/.ovx"));
  ASSERT_TRUE(rooted.write_file("/home/user/.ovx/config", "[default]\n"));
  EXPECT_TRUE(fs::exists(dir.path() / "home/user/.ovx/config"));
  EXPECT_EQ(rooted.read_file("/home/user/.ovx/config").value(), "[default]\n");
  EXPECT_TRUE(rooted.is_directory("/home/user"));
  EXPECT_EQ(rooted.read_file("/home/user/missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(rooted.resolve("/../../etc/passwd").value(), dir.path() / "etc/passwd");  // "/.." is "/"
  EXPECT_EQ(rooted.resolve("../outside").error(), std::errc::permission_denied);
  ASSERT_TRUE(rooted.remove("/home/user/.ovx/config"));
  ASSERT_TRUE(rooted.remove("/home/user/.ovx/config"));
  EXPECT_FALSE(rooted.exists("/home/user/.ovx/config"));
}

// Both whole-file readers take a file of exactly 16 MiB and refuse one byte more, a sparse 1 TiB
// file at once (its size alone) and an endless one after the limit, with the limit in the text.
template <class Text>
std::expected<size_t, std::error_code> size_of(const std::expected<Text, std::error_code>& read) {
  if (!read) return std::unexpected(read.error());
  return read->size();
}

TEST(FileSystem, WholeFileReadsStopAtTheSizeLimit) {
  constexpr off_t limit = off_t{16} << 20;
  using Read = std::function<std::expected<size_t, std::error_code>(const fs::path&)>;
  const std::vector<std::pair<std::string, Read>> readers = {
      {"read_file", [](const fs::path& p) { return size_of(real_file_system().read_file(p)); }},
      {"read_secret_file", [](const fs::path& p) { return size_of(read_secret_file(p)); }},
  };
  TempDir dir;
  auto sparse = [&](const std::string& name, off_t size) {
    const fs::path p = dir.path() / name;
    UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_EQ(::ftruncate(fd.get(), size), 0);
    return p;
  };
  const fs::path at_limit = sparse("at-limit", limit), over = sparse("over", limit + 1), huge = sparse("huge", off_t{1} << 40);
  const fs::path endless = dir.path() / "endless";
  fs::create_symlink("/dev/zero", endless);
  for (const auto& [name, read] : readers) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read(at_limit), static_cast<size_t>(limit));
    for (const fs::path& refused : {over, huge, endless}) {
      auto got = read(refused);
      if (got) {
        ADD_FAILURE() << refused << " gave " << *got << " bytes";
        continue;
      }
      EXPECT_EQ(got.error(), std::errc::file_too_large) << refused;
      EXPECT_EQ(got.error().message(), "file is larger than 16777216 bytes") << refused;
    }
  }
}

TEST(Xdg, DefaultsVariablesAndOverrides) {
  FixedEnvironment env{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_CACHE_HOME", "relative/ignored"},
                       {"XDG_RUNTIME_DIR", "/run/user/1"}};
  XdgDirectories d = xdg_directories(env);
  EXPECT_EQ(d.home, "/home/u");
  EXPECT_EQ(d.config, "/cfg");
  EXPECT_EQ(d.cache, "/home/u/.cache");
  EXPECT_EQ(d.data, "/home/u/.local/share");
  EXPECT_EQ(d.state, "/home/u/.local/state");
  EXPECT_EQ(d.runtime, fs::path("/run/user/1"));

  EXPECT_EQ(home_directory(env), "/home/u");
  env.set("HOME_DIR_OVERRIDE", "/tmp/home");
  EXPECT_EQ(home_directory(env), "/tmp/home");
  // Set but empty, the override still holds: the shared files go relative to the working directory.
  env.set("HOME_DIR_OVERRIDE", "");
  EXPECT_EQ(home_directory(env), "");
  EXPECT_EQ(home_directory(env) / ".ovx" / "config", ".ovx/config");
  // Not text: the user's home.
  env.set("HOME_DIR_OVERRIDE", "/tmp/\xff");
  EXPECT_EQ(home_directory(env), "/home/u");
  env.set("HOME_DIR_OVERRIDE", "/tmp/home");
  EXPECT_EQ(directory_override(env, "CONFIG_DIR_OVERRIDE", *d.config), "/cfg");
  env.set("CONFIG_DIR_OVERRIDE", "/tmp/conf");
  EXPECT_EQ(directory_override(env, "CONFIG_DIR_OVERRIDE", *d.config), "/tmp/conf");

  FixedEnvironment no_home;
  EXPECT_TRUE(xdg_directories(no_home).home);  // from the password database
}

// Without HOME and without a password-database entry there is no home: a directory whose variable
// holds an absolute path still resolves, every other one is none, and the shared files' home stops
// the program rather than put them under "/". An override still serves.
TEST(Xdg, WithoutAHomeEachDirectoryResolvesOnItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take a user id that has no password-database entry";
  constexpr uid_t unknown_user = 3'999'999'999u;
  ASSERT_EQ(::getpwuid(unknown_user), nullptr);
  auto as_unknown_user = [](auto&& body) {
    if (::setresuid(unknown_user, unknown_user, unknown_user) != 0) std::_Exit(3);
    body();
    std::_Exit(0);
  };
  FixedEnvironment some{{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_CACHE_HOME", "relative/ignored"}, {"XDG_DATA_HOME", "/data"}};
  EXPECT_EXIT(as_unknown_user([&] {
                XdgDirectories d = xdg_directories(some);
                if (d.home || d.config != fs::path("/cfg") || d.cache || d.data != fs::path("/data") || d.state) std::_Exit(4);
                if (find_home_directory(some)) std::_Exit(5);
              }),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(as_unknown_user([&] { (void)home_directory(some); }), ::testing::KilledBySignal(SIGABRT),
              "home directory could not be resolved");
  FixedEnvironment overridden{{"HOME_DIR_OVERRIDE", "/tmp/home"}};
  EXPECT_EXIT(as_unknown_user([&] {
                if (home_directory(overridden) != "/tmp/home") std::_Exit(4);
              }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ovx::base
