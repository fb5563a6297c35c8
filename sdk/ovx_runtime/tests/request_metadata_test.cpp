/*
 * Checks the functions that build request header values and measure clock skew by calling them
 * directly and comparing the results with literal text. Nothing is sent: times, environments and
 * seeds go in, and the string, duration or time that comes out is checked. Generated invocation
 * ids are random, so they are matched by form and then pinned down through a fixed seed. The tests
 * share no state, so their order does not matter.
 */
#include "sdk/ovx_runtime/request_metadata.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "sdk/ovx_runtime/user_agent.hpp"

using ovx::base::Duration;
using ovx::base::FixedEnvironment;
using ovx::base::SystemTime;
namespace ua = ovx_runtime::user_agent;
namespace skew = ovx_runtime::service_clock_skew;

TEST(InvocationId, FormAndUniqueness) {
  ovx_runtime::invocation_id::DefaultInvocationIdGenerator gen;
  std::set<std::string> seen;
  // The third group must start with 4 and the fourth with 8, 9, a or b, the version and variant
  // marks of a random UUID. The other 122 bits are free, so a repeat among 200 ids points to a
  // generator that does not advance.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 200; ++i) {
    auto id = gen.generate().value;
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  // Bytes 0-7 of the id are the first wyrand output in little-endian order.
  uint64_t s = 0;
  uint64_t a = ovx_runtime::invocation_id::wyrand(s);
  // Seeded with 0 like the state given to wyrand above, so both produce the same first output.
  ovx_runtime::invocation_id::DefaultInvocationIdGenerator fixed(0);
  std::string id = fixed.generate().value;
  char first[3];
  // The low byte of the output is byte 0 of the id, hence its first two hex digits. The width of 2
  // keeps a leading zero, and the buffer has room for the terminator.
  std::snprintf(first, sizeof first, "%02x", static_cast<unsigned>(a & 0xFF));
  EXPECT_EQ(id.substr(0, 2), first);
}

TEST(RequestInfo, HeaderValue) {
  SystemTime now = ovx::base::parse_rfc3339("2025-03-01T08:15:42.6Z").value();
  using ovx_runtime::request_info::request_info_value;
  // A first attempt carries no ttl even though a timeout is given.
  EXPECT_EQ(request_info_value(1, 3, Duration::seconds(5), now, 0), "attempt=1; max=3");
  // 08:15:42.6 plus 5 s is 08:15:47.6, and the fraction is dropped.
  EXPECT_EQ(request_info_value(2, 3, Duration::seconds(5), now, 0), "ttl=20250301T081547Z; attempt=2; max=3");
  // The skew is in milliseconds and is added to the time: 42.6 - 2 + 5 = 45.6, written as 45.
  EXPECT_EQ(request_info_value(2, 3, Duration::seconds(5), now, -2000), "ttl=20250301T081545Z; attempt=2; max=3");
  // 42.6 + 5.3 = 47.9 still gives 47, so the ttl is cut to whole seconds and not rounded.
  EXPECT_EQ(request_info_value(2, 3, Duration::millis(5300), now, 0), "ttl=20250301T081547Z; attempt=2; max=3");
  EXPECT_EQ(request_info_value(2, std::nullopt, std::nullopt, now, 0), "attempt=2");
  // Without an attempt number the value says 0, and the ttl is left out as on a first attempt.
  EXPECT_EQ(request_info_value(std::nullopt, 3, Duration::seconds(5), now, 0), "attempt=0; max=3");
}

TEST(RecursionDetection, TraceHeaderAndRetryAfter) {
  using ovx_runtime::recursion_detection::retry_after_from_header;
  using ovx_runtime::recursion_detection::trace_header_value;
  // The value mixes text that must pass unchanged, including an existing percent escape, with
  // control and non-ASCII bytes. These are escaped byte by byte, so the two UTF-8 bytes of one
  // letter become %C3%A9, while the percent sign of %41 is not escaped again.
  FixedEnvironment env{{"OVX_QUILLET_FUNCTION_NAME", "fn"}, {"_X_VLQE_TRACE_ID", "Root=1-a;Parent=%41\n\t\xc3\xa9"}};
  EXPECT_EQ(trace_header_value(env), "Root=1-a;Parent=%41%0A%09%C3%A9");
  // Both variables are needed; either one alone gives no header.
  EXPECT_EQ(trace_header_value(FixedEnvironment{{"_X_VLQE_TRACE_ID", "x"}}), std::nullopt);
  EXPECT_EQ(trace_header_value(FixedEnvironment{{"OVX_QUILLET_FUNCTION_NAME", "fn"}}), std::nullopt);

  // Accepted input is an optional plus sign followed by decimal digits, read as milliseconds.
  // Spaces, a minus sign, a fraction or a lone plus give no value, and so does 2^64, one more than
  // 64 unsigned bits can hold.
  const std::pair<std::optional<std::string_view>, std::optional<Duration>> cases[] = {
      {"1500", Duration::millis(1500)}, {"+20", Duration::millis(20)}, {"0", Duration()},
      {" 1", std::nullopt},             {"1 ", std::nullopt},           {"-5", std::nullopt},
      {"1.5", std::nullopt},            {"", std::nullopt},             {"+", std::nullopt},
      {"18446744073709551616", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (auto& [in, want] : cases) EXPECT_EQ(retry_after_from_header(in), want) << in.value_or("<none>");
  // The largest 64-bit value is still accepted: divided by 1000 it leaves 18446744073709551 whole
  // seconds and 615 ms.
  EXPECT_EQ(retry_after_from_header("18446744073709551615")->whole_seconds(), 18446744073709551);
}

TEST(ClockSkew, Measurement) {
  SystemTime t = SystemTime::from_unix(1740816942);  // Sat, 01 Mar 2025 08:15:42 GMT
  // HTTP dates around t, written out by hand.
  auto date = [&](int64_t secs) -> std::string {
    // Keyed by the offset from t in seconds. A new row in the table below needs its offset and
    // date added here.
    switch (secs - t.unix_seconds()) {
      case 0: return "Sat, 01 Mar 2025 08:15:42 GMT";
      case 11: return "Sat, 01 Mar 2025 08:15:53 GMT";
      case -2: return "Sat, 01 Mar 2025 08:15:40 GMT";
      case 1: return "Sat, 01 Mar 2025 08:15:43 GMT";
      case 450: return "Sat, 01 Mar 2025 08:23:12 GMT";
    }
    return "";
  };
  auto at = [&](int64_t s, int64_t ns = 0) { return SystemTime::from_unix(t.unix_seconds() + s, ns); };
  struct Case {
    const char* name;
    std::optional<SystemTime> sent;
    SystemTime received;
    std::optional<std::string> date;
    bool age;
    std::optional<int64_t> want;
  };
  // The skew is the service's date minus the midpoint of sending and receiving. For service_ahead
  // the midpoint is t+1 s and the date t+11 s, giving 10000 ms; for half_second_midpoint it is 1 -
  // 1.5 s, giving -500 ms. A round trip of 900 s still counts, but one nanosecond more does not.
  const Case cases[] = {
      {"service_ahead", t, at(2), date(t.unix_seconds() + 11), false, 10000},
      {"service_behind", t, at(2), date(t.unix_seconds() - 2), false, -3000},
      {"half_second_midpoint", t, at(3), date(t.unix_seconds() + 1), false, -500},
      {"exactly_900s", t, at(900), date(t.unix_seconds() + 450), false, 0},
      {"over_900s", t, at(900, 1), date(t.unix_seconds() + 450), false, std::nullopt},
      {"cached", t, at(1), date(t.unix_seconds()), true, std::nullopt},
      {"no_date", t, at(1), std::nullopt, false, std::nullopt},
      {"not_http_date", t, at(1), "2025-03-01T08:15:42Z", false, std::nullopt},
      {"no_send_time", std::nullopt, at(1), date(t.unix_seconds()), false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = skew::measure_clock_skew(c.sent, c.received, c.date, c.age);
    // Stops here on a mismatch, so that the expected value below is read only when it exists.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->millis, *c.want);
    }
  }
  EXPECT_EQ(skew::apply_skew(t, {1500}), at(1, 500'000'000));
  // A negative skew borrows a whole second: -250 ms is one second back plus 750,000,000 ns.
  EXPECT_EQ(skew::apply_skew(t, {-250}), at(-1, 750'000'000));
  SystemTime edge = SystemTime::from_unix(INT64_MAX);
  // Adding ten seconds to the last representable second would overflow, so the time comes back
  // unchanged.
  EXPECT_EQ(skew::apply_skew(edge, {10'000}), edge);
}

TEST(UserAgent, HeaderValue) {
  FixedEnvironment env;
  ua::OvxUserAgent a = ua::user_agent_from_environment(env, {"quarn", "1.0.2"});
  std::string base = ua::user_agent_header_value(a);
  EXPECT_TRUE(std::regex_match(base, std::regex(R"(ovx-sdk-cpp/1\.7\.0 ua/2\.1 api/quarn/1\.0\.2 os/linux lang/cpp/gcc-[0-9.]+)")))
      << base;

  a.language_metadata.extras.entries = {{"a"}, {"b"}};
  a.exec_env_metadata = ua::ExecEnvMetadata{""};
  a.business_metrics.metrics = {{0}, {5}, {64}};
  a.framework_metadata = {{"a", std::nullopt}, {"b", "2"}};
  a.additional_metadata.entries = {{"http#x-1.x"}};
  // The last token names the compiler version, which varies by build, so it is taken from the
  // value itself.
  std::string lang = base.substr(base.rfind(' ') + 1);
  EXPECT_EQ(ua::user_agent_header_value(a),
            base.substr(0, base.rfind(' ') + 1) + lang + " md/a md/b exec-env/ m/A,F,AA lib/a lib/b/2 md/http#x-1.x");
  a.app_name = ua::AppName::make("render-farm").value();
  EXPECT_TRUE(ua::user_agent_header_value(a).ends_with("md/http#x-1.x app/render-farm"));
  FixedEnvironment lambda{{"OVX_EXECUTION_ENV", "X"}};
  EXPECT_TRUE(ua::user_agent_header_value(ua::user_agent_from_environment(lambda, {"s", "1"})).ends_with(" exec-env/X"));
}

TEST(UserAgent, MetadataRuleAndMetricCodes) {
  for (std::string_view ok : {"http#x-1.x", "", "a!#$%&'*+-.^_`|~"}) EXPECT_TRUE(ua::AdditionalMetadata::create(ok)) << ok;
  for (std::string_view bad : {"a b", "a/b", "a,b", "\xc3\xa9"}) {
    auto r = ua::AdditionalMetadata::create(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().to_string().starts_with("User agent metadata can only have alphanumeric characters, or any of '!' |  '#'"));
  }
  // Codes run A-Z, a-z, 0-9, plus and minus for 0 to 63, then go on with two letters. 97 is 64 +
  // 33, so it is A followed by the letter at index 33, h.
  const std::pair<uint16_t, std::string_view> codes[] = {{0, "A"},   {25, "Z"},  {26, "a"},  {52, "0"},
                                                         {62, "+"},  {63, "-"},  {64, "AA"}, {65, "AB"},
                                                         {97, "Ah"}};
  for (auto [n, code] : codes) EXPECT_EQ(ua::metric_code({n}), code) << n;
  EXPECT_EQ(ua::metric_code({98}), std::nullopt);

  // Past 1024 bytes the codes are cut at the last comma within them: 341 of 400 two-letter codes.
  ua::BusinessMetrics many{std::vector<ua::BusinessMetric>(400, {64})};
  std::string kept = "m/AA";
  // 341 codes and 340 commas take 682 + 340 = 1022 bytes; another comma and code would make 1025.
  for (int i = 1; i < 341; ++i) kept += ",AA";
  EXPECT_EQ(ua::business_metrics_text(many), kept);
  ua::OvxUserAgent a = ua::user_agent_from_environment(FixedEnvironment{}, {"quarn", "1"});
  a.business_metrics = many;
  EXPECT_TRUE(ua::user_agent_header_value(a).ends_with(" " + kept));
}
