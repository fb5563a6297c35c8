#include "platform/base/atomic_file.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/file_system.hpp"
#include "platform/base/tests/syscall_recorder.hpp"
#include "testing/files.hpp"

namespace ovx::base {
namespace {
using ovx::testing::read_text_file;
namespace fs = std::filesystem;

// Root reads and writes any file and lists any directory: a test that needs the permission bits to
// hold gives up its effective capabilities first, in a process of its own. False where it could not.
bool give_up_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct capabilities[2] = {};
  if (::syscall(SYS_capget, &header, capabilities) != 0) return false;
  capabilities[0].effective = capabilities[1].effective = 0;
  return ::syscall(SYS_capset, &header, capabilities) == 0;
}

class BaseAtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ovx-base-atomic-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir); }
  std::vector<std::string> entries() const { return entries(dir); }
  static std::vector<std::string> entries(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(directory)) names.push_back(e.path().filename().string());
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

TEST_F(BaseAtomicFile, ReplacesContentAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(write_file_atomically(dir / "settings.json", "old", FileMode::ordinary()));
  ASSERT_TRUE(write_file_atomically(dir / "settings.json", "new", FileMode::ordinary()));
  EXPECT_EQ(read_text_file(dir / "settings.json"), "new");
  EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});
  ASSERT_TRUE(write_file_atomically(dir / "settings.json", "", FileMode::ordinary()));
  EXPECT_EQ(read_text_file(dir / "settings.json"), "");
}

TEST_F(BaseAtomicFile, FailedRenameRemovesTheTemporaryFile) {
  fs::create_directory(dir / "target");
  fs::create_directory(dir / "target" / "child");  // a non-empty directory cannot be replaced
  auto r = write_file_atomically(dir / "target", "x", FileMode::ordinary());
  ASSERT_FALSE(r);
  EXPECT_EQ(entries(), std::vector<std::string>{"target"});
}

// What the outcome cannot show: the temporary file is created exclusively without following a
// link, its content reaches the disk before the rename, and the rename before the call returns.
TEST_F(BaseAtomicFile, CreatesExclusivelyAndFlushesBeforeAndAfterTheRename) {
  const std::vector<std::string> want = {"open temporary O_CREAT O_EXCL O_NOFOLLOW",
                                         "lock exclusive through a descriptor open for writing", "fsync file",
                                         "rename", "fsync directory"};
  for (bool secret : {false, true}) {
    SCOPED_TRACE(secret ? "private" : "ordinary");
    testing::SyscallRecording recording;
    auto r = write_file_atomically(dir / "f", "x", secret ? FileMode::owner_only() : FileMode::ordinary());
    ASSERT_TRUE(r);
    EXPECT_EQ(recording.calls(), want);
  }
}

TEST_F(BaseAtomicFile, RemovesItsOwnStaleTemporariesOnTheNextWrite) {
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

  ASSERT_TRUE(write_file_atomically(dir / "settings.json", "{}", FileMode::ordinary()));
  EXPECT_EQ(entries(), (std::vector<std::string>{".dir.tmp." + uuid, ".settings.json.tmp.2b7e5c0e-3d2a-4f3b-9c61-2f4a8d9e1b70",
                                                 ".settings.json.tmp.not-a-uuid", "settings.json",
                                                 "settings.json.tmp." + uuid + "x"}));
}

// A live writer's temporary file outlives the age when it waits longer than that for its data (a
// stalled download): only one whose writer has ended is removed.
TEST_F(BaseAtomicFile, TheSweepLeavesALiveWritersTemporaryFileAndRemovesAnEndedOnes) {
  auto temporaries = [&] {
    std::vector<std::string> names = entries();
    std::erase_if(names, [](const std::string& name) { return !name.starts_with(".download.bin.tmp."); });
    return names;
  };
  auto age = [&](const std::string& name) {
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  };

  auto file = AtomicFile::create(dir / "download.bin", FileMode::ordinary());
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(file->write("stalled for two minutes"));
  ASSERT_EQ(temporaries().size(), 1u);
  age(temporaries().front());
  ASSERT_TRUE(write_file_atomically(dir / "other.json", "{}", FileMode::ordinary()));
  auto committed = file->commit();
  ASSERT_TRUE(committed) << committed.error().message();
  EXPECT_EQ(read_text_file(dir / "download.bin"), "stalled for two minutes");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto ended = AtomicFile::create(dir / "download.bin", FileMode::ordinary());
    ::_exit(ended && ended->write("never committed") ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(temporaries().size(), 1u);
  age(temporaries().front());
  ASSERT_TRUE(write_file_atomically(dir / "other.json", "{}", FileMode::ordinary()));
  EXPECT_EQ(entries(), (std::vector<std::string>{"download.bin", "other.json"}));
}

// A killed writer's temporary file is removed by the next write in its directory whatever its
// target's bits, as its owner without root's capabilities: it could be opened to test its lock
// (a 0000 target's too). The lock is tested as NFS grants one (a shared lock through a descriptor
// open for reading, an exclusive one through one open for writing), and a live idle writer, in
// this process and in another, keeps its file. The scene runs in a child, which reports it.
TEST_F(BaseAtomicFile, DeadWritersTemporariesGoWhateverTheTargetsBitsAndLiveWritersKeepTheirs) {
  auto scene = [&]() -> std::string {
    if (!give_up_capabilities()) return "skip";
    auto listing = [&] {
      std::string names;
      for (std::string name : entries()) {
        if (auto at = name.find(".tmp."); at != std::string::npos) name.replace(at + 5, std::string::npos, "*");
        names += name + " ";
      }
      return names;
    };
    auto age = [&](const std::string& prefix) {
      for (const std::string& name : entries())
        if (name.starts_with(prefix)) fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    };
    const std::pair<std::string, mode_t> targets[] = {{"t0644", 0644}, {"t0400", 0400}, {"t0000", 0000}};
    for (const auto& [target, bits] : targets) {
      std::ofstream(dir / target) << "old";
      ::chmod((dir / target).c_str(), bits);
      const pid_t writer = ::fork();
      if (writer == 0) {
        auto killed = AtomicFile::create(dir / target, FileMode::ordinary());
        ::_exit(killed && killed->write("never committed") ? 0 : 2);
      }
      int status = 0;
      if (::waitpid(writer, &status, 0) != writer || status != 0) return "the writer of " + target + " failed";
    }
    auto here = AtomicFile::create(dir / "here.bin", FileMode::ordinary());
    if (!here || !here->write("idle here")) return "the writer here failed";
    int go[2], ready[2];
    if (::pipe(go) != 0 || ::pipe(ready) != 0) return "no pipe";
    const pid_t there = ::fork();
    if (there == 0) {
      auto file = AtomicFile::create(dir / "there.bin", FileMode::ordinary());
      if (!file || !file->write("idle there")) ::_exit(2);
      char byte = 0;
      if (::write(ready[1], "r", 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(2);
      ::_exit(file->commit() ? 0 : 3);
    }
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) return "the writer there failed";
    // Aged only now: each writer's own create sweeps the directory too.
    age(".");

    std::string report = "before: " + listing() + "\n";
    std::vector<std::string> locks;
    {
      testing::SyscallRecording recording;
      if (!write_file_atomically(dir / "other.json", "{}", FileMode::ordinary())) return "the sweeping write failed";
      for (const std::string& call : recording.calls())
        if (call.starts_with("lock") && std::find(locks.begin(), locks.end(), call) == locks.end()) locks.push_back(call);
    }
    std::sort(locks.begin(), locks.end());
    report += "after: " + listing() + "\n";
    for (const std::string& lock : locks) report += lock + "\n";
    int status = 0;
    const bool committed_here = here->commit().has_value();
    const bool committed_there = ::write(go[1], "g", 1) == 1 && ::waitpid(there, &status, 0) == there && status == 0;
    report += "committed: " + std::string(committed_here ? read_text_file(dir / "here.bin") : "-") + ", " +
              (committed_there ? read_text_file(dir / "there.bin") : "-") + "\n";
    return report;
  };
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    const std::string report = scene();
    ::_exit(::write(out[1], report.data(), report.size()) == ssize_t(report.size()) ? 0 : 2);
  }
  ::close(out[1]);
  std::string report;
  char chunk[4096];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) report.append(chunk, size_t(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  if (report == "skip") GTEST_SKIP() << "the capabilities could not be given up";
  EXPECT_EQ(report,
            "before: .here.bin.tmp.* .t0000.tmp.* .t0400.tmp.* .t0644.tmp.* .there.bin.tmp.* t0000 t0400 t0644 \n"
            "after: .here.bin.tmp.* .there.bin.tmp.* other.json t0000 t0400 t0644 \n"
            "lock exclusive through a descriptor open for writing\n"
            "lock shared through a descriptor open for reading\n"
            "committed: idle here, idle there\n");
}

// A directory one may write but not list takes the file all the same (only the directory's flush
// is lost). Root lists any directory: the writer gives up its capabilities first.
TEST_F(BaseAtomicFile, WritesIntoADirectoryThatCannotBeListed) {
  const fs::path hidden = dir / "drop-box";
  fs::create_directory(hidden);
  ASSERT_EQ(::chmod(hidden.c_str(), 0300), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!give_up_capabilities()) ::_exit(3);
    std::error_code listing;
    if (fs::directory_iterator(hidden, listing); !listing) ::_exit(3);
    ::_exit(write_file_atomically(hidden / "report.txt", "dropped", FileMode::ordinary()) ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(::chmod(hidden.c_str(), 0700), 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "the directory could still be listed";
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the write failed";
  EXPECT_EQ(read_text_file(hidden / "report.txt"), "dropped");
  EXPECT_EQ(entries(hidden), std::vector<std::string>{"report.txt"});
}

// A writer killed at any moment leaves the target whole: the old content or the new.
TEST_F(BaseAtomicFile, SigkillDuringASaveLoopNeverTearsTheFile) {
  const std::string a = "{\"v\":\"" + std::string(200000, 'a') + "\"}";
  const std::string b = "{\"v\":\"" + std::string(300000, 'b') + "\"}";
  const fs::path target = dir / "settings.json";
  ASSERT_TRUE(write_file_atomically(target, a, FileMode::ordinary()));
  std::mt19937 rng(42);
  for (int round = 0; round < 20; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        if (!write_file_atomically(target, i % 2 ? a : b, FileMode::ordinary())) ::_exit(2);
      }
    }
    ::usleep(1000 + rng() % 4000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
    std::string content = read_text_file(target);
    ASSERT_TRUE(content == a || content == b) << "torn file of " << content.size() << " bytes in round " << round;
  }
}

// Dotfile managers keep ~/.ovx/config as a link into their own tree: the link stays, and the file
// it points to (through a chain, relative or absolute) gets the content, written in its own
// directory, which keeps no temporary file behind.
TEST_F(BaseAtomicFile, WritesThroughASymbolicLinkToItsTarget) {
  fs::create_directories(dir / "dotfiles" / "ovx");
  fs::create_directories(dir / "home");
  const fs::path real = dir / "dotfiles" / "ovx" / "config";
  ASSERT_TRUE(write_file_atomically(real, "old", FileMode::ordinary()));
  fs::permissions(real, fs::perms(0640));
  fs::create_symlink("ovx/config", dir / "dotfiles" / "config");      // relative, one hop
  fs::create_symlink(dir / "dotfiles" / "config", dir / "home" / "config");  // absolute, second hop
  ASSERT_TRUE(write_file_atomically(dir / "home" / "config", "new", FileMode::ordinary()));
  EXPECT_TRUE(fs::is_symlink(dir / "home" / "config"));
  EXPECT_TRUE(fs::is_symlink(dir / "dotfiles" / "config"));
  EXPECT_EQ(read_text_file(real), "new");
  EXPECT_EQ(mode_of(real), 0640u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "dotfiles" / "ovx")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"config"});

  // A dangling link creates the file it names.
  fs::create_symlink("made-by-write", dir / "home" / "dangling");
  ASSERT_TRUE(write_file_atomically(dir / "home" / "dangling", "x", FileMode::owner_only()));
  EXPECT_TRUE(fs::is_symlink(dir / "home" / "dangling"));
  EXPECT_EQ(read_text_file(dir / "home" / "made-by-write"), "x");
  EXPECT_EQ(mode_of(dir / "home" / "made-by-write"), 0600u);
}

// A streamed file changes the target only at the commit; one dropped before it leaves nothing.
TEST_F(BaseAtomicFile, StreamedContentLandsOnlyAtTheCommit) {
  const fs::path target = dir / "download.bin";
  ASSERT_TRUE(write_file_atomically(target, "old", FileMode::ordinary()));
  {
    auto file = AtomicFile::create(target, FileMode::ordinary());
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("half"));
    EXPECT_EQ(read_text_file(target), "old");
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"download.bin"});
  auto file = AtomicFile::create(target, FileMode::ordinary());
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("new "));
  ASSERT_TRUE(file->write("content"));
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(read_text_file(target), "new content");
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
      {"ordinary keeps read-only bits", FileMode::ordinary(), 0400, 0400},
      {"ordinary keeps no bits", FileMode::ordinary(), 0000, 0000},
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
  auto missing_dir = write_file_atomically(dir / "missing" / "settings.json", "x", FileMode::ordinary());
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(entries().empty());
  fs::create_symlink("a", dir / "a");  // a link to itself
  auto looped = write_file_atomically(dir / "a", "x", FileMode::ordinary());
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), std::errc::too_many_symbolic_link_levels);
}

// Nothing is written where the rename would replace what is not a regular file (as root, a
// credentials file linked to /dev/zero became a regular file), nor content longer than the
// whole-file readers take: the target stays what it was, and no temporary file is left.
TEST_F(BaseAtomicFile, RefusesWhatItWouldReplaceOrItsReadersRefuseBeforeWritingAnything) {
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "socket").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink("fifo", dir / "to-fifo");
  fs::create_symlink(dir / "socket", dir / "to-socket");
  ASSERT_TRUE(write_file_atomically(dir / "config", "old", FileMode::ordinary()));
  const std::vector<std::string> before = entries();

  const std::string at_limit(max_whole_file_size, 'x');
  const std::string past_limit(max_whole_file_size + 1, 'x');
  struct Case {
    const char* name;
    const char* target;
    const std::string& content;
    std::error_code want;
  };
  const Case cases[] = {
      {"a FIFO", "fifo", at_limit, not_a_regular_file()},
      {"a socket", "socket", at_limit, not_a_regular_file()},
      {"a link to a FIFO", "to-fifo", at_limit, not_a_regular_file()},
      {"a link to a socket", "to-socket", at_limit, not_a_regular_file()},
      {"content past the readers' limit", "config", past_limit, file_too_large()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (FileMode mode : {FileMode::ordinary(), FileMode::owner_only()}) {
      auto r = write_file_atomically(dir / c.target, c.content, mode);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.want) << r.error().message();
    }
  }
  ::close(listening);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "fifo")));
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(dir / "socket")));
  EXPECT_TRUE(fs::is_symlink(dir / "to-fifo"));
  EXPECT_TRUE(fs::is_symlink(dir / "to-socket"));
  EXPECT_EQ(read_text_file(dir / "config"), "old");
  EXPECT_EQ(entries(), before);

  // At the limit the file is written: its readers take it.
  ASSERT_TRUE(write_file_atomically(dir / "config", at_limit, FileMode::ordinary()));
  EXPECT_EQ(fs::file_size(dir / "config"), max_whole_file_size);
}

// A write stays in the directory `create` found: a directory link on the way that is pointed, before
// the commit, at a directory holding a FIFO of the same name moves nothing there, and a FIFO that
// takes the name itself in the meantime is refused at the commit. Nothing is left behind.
TEST_F(BaseAtomicFile, TheCommitLandsWhereTheCreateLookedAndRefusesWhatTookTheNameSince) {
  fs::create_directory(dir / "plain");
  fs::create_directory(dir / "pipes");
  ASSERT_TRUE(write_file_atomically(dir / "plain" / "config", "old", FileMode::ordinary()));
  ASSERT_EQ(::mkfifo((dir / "pipes" / "config").c_str(), 0600), 0);
  fs::create_directory_symlink("plain", dir / "link");

  auto file = AtomicFile::create(dir / "link" / "config", FileMode::ordinary());
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(file->write("new"));
  fs::remove(dir / "link");
  fs::create_directory_symlink("pipes", dir / "link");
  ASSERT_TRUE(file->commit());
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "pipes" / "config")));
  EXPECT_EQ(read_text_file(dir / "plain" / "config"), "new");
  EXPECT_EQ(entries(dir / "plain"), std::vector<std::string>{"config"});
  EXPECT_EQ(entries(dir / "pipes"), std::vector<std::string>{"config"});

  file = AtomicFile::create(dir / "plain" / "config", FileMode::ordinary());
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(file->write("newer"));
  fs::remove(dir / "plain" / "config");
  ASSERT_EQ(::mkfifo((dir / "plain" / "config").c_str(), 0600), 0);
  auto committed = file->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), not_a_regular_file());
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "plain" / "config")));
  EXPECT_EQ(entries(dir / "plain"), std::vector<std::string>{"config"});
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
        const int value = std::stoi(read_text_file(target));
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
  EXPECT_EQ(read_text_file(target), std::to_string(processes * rounds));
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
