/*
 * Pins the exact text of the JSON and debug renderings, mostly by comparing whole strings, so a
 * renamed key, a changed member order or an added space fails a test. It also checks how
 * timestamps are cut to whole seconds. The tests build plain records by hand and need no client or
 * network.
 */
#include "src/telemetry/telemetry_model.hpp"

#include <gtest/gtest.h>

namespace zarn::telemetry {
namespace {

// Filled by position, so the values must follow the field order of `Metadata`. The two empty texts
// are `dadudiv_id` and `keldrane_version`; the final false is `app_image`.
Metadata sample_metadata() {
  return {"kcm", "prod", "Debian GNU/Linux", "12", "x86_64", "2.50.6", "1.3.1", "1.0.0", "customers", "", "", false};
}

TEST(TelemetryModel, MetadataWritesEveryTextAndTheImageFlagOnlyWhenKnown) {
  Metadata m = sample_metadata();
  EXPECT_EQ(to_json(m),
            R"({"service":"kcm","stage":"prod","os":"Debian GNU/Linux","osVersion":"12","buildArchitecture":"x86_64",)"
            R"("webviewVersion":"2.50.6","kcmVersion":"1.3.1","version":"1.0.0","userType":"customers","dadudivId":"",)"
            R"("keldraneVersion":"","appImage":false})");
  m.app_image.reset();
  // Matching the closing brace as well shows that no comma is left behind when the flag is
  // omitted.
  EXPECT_TRUE(to_json(m).ends_with(R"("keldraneVersion":""})"));
}

// Follows one quotation mark through both passes: it becomes \" in the details text, and then \\\"
// in the body, where the backslash and the mark are each escaped. The line break becomes \n and
// then \\n.
TEST(TelemetryModel, DetailsInsideTheBodyAreEscapedTwice) {
  std::string details = to_json(ErrorEventInternal{"error", "say \"hi\"\nnow", "1.0.0"});
  EXPECT_EQ(details, R"({"type":"error","message":"say \"hi\"\nnow","version":"1.0.0"})");
  EXPECT_EQ(to_json(LogEventInternal{"info", "m"}), R"({"type":"info","message":"m"})");

  Payload payload{"b1", {"app", "1.0.0"}, {"u", "a", "s"}, {Event{"t", "e1", 7, "{}", details}}};
  EXPECT_EQ(to_json(payload),
            R"({"BatchId":"b1","AppDadudivDetails":{"id":"app","version":"1.0.0"},)"
            R"("UserDetails":{"userId":"u","appSessionId":"a","sessionId":"s"},)"
            R"("PqzEvents":[{"type":"t","id":"e1","timestamp":7,"metadata":"{}",)"
            R"("details":"{\"type\":\"error\",\"message\":\"say \\\"hi\\\"\\nnow\",\"version\":\"1.0.0\"}"}]})");
  // Control characters without a short escape take the \u form; the solidus stays as it is.
  EXPECT_EQ(to_json(LogEventInternal{"info", std::string("a/\x01")}), R"({"type":"info","message":"a/\u0001"})");
}

TEST(TelemetryModel, TimestampBeforeTheEpochIsZero) {
  EXPECT_EQ(event_timestamp(ovx::base::SystemTime::from_unix(-5)), 0u);
  // The 999999999 nanoseconds are dropped, not rounded up to the next second.
  EXPECT_EQ(event_timestamp(ovx::base::SystemTime::from_unix(1700000000, 999999999)), 1700000000u);
}

TEST(TelemetryModel, DebugRenderingNamesRecordsAndFields) {
  Payload payload{"b1", {"app", "1.0.0"}, {"u", "a", "s"}, {Event{"t", "e1", 7, "{}", "{}"}}};
  EXPECT_EQ(debug_text(payload),
            R"(Payload { batch_id: "b1", app_dadudiv_details: AppDadudiv { id: "app", version: "1.0.0" }, )"
            R"(user_details: UserDetails { user_id: "u", app_session_id: "a", session_id: "s" }, )"
            R"(pqz_events: [Event { name: "t", id: "e1", timestamp: 7, metadata: "{}", details: "{}" }] })");
  // Checks just the first field of the multi-line form: four spaces at depth 1, and the comma
  // placed before the line break.
  EXPECT_NE(debug_text(payload, true).find("\n    batch_id: \"b1\",\n"), std::string::npos) << debug_text(payload, true);
}

}  // namespace
}  // namespace zarn::telemetry
