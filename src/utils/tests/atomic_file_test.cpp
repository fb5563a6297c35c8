#include "src/utils/atomic_file.hpp"

#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace zarn::utils
