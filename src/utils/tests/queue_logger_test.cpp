/*
 * Drives QueueLogger against real files in a temporary directory and compares the resulting text
 * and directory contents. The fixture gives each test an empty directory and records with a fixed
 * time, so whole lines can be compared literally. Most tests follow a record through its two
 * stages, held in the queue and then appended to the file, with an error record or flush_queue
 * moving it from one to the other. The rest cover two loggers sharing one path, discarding, and
 * the pruning that runs before a new log file is created.
 */
#include "src/utils/queue_logger.hpp"
#include "testing/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace zarn::utils {
namespace {
using ovx::testing::read_text_file;
namespace fs = std::filesystem;
using ovx::base::log::Level;
using ovx::base::log::Record;

class QueueLoggerTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX inside the buffer it is given, so the template has to be a
  // writable string and not a literal.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zarn-log-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir); }
  // The fixed second 1740924309 is 2025-03-02 14:05:09 UTC, the prefix the expected lines below
  // spell out; changing it means changing those texts.
  static Record rec(Level level, std::string message) {
    Record r;
    r.level = level;
    r.target = "zarn::test";
    r.message = std::move(message);
    r.time = ovx::base::SystemTime::from_unix(1740924309, 0);
    return r;
  }
  fs::path dir;
};

TEST_F(QueueLoggerTest, LineFormatAndFileName) {
  // One row for each fraction width of format_line, which picks the shortest of 0, 3, 6 or 9
  // digits that loses nothing. 120'000'000 ns divides by 1'000'000 and gives ".120"; 123'456'000
  // divides only by 1000 and gives ".123456".
  struct Case {
    uint32_t nanos;
    const char* time;
  } cases[] = {{0, "2025-03-02 14:05:09 UTC"},
               {120'000'000, "2025-03-02 14:05:09.120 UTC"},
               {123'456'000, "2025-03-02 14:05:09.123456 UTC"},
               {123'456'789, "2025-03-02 14:05:09.123456789 UTC"}};
  for (const auto& c : cases) {
    Record r = rec(Level::warning, "careful");
    r.time = ovx::base::SystemTime::from_unix(1740924309, c.nanos);
    EXPECT_EQ(QueueLogger::format_line(r, 7), std::string(c.time) + " -> ThreadId(7) WARN:zarn::test -- careful");
  }
  EXPECT_EQ(log_file_name(ovx::base::SystemTime::from_unix(1740924309)), "2025-03-02T14-05-09.log");
}

// A logged value cannot end its line and forge the ones after it.
TEST_F(QueueLoggerTest, ControlCharactersOfAFieldAreEscaped) {
  struct Case {
    const char* name;
    std::string message, written;
  };
  // The length 9 passed with the escape sequence keeps its trailing NUL, which a plain literal
  // conversion would cut off. The bytes \xc3\xa9 lie above 0x7f and must pass unchanged, so the
  // escaping has to compare them as unsigned values.
  const Case cases[] = {
      {"forged line", "Opening profile a\n2025-03-02 14:05:09 UTC -> ThreadId(1) INFO:zarn -- forged",
       "Opening profile a\\n2025-03-02 14:05:09 UTC -> ThreadId(1) INFO:zarn -- forged"},
      {"carriage return", "a\rb", "a\\rb"},
      {"terminal escape and NUL", std::string("\x1b[31mred\0", 9), "\\x1b[31mred\\x00"},
      {"tab and text beyond ASCII stay", "a\tb \xc3\xa9", "a\tb \xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QueueLogger::format_line(rec(Level::info, c.message), 1),
              "2025-03-02 14:05:09 UTC -> ThreadId(1) INFO:zarn::test -- " + c.written);
  }
  fs::path file = dir / "one.log";
  QueueLogger logger(file);
  // An error record opens the file by itself, so the escaped text can be read back without a
  // flush. The thread number depends on which threads logged earlier in the process, hence the
  // expected line asks current_thread_id on this same thread.
  logger.write(rec(Level::error, cases[0].message));
  EXPECT_EQ(read_text_file(file), "2025-03-02 14:05:09 UTC -> ThreadId(" + std::to_string(QueueLogger::current_thread_id()) +
                            ") ERROR:zarn::test -- " + cases[0].written + "\n");
}

TEST_F(QueueLoggerTest, QueuesUntilFlushThenWritesDirectly) {
  fs::path file = dir / "run.log";
  QueueLogger logger(file);
  logger.write(rec(Level::info, "first"));
  logger.write(rec(Level::warning, "second"));
  // Debug ranks above Level::info, so write returns before the record reaches the queue and the
  // later flush cannot bring it out.
  logger.write(rec(Level::debug, "dropped"));
  EXPECT_FALSE(fs::exists(file));
  logger.flush_queue();
  logger.write(rec(Level::info, "third"));
  std::string text = read_text_file(file);
  EXPECT_LT(text.find("-- first\n"), text.find("-- second\n"));
  EXPECT_LT(text.find("-- second\n"), text.find("-- third\n"));
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  // With the file open and the queue empty, this call has nothing to write, so the text must stay
  // identical.
  logger.flush_queue();  // a second flush keeps what is there
  EXPECT_EQ(read_text_file(file), text);
}

TEST_F(QueueLoggerTest, AnErrorFlushesAtOnceAndAQuietStartWritesNoFile) {
  fs::path quiet = dir / "quiet.log";
  {
    // The inner scope destroys the logger before the check: its destructor closes an open file but
    // does not write out queued lines.
    QueueLogger logger(quiet);
    logger.write(rec(Level::warning, "only a warning"));
  }
  EXPECT_FALSE(fs::exists(quiet));

  fs::path loud = dir / "loud.log";
  QueueLogger logger(loud);
  logger.write(rec(Level::info, "before"));
  // The error joins the end of the queue before the queue is written, so "before" comes out ahead
  // of it and the error is the last line.
  logger.write(rec(Level::error, "broken"));
  std::string text = read_text_file(loud);
  EXPECT_NE(text.find("INFO:zarn::test -- before\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("ERROR:zarn::test -- broken\n"));
}

// A file that cannot be opened (a read-only home) ends no command at an error's flush: the lines
// stay queued for a later flush. The start-up sequence's own flush still ends the start.
TEST_F(QueueLoggerTest, AnUnopenableFileFailsOnlyTheStartUpFlush) {
  // The missing parent directory makes the open fail with something other than "already exists",
  // so no second open is tried and the reason is returned. write ignores that reason; flush_queue
  // turns it into the fatal end.
  fs::path later = dir / "not-yet" / "run.log";
  QueueLogger logger(later);
  logger.write(rec(Level::info, "before"));
  logger.write(rec(Level::error, "telemetry post failed"));
  // The death test runs its statement in a child process, so this process's logger still holds
  // both lines and can write them once the directory exists.
  EXPECT_DEATH(logger.flush_queue(), "could not open the log file " + later.string());
  fs::create_directory(later.parent_path());
  logger.flush_queue();
  std::string text = read_text_file(later);
  EXPECT_NE(text.find("INFO:zarn::test -- before\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("ERROR:zarn::test -- telemetry post failed\n")) << text;
}

// A command-line answer keeps no log, also when an error had already made the file; a file that
// another start of the same second writes to stays.
TEST_F(QueueLoggerTest, DiscardRemovesOnlyAFileOfItsOwnLines) {
  fs::path own = dir / "own.log";
  {
    QueueLogger logger(own);
    logger.write(rec(Level::error, "telemetry post failed"));
    ASSERT_TRUE(fs::exists(own));
    // The logger created this file and its size equals the bytes the logger wrote, so discard
    // unlinks it. The error written afterwards must not create it again.
    logger.discard();
    logger.write(rec(Level::error, "after the answer"));
  }
  EXPECT_FALSE(fs::exists(own));

  fs::path shared = dir / "shared.log";
  // The error makes answer the creator of the file; window then finds it existing and appends. The
  // size now exceeds what answer wrote, and that difference is what keeps discard from unlinking
  // it.
  QueueLogger window(shared), answer(shared);
  answer.write(rec(Level::error, "telemetry post failed"));
  window.write(rec(Level::info, "window starts"));
  window.flush_queue();
  answer.discard();
  ASSERT_TRUE(fs::exists(shared));
  EXPECT_NE(read_text_file(shared).find("INFO:zarn::test -- window starts\n"), std::string::npos);
}

// Two starts in the same second name the same file: each one's lines stay whole, none cut off or
// overwritten by the other's.
TEST_F(QueueLoggerTest, TwoStartsInOneSecondKeepEachOthersLines) {
  fs::path file = dir / log_file_name(ovx::base::SystemTime::from_unix(1740924309));
  // Both descriptors append, so each write lands at the current end of the file even after the
  // other logger has written.
  QueueLogger first(file), second(file);
  first.write(rec(Level::info, "first starts"));
  first.flush_queue();
  first.write(rec(Level::info, "first shows its window"));
  second.write(rec(Level::info, "second starts"));
  second.flush_queue();
  first.write(rec(Level::info, "first goes on"));
  second.write(rec(Level::info, "second hands over"));
  const std::string text = read_text_file(file);
  // Truncating the file under a writer that kept its own offset would leave a gap that reads as
  // NUL bytes.
  EXPECT_EQ(text.find('\0'), std::string::npos);
  for (const char* line : {"first starts", "first shows its window", "second starts", "first goes on", "second hands over"}) {
    EXPECT_NE(text.find(std::string("INFO:zarn::test -- ") + line + "\n"), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(QueueLoggerTest, CreatingALogFileRemovesTheOldestBeyondTheBound) {
  std::vector<std::string> old;
  // Makes 35 files one minute apart, 14:05:09 to 14:39:09. Creating the new log prunes to 29
  // first, so the six oldest go and the new file brings the total to 30.
  for (size_t i = 0; i < kept_log_files + 5; ++i) {
    old.push_back(log_file_name(ovx::base::SystemTime::from_unix(1740924309 + static_cast<int64_t>(i) * 60)));
    std::ofstream(dir / old.back()) << "old\n";
  }
  // None of these has the exact shape of a log file name; the .bak one starts like one but is too
  // long. They must neither be removed nor count towards the bound.
  for (const char* other : {"notes.txt", "2025-03-02T14-05-09.log.bak", "saved.log"}) std::ofstream(dir / other) << "x";
  QueueLogger logger(dir / log_file_name(ovx::base::SystemTime::from_unix(1840924309)));
  logger.write(rec(Level::info, "new start"));
  logger.flush_queue();

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  std::vector<std::string> want(old.end() - static_cast<std::ptrdiff_t>(kept_log_files - 1), old.end());
  want.push_back("2025-03-02T14-05-09.log.bak");
  want.push_back(log_file_name(ovx::base::SystemTime::from_unix(1840924309)));
  want.push_back("notes.txt");
  want.push_back("saved.log");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);

  // Reopening an existing file (a second flush in another process) removes nothing.
  std::ofstream(dir / old.front()) << "older\n";
  // The path already exists, so pruning is skipped, although the restored oldest file brings the
  // directory to 31 log files.
  QueueLogger again(dir / log_file_name(ovx::base::SystemTime::from_unix(1840924309)));
  again.write(rec(Level::info, "same second"));
  again.flush_queue();
  EXPECT_TRUE(fs::exists(dir / old.front()));
}

}  // namespace
}  // namespace zarn::utils
