#include "platform/base/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ovx::base {
namespace {
namespace fs = std::filesystem;

class BaseAtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ovx-base-atomic-XXXXXX").string();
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

// A streamed file changes the target only at the commit; one dropped before it leaves nothing.
TEST_F(BaseAtomicFile, StreamedContentLandsOnlyAtTheCommit) {
  const fs::path target = dir / "download.bin";
  ASSERT_TRUE(write_file_atomically(target, "old", FileMode::ordinary()));
  {
    auto file = AtomicFile::create(target, FileMode::ordinary());
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("half"));
    EXPECT_EQ(read(target), "old");
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"download.bin"});
  auto file = AtomicFile::create(target, FileMode::ordinary());
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("new "));
  ASSERT_TRUE(file->write("content"));
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(read(target), "new content");
  EXPECT_EQ(entries(), std::vector<std::string>{"download.bin"});
}

TEST_F(BaseAtomicFile, ModesOfNewAndExistingFiles) {
  const mode_t old_mask = ::umask(022);
  struct Case {
    const char* name;
    FileMode mode;
    int existing;  // -1: no file yet
    unsigned want;
  } cases[] = {
      {"ordinary new", FileMode::ordinary(), -1, 0644},
      {"ordinary keeps narrow bits", FileMode::ordinary(), 0600, 0600},
      {"owner only new", FileMode::owner_only(), -1, 0600},
      {"owner only narrows", FileMode::owner_only(), 0644, 0600},
      {"program new", FileMode::executable(), -1, 0755},
      {"program drops set-id bits", FileMode::executable(), 04755, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir / "f";
    fs::remove(target);
    if (c.existing >= 0) {
      std::ofstream(target) << "x";
      ::chmod(target.c_str(), static_cast<mode_t>(c.existing));
    }
    ASSERT_TRUE(write_file_atomically(target, "y", c.mode));
    EXPECT_EQ(mode_of(target), c.want);
  }
  ::umask(old_mask);
}

TEST_F(BaseAtomicFile, RefusesPathsWithoutAFileName) {
  for (const fs::path& p : {fs::path(), fs::path("/"), dir / "sub" / "..", dir / "."}) {
    SCOPED_TRACE(p.string());
    auto r = write_file_atomically(p, "x", FileMode::ordinary());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::invalid_argument);
  }
  fs::create_symlink("a", dir / "a");  // a link to itself
  auto looped = write_file_atomically(dir / "a", "x", FileMode::ordinary());
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), std::errc::too_many_symbolic_link_levels);
}

// The lock excludes another process (and another holder in this one) until it is dropped, and a
// waiter that cannot get it in time is told so.
TEST_F(BaseAtomicFile, TheLockExcludesOtherProcessesUntilReleased) {
  const fs::path target = dir / "settings.json";
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = FileLock::acquire(target);
    if (!lock) ::_exit(2);
    (void)!::write(held[1], "h", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(held[0], &byte, 1), 1);
  auto refused = FileLock::acquire(target, std::chrono::milliseconds(50));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::timed_out);
  const auto start = std::chrono::steady_clock::now();
  auto waited = FileLock::acquire(target);
  ASSERT_TRUE(waited) << waited.error().message();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_FALSE(FileLock::acquire(target, std::chrono::milliseconds(10))) << "a second holder in the same process";
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(entries(), std::vector<std::string>{".settings.json.lock"});
}

// Read, change and write under the lock, from four processes at once: no update is lost.
TEST_F(BaseAtomicFile, LockedReadModifyWritesLoseNothing) {
  const fs::path target = dir / "counter";
  ASSERT_TRUE(write_file_atomically(target, "0", FileMode::ordinary()));
  constexpr int processes = 4, rounds = 50;
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int r = 0; r < rounds; ++r) {
        auto lock = FileLock::acquire(target);
        if (!lock) ::_exit(2);
        const int value = std::stoi(read(target));
        if (!write_file_atomically(target, std::to_string(value + 1), FileMode::ordinary())) ::_exit(3);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(read(target), std::to_string(processes * rounds));
}

// Through a link the lock is the one of the file the link names, so two spellings of one file
// exclude each other.
TEST_F(BaseAtomicFile, TheLockOfALinkIsTheLockOfItsTarget) {
  fs::create_directory(dir / "real");
  std::ofstream(dir / "real" / "config") << "x";
  fs::create_symlink(dir / "real" / "config", dir / "config");
  auto through_link = FileLock::acquire(dir / "config");
  ASSERT_TRUE(through_link);
  EXPECT_FALSE(FileLock::acquire(dir / "real" / "config", std::chrono::milliseconds(10)));
  EXPECT_TRUE(fs::exists(dir / "real" / ".config.lock"));
}

}  // namespace
}  // namespace ovx::base
