#include "src/utils/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zarn::utils {
namespace {

// The platform's writer does the work (its tests are in platform/base); what is the
// application's own is the wording of the paths it refuses.
TEST(AtomicFile, RefusalsSayWhatIsWrongWithThePath) {
  auto no_parent = write_file_atomically("/", "x");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().display_text(), "Path has no parent directory");
  auto no_name = write_private_file_atomically(std::filesystem::temp_directory_path() / "sub" / "..", "x");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().display_text(), "Path has no file name");
  auto missing_dir = write_file_atomically("/nonexistent-ovx-directory/settings.json", "x");
  ASSERT_FALSE(missing_dir);
  EXPECT_TRUE(missing_dir.error().is_not_found());

  // A FIFO at the target is named in the refusal, for the caller's message and log line.
  const std::filesystem::path fifo = std::filesystem::path(::testing::TempDir()) / "zarn-atomic-fifo";
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto not_a_file = write_private_file_atomically(fifo, "x");
  std::filesystem::remove(fifo);
  ASSERT_FALSE(not_a_file);
  EXPECT_EQ(not_a_file.error().display_text(), fifo.string() + " is not a regular file; it was left as it is");
}

}  // namespace
}  // namespace zarn::utils
