// What the header map's assignments leave in freed memory: the sensitive values of the map that
// is assigned to are searched for in every block freed until that map is gone
// (testing/freed_memory.hpp), a long one in a block of its own and a short one inside the entries'
// array.
#include <gtest/gtest.h>

#include <functional>

#include "sdk/ovx_fernix_runtime_api/http/headers.hpp"
#include "testing/freed_memory.hpp"

namespace ovx_fernix_runtime_api::http {
namespace {

TEST(HeadersFreedMemory, AssignmentsWipeTheSensitiveValuesTheyReplace) {
  const std::string long_value = "CANARYauthLONG00" + std::string(200, 'a');
  const std::string short_value = "CANARYshort1";  // fits a string's in-object buffer
  Headers before;
  ASSERT_TRUE(before.insert_value("authorization", HeaderValue{long_value, true}));
  ASSERT_TRUE(before.insert_value("x-vqz-security-token", HeaderValue{short_value, true}));
  Headers replacement;
  ASSERT_TRUE(replacement.insert("content-type", "text/plain"));
  struct Case {
    std::string name;
    std::function<void(Headers&)> assign;
    const Headers& after;
  };
  const Case cases[] = {
      {"copy", [&](Headers& h) { h = replacement; }, replacement},
      {"move", [&](Headers& h) { h = Headers(replacement); }, replacement},
      {"copy_of_itself", [](Headers& h) { h = static_cast<const Headers&>(h); }, before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The assigned map lives on to its end inside the search: storage the assignment keeps is freed
    // there, holding whatever the assignment left in it.
    const int found = ovx::testing::freed_blocks_holding({std::string_view(long_value).substr(0, 16), short_value}, [&] {
      Headers target = before;
      c.assign(target);
      EXPECT_EQ(target, c.after);
    });
    EXPECT_EQ(found, 0) << "freed blocks still holding a replaced sensitive value";
  }
}

}  // namespace
}  // namespace ovx_fernix_runtime_api::http
