#include "src/utils/queue_logger.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace zarn::utils {
namespace {
namespace fs = std::filesystem;
using ovx::base::log::Level;
using ovx::base::log::Record;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class QueueLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zarn-log-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir); }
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

TEST_F(QueueLoggerTest, QueuesUntilFlushThenWritesDirectly) {
  fs::path file = dir / "run.log";
  QueueLogger logger(file);
  logger.write(rec(Level::info, "first"));
  logger.write(rec(Level::warning, "second"));
  logger.write(rec(Level::debug, "dropped"));
  EXPECT_FALSE(fs::exists(file));
  logger.flush_queue();
  logger.write(rec(Level::info, "third"));
  std::string text = read(file);
  EXPECT_LT(text.find("-- first\n"), text.find("-- second\n"));
  EXPECT_LT(text.find("-- second\n"), text.find("-- third\n"));
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  logger.flush_queue();  // a second flush keeps what is there
  EXPECT_EQ(read(file), text);
}

TEST_F(QueueLoggerTest, AnErrorFlushesAtOnceAndAQuietStartWritesNoFile) {
  fs::path quiet = dir / "quiet.log";
  {
    QueueLogger logger(quiet);
    logger.write(rec(Level::warning, "only a warning"));
  }
  EXPECT_FALSE(fs::exists(quiet));

  fs::path loud = dir / "loud.log";
  QueueLogger logger(loud);
  logger.write(rec(Level::info, "before"));
  logger.write(rec(Level::error, "broken"));
  std::string text = read(loud);
  EXPECT_NE(text.find("INFO:zarn::test -- before\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("ERROR:zarn::test -- broken\n"));
}

}  // namespace
}  // namespace zarn::utils
