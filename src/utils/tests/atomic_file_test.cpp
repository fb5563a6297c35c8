#include "src/utils/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "src/utils/tests/syscall_recorder.hpp"

namespace zarn::utils {
namespace {
namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zarn-atomic-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  fs::path dir;
};

TEST_F(AtomicFileTest, ReplacesContentAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(write_file_atomically(dir / "settings.json", "old"));
  ASSERT_TRUE(write_file_atomically(dir / "settings.json", "new"));
  EXPECT_EQ(read(dir / "settings.json"), "new");
  EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});
  ASSERT_TRUE(write_file_atomically(dir / "settings.json", ""));
  EXPECT_EQ(read(dir / "settings.json"), "");
}

TEST_F(AtomicFileTest, PermissionBits) {
  fs::path secret = dir / "credentials_x.json";
  ASSERT_TRUE(write_file_atomically(secret, "wide"));
  fs::permissions(secret, fs::perms(0644));
  ASSERT_TRUE(write_private_file_atomically(secret, "narrow"));
  EXPECT_EQ(mode_of(secret), 0600u);

  // A file the user narrowed stays narrow when rewritten by the ordinary writer.
  fs::path config = dir / "config";
  ASSERT_TRUE(write_file_atomically(config, "a"));
  fs::permissions(config, fs::perms(0600));
  ASSERT_TRUE(write_file_atomically(config, "b"));
  EXPECT_EQ(mode_of(config), 0600u);
}

TEST_F(AtomicFileTest, RefusalsTouchNothing) {
  auto no_parent = write_file_atomically("/", "x");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().display_text(), "Path has no parent directory");
  auto no_name = write_file_atomically(dir / "sub" / "..", "x");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().display_text(), "Path has no file name");
  auto missing_dir = write_file_atomically(dir / "missing" / "settings.json", "x");
  ASSERT_FALSE(missing_dir);
  EXPECT_TRUE(missing_dir.error().is_not_found());
  EXPECT_TRUE(entries().empty());
}

TEST_F(AtomicFileTest, FailedRenameRemovesTheTemporaryFile) {
  fs::create_directory(dir / "target");
  fs::create_directory(dir / "target" / "child");  // a non-empty directory cannot be replaced
  auto r = write_file_atomically(dir / "target", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(entries(), std::vector<std::string>{"target"});
}

// What the outcome cannot show: the temporary file is created exclusively without following a
// link, its content reaches the disk before the rename, and the rename before the call returns.
TEST_F(AtomicFileTest, CreatesExclusivelyAndFlushesBeforeAndAfterTheRename) {
  const std::vector<std::string> want = {"open temporary O_CREAT O_EXCL O_NOFOLLOW", "fsync file", "rename",
                                         "fsync directory"};
  for (bool secret : {false, true}) {
    SCOPED_TRACE(secret ? "private" : "ordinary");
    testing::SyscallRecording recording;
    auto r = secret ? write_private_file_atomically(dir / "f", "x") : write_file_atomically(dir / "f", "x");
    ASSERT_TRUE(r);
    EXPECT_EQ(recording.calls(), want);
  }
}

TEST_F(AtomicFileTest, RemovesItsOwnStaleTemporariesOnTheNextWrite) {
  auto make = [&](const std::string& name, std::chrono::seconds age) {
    std::ofstream(dir / name) << "left over";
    auto t = fs::file_time_type::clock::now() - age;
    fs::last_write_time(dir / name, t);
  };
  const std::string uuid = "0b7e5c0e-3d2a-4f3b-9c61-2f4a8d9e1b70";
  make(".settings.json.tmp." + uuid, std::chrono::seconds(120));          // a killed writer's
  make(".other.json.tmp.1b7e5c0e-3d2a-4f3b-9c61-2f4a8d9e1b70", std::chrono::seconds(120));  // another target's
  make(".settings.json.tmp.2b7e5c0e-3d2a-4f3b-9c61-2f4a8d9e1b70", std::chrono::seconds(5));  // a writer at work
  make(".settings.json.tmp.not-a-uuid", std::chrono::seconds(120));       // not our pattern
  make("settings.json.tmp." + uuid + "x", std::chrono::seconds(120));     // not our pattern
  fs::create_directory(dir / (".dir.tmp." + uuid));                       // not a file

  ASSERT_TRUE(write_file_atomically(dir / "settings.json", "{}"));
  EXPECT_EQ(entries(), (std::vector<std::string>{".dir.tmp." + uuid, ".settings.json.tmp.2b7e5c0e-3d2a-4f3b-9c61-2f4a8d9e1b70",
                                                 ".settings.json.tmp.not-a-uuid", "settings.json",
                                                 "settings.json.tmp." + uuid + "x"}));
}

// A writer killed at any moment leaves the target whole: the old content or the new.
TEST_F(AtomicFileTest, SigkillDuringASaveLoopNeverTearsTheFile) {
  const std::string a = "{\"v\":\"" + std::string(200000, 'a') + "\"}";
  const std::string b = "{\"v\":\"" + std::string(300000, 'b') + "\"}";
  const fs::path target = dir / "settings.json";
  ASSERT_TRUE(write_file_atomically(target, a));
  std::mt19937 rng(42);
  for (int round = 0; round < 20; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        if (!write_file_atomically(target, i % 2 ? a : b)) ::_exit(2);
      }
    }
    ::usleep(1000 + rng() % 4000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
    std::string content = read(target);
    ASSERT_TRUE(content == a || content == b) << "torn file of " << content.size() << " bytes in round " << round;
  }
}

// Dotfile managers keep ~/.ovx/config as a link into their own tree: the link stays, and the file
// it points to (through a chain, relative or absolute) gets the content, written in its own
// directory, which keeps no temporary file behind.
TEST_F(AtomicFileTest, WritesThroughASymbolicLinkToItsTarget) {
  fs::create_directories(dir / "dotfiles" / "ovx");
  fs::create_directories(dir / "home");
  const fs::path real = dir / "dotfiles" / "ovx" / "config";
  ASSERT_TRUE(write_file_atomically(real, "old"));
  fs::permissions(real, fs::perms(0640));
  fs::create_symlink("ovx/config", dir / "dotfiles" / "config");      // relative, one hop
  fs::create_symlink(dir / "dotfiles" / "config", dir / "home" / "config");  // absolute, second hop
  ASSERT_TRUE(write_file_atomically(dir / "home" / "config", "new"));
  EXPECT_TRUE(fs::is_symlink(dir / "home" / "config"));
  EXPECT_TRUE(fs::is_symlink(dir / "dotfiles" / "config"));
  EXPECT_EQ(read(real), "new");
  EXPECT_EQ(mode_of(real), 0640u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "dotfiles" / "ovx")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"config"});

  // A dangling link creates the file it names.
  fs::create_symlink("made-by-write", dir / "home" / "dangling");
  ASSERT_TRUE(write_private_file_atomically(dir / "home" / "dangling", "x"));
  EXPECT_TRUE(fs::is_symlink(dir / "home" / "dangling"));
  EXPECT_EQ(read(dir / "home" / "made-by-write"), "x");
  EXPECT_EQ(mode_of(dir / "home" / "made-by-write"), 0600u);
}

}  // namespace
}  // namespace zarn::utils
