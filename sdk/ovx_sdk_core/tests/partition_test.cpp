// The partitions document reader, the region lookup, the host-label check and a package's lazily
// built table, over small documents written here.
#include "sdk/ovx_sdk_core/endpoint_lib/partition.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_sdk_lodare/endpoint_lib/partitions.hpp"
#include "sdk/ovx_sdk_pellan/endpoint_lib/partitions.hpp"
#include "sdk/ovx_sdk_pellanoidc/endpoint_lib/partitions.hpp"
#include "sdk/ovx_sdk_quarn/endpoint_lib/partitions.hpp"

namespace {

using namespace ovx_sdk_core::endpoint_lib;

// The extra text is pasted in front of the closing brace, so it must begin with a comma. Doubled
// braces are fmt's way to print one brace. With "ovx" and "ovx.test" the result has the dual-stack
// suffix "ds.ovx.test" and the global region "ovx-1".
std::string outputs(std::string_view name, std::string_view suffix, std::string_view extra = "") {
  return fmt::format(R"({{"name":"{}","dnsSuffix":"{}","dualStackDnsSuffix":"ds.{}","supportsFIPS":true,)"
                     R"("supportsDualStack":false,"implicitGlobalRegion":"{}-1"{}}})",
                     name, suffix, suffix, name, extra);
}

// Two partitions: "ovx" (pattern for xx-..-N, one region with an override) and "blue", which
// lists the region "xx-blue-1" although ovx's pattern matches it.
std::string two_partitions() {
  // The raw string keeps both backslashes, JSON reading turns each pair into one, and the pattern
  // that gets compiled is ^xx\-\w+\-\d+$.
  return fmt::format(R"({{"version":"1.1","partitions":[)"
                     R"({{"id":"ovx","regionRegex":"^xx\\-\\w+\\-\\d+$","outputs":{},)"
                     R"("regions":{{"xx-odd-1":{{"description":"d","dnsSuffix":"odd.test","supportsFIPS":null}}}}}},)"
                     R"({{"id":"blue","regionRegex":"^blue\\-\\w+$","outputs":{},"regions":{{"xx-blue-1":{{}}}}}}]}})",
                     outputs("ovx", "ovx.test"), outputs("blue", "blue.test"));
}

// A document that fails to parse marks the test as failed but still yields a table, an empty one,
// so callers need no check of their own before using it.
PartitionResolver parse(const std::string& doc) {
  auto r = parse_partitions_document(doc);
  if (!r) ADD_FAILURE() << ovx_fernix_types::diagnostic_text(r.error());
  return r ? std::move(*r) : PartitionResolver({});
}

TEST(PartitionLookup, NamesFirstThenPatternsThenTheOvxFallback) {
  const PartitionResolver table = parse(two_partitions());
  struct Case {
    std::string_view name, region, partition, suffix;
  };
  // Names are tried in every partition before any pattern: "xx-blue-1" goes to blue although ovx
  // comes first and its pattern matches. For "XX-ODD-1" the suffix "ovx.test" instead of
  // "odd.test" shows that the region's override was not applied. "xx-a-b-1" misses the pattern
  // because \w does not take a hyphen.
  const Case cases[] = {
      {"explicit_member_with_override", "xx-odd-1", "ovx", "odd.test"},
      {"later_partition_name_beats_earlier_pattern", "xx-blue-1", "blue", "blue.test"},
      {"pattern", "xx-east-7", "ovx", "ovx.test"},
      {"second_pattern", "blue-sky", "blue", "blue.test"},
      {"case_sensitive_name_falls_back", "XX-ODD-1", "ovx", "ovx.test"},
      {"no_match_falls_back", "localhost", "ovx", "ovx.test"},
      {"hyphen_in_word_run_is_no_match", "xx-a-b-1", "ovx", "ovx.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets new diagnostics, so an error recorded by one lookup cannot show up in the
    // next. The check below also holds for the fallback cases: falling back is not an error.
    RuleDiagnostics d;
    auto p = table.lookup(c.region, d);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, c.partition);
    EXPECT_EQ(p->dns_suffix, c.suffix);
    EXPECT_FALSE(d.error());
  }
  // A null override leaves the partition's flag; only the named field changes.
  RuleDiagnostics d;
  // The result is used without a check because the first case above looks up the same region and
  // would have ended the test had it found nothing.
  auto odd = table.lookup("xx-odd-1", d);
  EXPECT_TRUE(odd->supports_fips);
  EXPECT_EQ(odd->dual_stack_dns_suffix, "ds.ovx.test");
  EXPECT_EQ(odd->implicit_global_region, "ovx-1");
}

// The fallback depends on the table having an ovx partition. Neither a table with only blue nor an
// empty one has it, so the lookup returns nothing and leaves the reason in the diagnostics. Both
// documents parse without "version", and blue also without "regions".
TEST(PartitionLookup, WithoutAnOvxPartitionAnUnknownRegionHasNone) {
  for (std::string doc : {fmt::format(R"({{"partitions":[{{"id":"blue","regionRegex":"^blue$","outputs":{}}}]}})",
                                      outputs("blue", "blue.test")),
                          std::string(R"({"partitions":[]})")}) {
    SCOPED_TRACE(doc);
    const PartitionResolver table = parse(doc);
    RuleDiagnostics d;
    EXPECT_FALSE(table.lookup("xx-east-1", d));
    EXPECT_EQ(d.error(), "no OVX partition!");
  }
}

TEST(PartitionDocument, ReaderErrorsNameWhatWasWrong) {
  const std::string out = outputs("ovx", "ovx.test");
  // The members go in after a complete partition, so they must start with a comma, and a failure
  // can be put down to them alone.
  auto partition = [&](std::string_view members) {
    return fmt::format(R"({{"partitions":[{{"id":"ovx","regionRegex":"^x$","outputs":{}{}}}]}})", out, members);
  };
  // One level more than the 512 that SkipsUnknownMembersAndAcceptsTrailingSpace reads without
  // error.
  std::string deep_open, deep_close;
  for (int i = 0; i < 513; ++i) deep_open += '[', deep_close += ']';
  // Groups nested `n` deep around "x".
  auto nested = [](int n) { return std::string(static_cast<size_t>(n), '(') + "x" + std::string(static_cast<size_t>(n), ')'); };
  // The pattern goes into the JSON text unescaped, so it must hold no quotes or backslashes. The
  // partition has no id or outputs: if the pattern were accepted, the process would stop rather
  // than return an error.
  auto with_regex = [](std::string_view regex) { return fmt::format(R"({{"partitions":[{{"regionRegex":"{}"}}]}})", regex); };
  struct Case {
    std::string name, doc, want;
  };
  // The fips_as_text case has "supportsFIPS" twice, first as true from the helper and then as
  // text, so a repeated member is type-checked again. The fixed wants name the kind of token the
  // reader needed at that point.
  const Case cases[] = {
      {"top_level_array", "[]", "expected StartObject"},
      {"empty", "", "expected StartObject"},
      {"partitions_object", R"({"partitions":{}})", "expected start array"},
      {"partition_string", R"({"partitions":["ovx"]})", "expected start object"},
      {"regions_null", partition(R"(,"regions":null)"), "expected start object"},
      {"outputs_null", R"({"partitions":[{"outputs":null}]})", "expected start object"},
      {"fips_as_text", fmt::format(R"({{"partitions":[{{"outputs":{}}}]}})", outputs("ovx", "s", R"(,"supportsFIPS":"true")")),
       "expected ValueBool or ValueNull"},
      {"id_number", R"({"partitions":[{"id":7}]})", "expected ValueString or ValueNull"},
      {"bad_regex", R"({"partitions":[{"regionRegex":"("}]})", "invalid regex"},
      // The compiler stops at the 51st level, before it would recurse any deeper.
      {"regex_nested_20000", with_regex(nested(20000)), "invalid regex"},
      {"regex_nested_51", with_regex(nested(51)), "invalid regex"},
      // Each counted repetition copies its operand: 100^4 steps, far over 10 MiB compiled.
      {"regex_over_size_limit", with_regex("((((a{100}){100}){100}){100})"), "invalid regex"},
      {"regex_flat_over_size_limit", with_regex(std::string(200000, 'a')), "invalid regex"},
      {"second_document", partition("") + "{}", "found more JSON tokens after completing parsing"},
      {"no_partitions", R"({"version":"1.1"})", "did not find partitions array"},
      {"too_deep", R"({"x":)" + deep_open + deep_close + partition("").substr(1), "exceeded max recursion depth while skipping value"},
      {"key_expected", R"({"partitions":[{"id":"a" "x"}]})", ""},  // the token reader's own error
      {"value_cut_off", R"({"other":)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_partitions_document(c.doc);
    ASSERT_FALSE(r);
    // An empty want asks only that reading fails, which leaves the token reader free to word its
    // own errors.
    if (!c.want.empty()) {
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
  // At the limits the patterns still compile, and the partition is kept (without outputs it then
  // stops the process, so only the reading of the pattern is checked here).
  auto within = [&](std::string_view regex) {
    // The id and outputs are complete here, so an accepted pattern leads to a value and not to the
    // stop for an incomplete partition.
    return parse_partitions_document(fmt::format(R"({{"partitions":[{{"id":"ovx","regionRegex":"{}","outputs":{}}}]}})", regex, out));
  };
  // The counterpart of regex_nested_51 above: level 50 is the last one accepted.
  EXPECT_TRUE(within(nested(50)));
  // Four backslashes in the source are two in the JSON text and one in the pattern.
  EXPECT_TRUE(within("^(us|eu|ap)\\\\-\\\\w+\\\\-\\\\d+$"));
  // This unrolls to 100 x 100 = 10,000 letters and fits, while the 200,000 plain letters above do
  // not.
  EXPECT_TRUE(within("(a{100}){100}"));

  // The bad key follows a complete "partitions" array, so having already read the array does not
  // save the document.
  auto key = parse_partitions_document(R"({"partitions":[],1})");
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().to_string().size() > 0);
}

// Region names of every partition and near misses, for the patterns of the embedded documents.
const std::vector<std::string> known_regions = {
    "us-east-1", "eu-west-3", "ap-southeast-7", "il-central-1", "mx-central-1", "ovx-global", "cn-north-1",
    "cn-northwest-1", "cn-south-9", "mrvn-de-east-1", "ziza-de-east-1", "vorn-de-east-1", "mrvn-fr-east-1",
    "us-iso-east-1", "us-iso-east-9", "us-isob-west-1", "eu-isoe-west-1", "us-isof-south-1", "us-gov-west-1",
    "us-gov-east-2", "US-EAST-1", "us-east-1a", "us-east-", "us--1", "xus-east-1", "us-east-1\n", "us_x-y-1",
    "us-east_west-1", "zz-east-1", "localhost", "", "us-east-\xc3\xa9", "us-\xff-1", "eu-isoe-w-0",
};

// The patterns of the four clients' embedded tables match every region exactly as the standard
// library's ECMAScript search does.
TEST(RegionPattern, TheEmbeddedPatternsMatchAsTheStandardSearch) {
  const std::string documents[] = {ovx_sdk_quarn::endpoint_lib::embedded_partitions_document(),
                                   ovx_sdk_pellan::endpoint_lib::embedded_partitions_document(),
                                   ovx_sdk_pellanoidc::endpoint_lib::embedded_partitions_document(),
                                   ovx_sdk_lodare::endpoint_lib::embedded_partitions_document()};
  size_t matched = 0;
  for (const std::string& doc : documents) {
    const PartitionResolver table = parse(doc);
    // A fixed count keeps the comparison below honest: a table that came out empty would run the
    // inner loops zero times and pass.
    ASSERT_EQ(table.partitions().size(), 8u);
    for (const PartitionMetadata& p : table.partitions()) {
      // The standard expression is built once for each partition and then used for every region,
      // since constructing it costs far more than searching such short names.
      const std::regex oracle(p.region_regex_text, std::regex::ECMAScript);
      for (const std::string& region : known_regions) {
        SCOPED_TRACE(p.region_regex_text + " / " + region);
        const bool want = std::regex_search(region, oracle);
        // Both sides search anywhere in the text, so it is the anchors in the pattern that must
        // reject names such as "xus-east-1" or "us-east-1a".
        EXPECT_EQ(p.region_regex.search(region), want);
        // A bool adds 0 or 1, so this counts the pairs that match.
        matched += want;
      }
    }
  }
  EXPECT_GT(matched, 40u);  // the regions above do reach the patterns
  RuleDiagnostics d;
  const PartitionResolver quarn = parse(ovx_sdk_quarn::endpoint_lib::embedded_partitions_document());
  // These lookups go through the whole table and check which partition is chosen, where the loop
  // above checks each pattern by itself.
  EXPECT_EQ(quarn.lookup("us-iso-east-9", d)->name, "ovx-iso");
  EXPECT_EQ(quarn.lookup("us-gov-east-2", d)->name, "ovx-us-gov");
  EXPECT_EQ(quarn.lookup("cn-south-9", d)->name, "ovx-cn");
}

// The rest of the language, against the standard search on short texts.
TEST(RegionPattern, TheLanguageMatchesAsTheStandardSearch) {
  // Some entries test rules that are easy to get wrong: "[]" matches nothing and "[^]" any
  // character, "[\b]" is a backspace and not a word boundary, and a lone "]" or the brace in "a}"
  // is a plain character. "(?:a{5000}){0}b" must compile under the limit of 1000, because an
  // operand repeated zero times adds no steps.
  const std::vector<std::string> patterns = {
      "x", "^x$", "a|b|", "^(ab|a)(c|bcd)$", "(?:ab)+$", "^a{2}$", "^a{2,}$", "^a{1,3}$", "^(a|b){0,2}c", "^a*?b", "a+?", "^a??b$",
      "[a-c.]", "^[^a-c]+$", "[\\-\\]x]", "[\\w-]", "[-a]", "[a-]", "^[\\d\\s]+$", "\\W", "\\D", "\\S", ".", "^.$", "\\bab\\b",
      "\\Bb", "\\x41", "\\u0062", "\\t", "\\.", "\\\\", "a}", "]", "[]", "[^]", "^(()|a)*$", "^(a*)*$", "^(a|ab)*c$", "(^a|b$)",
      "[\\b]", "^$", "\\0", "(?:a{5000}){0}b",
  };
  // The NUL text is built from a count because the literal "\0" would convert to an empty string.
  // It is there for the pattern "\0", as "\b" is for "[\b]".
  const std::vector<std::string> texts = {"", "a", "b", "x", "ab", "abc", "abcd", "aab", "aaa", "aaaa", "c", "bc", "A", "a-b",
                                          "]", "a}", "1 2", "a b", "ab ab", "\n", "\t", ".", "\\", "\b", "_", "x\ny",
                                          std::string(1, '\0'), "ababab", "abababc", "\xc3\xa9", "-"};
  for (const std::string& pattern : patterns) {
    // The second argument is the largest number of steps the compiled program may have.
    auto compiled = RegionPattern::compile(pattern, 1000);
    ASSERT_TRUE(compiled) << pattern;
    // The size check before the tree is built counts the program exactly.
    EXPECT_TRUE(RegionPattern::compile(pattern, compiled->size())) << pattern;
    // Together with the line above this pins the count from both sides: a program of 12 steps must
    // be accepted with a limit of 12 and refused with 11. An estimate that is too high fails the
    // first check, one that is too low the second.
    EXPECT_FALSE(RegionPattern::compile(pattern, compiled->size() - 1)) << pattern;
    const std::regex oracle(pattern, std::regex::ECMAScript);
    for (const std::string& text : texts) {
      SCOPED_TRACE(pattern + " / " + text);
      EXPECT_EQ(compiled->search(text), std::regex_search(text, oracle));
    }
  }
  // What no linear search can honour, and what is no pattern, does not compile.
  for (std::string_view refused : {"(", ")", "a)", "[a", "(a)\\1", "(?=a)", "(?!a)", "(?<n>a)", "a**", "*a", "^*", "\\b+",
                                   "a{", "a{2", "{3}", "a{3,1}", "[z-a]", "[\\d-z]", "\\", "\\q", "\\x4", "\\u0100",
                                   "[[:alpha:]]", "\\01", "\\cJ"}) {
    EXPECT_FALSE(RegionPattern::compile(refused, 1000)) << refused;
  }
  // The limit applies to the unrolled program and not to the length of the pattern: "a{1001}" is
  // only seven characters long but needs a step for each repetition.
  EXPECT_FALSE(RegionPattern::compile("a{1001}", 1000));
  EXPECT_TRUE(RegionPattern::compile("a{999}", 1000));
  EXPECT_TRUE(RegionPattern::compile("(){1000000000}", 1000));  // an empty operand repeats to nothing
}

// Neither stack nor time grows with anything but the region: a starred class over 200,000 bytes, a
// pattern that backtracks exponentially elsewhere, and a long text that misses at its end.
TEST(RegionPattern, LongTextsMatchInLinearTimeAndConstantStack) {
  // Nine bytes are added at a time, so the text ends at 200,007 bytes with a whole piece.
  std::string dotted;
  while (dotted.size() < 200000) dotted += "abcdefgh.";
  auto starred = RegionPattern::compile("^[a-z.]*$", 100);
  ASSERT_TRUE(starred);
  EXPECT_TRUE(starred->search(dotted));
  // The hyphen is outside the class and comes last, so the miss is known only after the whole text
  // has been read.
  EXPECT_FALSE(starred->search(dotted + "-"));
  // A run of letters can be split into "a" and "aa" in a number of ways that grows exponentially
  // with its length. The final "b" below makes every split fail, and a backtracking search would
  // try them all.
  auto nested = RegionPattern::compile("^(a|aa)*(a*)*$", 100);
  ASSERT_TRUE(nested);
  EXPECT_TRUE(nested->search(std::string(100000, 'a')));
  EXPECT_FALSE(nested->search(std::string(100000, 'a') + "b"));
  // Without an anchor a match may begin at any byte, and no "z" ever comes. Restarting at each of
  // the 200,000 positions would read about 20 billion bytes, so one pass has to follow all starts
  // together.
  auto grouped = RegionPattern::compile("((a.)|(b.))*z", 100);
  ASSERT_TRUE(grouped);
  EXPECT_FALSE(grouped->search(std::string(200000, 'a')));
}

// The peak resident size of this process, in KiB, since it started or was last reset.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  // "VmHWM:" is six characters long, so the number is read from position 6; std::stol skips the
  // blanks before it and stops at the unit after it.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A replacement file's pattern far beyond the size limit is refused with memory for little more
// than its text: 50 MB of literals, and a smaller group whose steps only its end can tell. Each
// parse runs in a child whose peak is reset first; a watcher ends the child as soon as the peak
// passes the bound, so a regression fails quickly instead of taking gigabytes.
TEST(PartitionDocumentDeathTest, AHugePatternIsRefusedInLittleMemory) {
  struct Case {
    std::string name, pattern;
  };
  // The sizes are 50 MiB and 2 MiB of letters. The group's closing parenthesis is the last byte,
  // so its text is read in full before its size is known.
  const Case cases[] = {
      {"literals", std::string(size_t{50} << 20, 'a')},
      {"in_a_group", "(?:" + std::string(size_t{2} << 20, 'a') + ")"},
  };
  // The readings are in KiB, so dividing by 1024 gives MiB, rounded down.
  auto grown_mib = [](long start) { return (peak_rss_kib() - start) / 1024; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bound is a fixed 16 MiB plus three times the pattern: 16 + 3 x 50 = 166 MiB for the
    // literals and 16 + 3 x 2 = 22 MiB for the group.
    const long allowed_growth_mib = 16 + 3 * static_cast<long>(c.pattern.size() >> 20);
    // The document is built before the child takes its starting value, so its own memory is not
    // counted as growth.
    const std::string doc = R"({"partitions":[{"id":"ovx","regionRegex":")" + c.pattern + R"(","outputs":)" + outputs("ovx", "s") + "}]}";
    // Writing "5" to clear_refs sets the kernel's peak back to the current size. The stream is a
    // temporary and closes at the end of its statement, so the reset is done before start is read.
    // The child exits with 0 only if the pattern was refused within the bound, and its output must
    // also say "invalid regex", so a refusal for another reason fails.
    EXPECT_EXIT(
        {
          std::ofstream("/proc/self/clear_refs") << "5";
          const long start = peak_rss_kib();
          std::thread([&] {
            // The thread looks every 5 ms and uses the child's locals by reference. It can be
            // detached because the child leaves through _Exit and never returns from the block
            // that holds them.
            for (;; std::this_thread::sleep_for(std::chrono::milliseconds(5)))
              if (grown_mib(start) > allowed_growth_mib) {
                std::fprintf(stderr, "peak grew past %ld MiB while parsing\n", allowed_growth_mib);
                // _Exit ends the process from this thread at once, without destructors and without
                // waiting for the parse that is still running.
                std::_Exit(1);
              }
          }).detach();
          auto parsed = parse_partitions_document(doc);
          std::fprintf(stderr, "%s; peak grew %ld MiB\n",
                       parsed ? "accepted" : ovx_fernix_types::diagnostic_text(parsed.error()).c_str(), grown_mib(start));
          std::_Exit(!parsed && grown_mib(start) <= allowed_growth_mib ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "invalid regex");
  }
}

TEST(PartitionDocument, SkipsUnknownMembersAndAcceptsTrailingSpace) {
  std::string deep_open, deep_close;
  for (int i = 0; i < 512; ++i) deep_open += '[', deep_close += ']';
  // "version" is a number here and text in two_partitions(), and both are read, so its type does
  // not matter. Spaces and a newline may follow the document, while a second "{}" is an error in
  // ReaderErrorsNameWhatWasWrong.
  const std::string doc = fmt::format(
      R"({{"x":{}{},"partitions":[],"partitions":[{{"junk":{{"a":[1,{{"b":null}}]}},"id":"ovx","regionRegex":"^x$","outputs":{}}}],"version":7}}  )"
      "\n",
      deep_open, deep_close, outputs("ovx", "ovx.test", R"(,"more":[true])"));
  const PartitionResolver table = parse(doc);
  // The test must end here on a wrong count, since the lines below index the first partition.
  ASSERT_EQ(table.partitions().size(), 1u);  // the later "partitions" replaced the empty one
  EXPECT_EQ(table.partitions()[0].outputs.dns_suffix, "ovx.test");
  EXPECT_TRUE(table.partitions()[0].regions.empty());
}

// These documents are well formed and each member has an accepted type. What is missing shows only
// once the partition is complete, and then the process stops instead of an error being returned. A
// null id counts as missing.
TEST(PartitionDocumentDeathTest, AnIncompletePartitionStopsTheProcess) {
  struct Case {
    std::string name, partition, want;
  };
  const std::string full = outputs("ovx", "s");
  const Case cases[] = {
      {"null_id", fmt::format(R"({{"id":null,"regionRegex":"x","outputs":{}}})", full), "id must be defined"},
      {"no_regex", fmt::format(R"({{"id":"a","outputs":{}}})", full), "region regex must be defined"},
      {"no_outputs", R"({"id":"a","regionRegex":"x"})", "outputs must be defined"},
      {"no_dual_stack_suffix",
       R"({"id":"a","regionRegex":"x","outputs":{"name":"a","dnsSuffix":"s","supportsFIPS":true,"supportsDualStack":true,"implicitGlobalRegion":"r"}})",
       "missing fields on outputs: \"missing dual_stackDnsSuffix\""},
      {"no_fips_flag",
       R"({"id":"a","regionRegex":"x","outputs":{"name":"a","dnsSuffix":"s","dualStackDnsSuffix":"d","supportsDualStack":true,"implicitGlobalRegion":"r"}})",
       "missing fields on outputs: \"missing supports fips\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string doc = R"({"partitions":[)" + c.partition + "]}";
    // The parse runs in a child process, so the stop does not end the test program. The want text
    // is a regular expression searched for in the child's standard error.
    EXPECT_DEATH((void)parse_partitions_document(doc), c.want);
  }
}

// With dots allowed the label is split and each piece must pass by itself: "a..b" has an empty
// middle piece and "a." an empty last one, so both fail on length. Without dots allowed, "." is
// just a character that is not permitted.
TEST(HostLabel, LengthsLeadingHyphenCharactersAndDots) {
  const std::string l63(63, 'a'), l64(64, 'a');
  struct Case {
    std::string name, label;
    bool dots, want;
    std::optional<std::string> recorded;
  };
  // A failed check does not always leave an error: wrong length and a leading hyphen are recorded,
  // but a forbidden character, as in "us_east", only gives false.
  const Case cases[] = {
      {"plain", "us-east-1", false, true, {}},
      {"upper_case", "US-East-1", false, true, {}},
      {"63_bytes", l63, false, true, {}},
      {"64_bytes", l64, false, false, "host was too short or too long"},
      {"empty", "", true, false, "host was too short or too long"},
      {"leading_hyphen", "-east", false, false, "cannot start with `-`"},
      {"underscore", "us_east", false, false, {}},
      {"non_ascii", "r\xc3\xa9gion", false, false, {}},
      {"dot_without_dots", "a.b", false, false, {}},
      {"dots", "a.b-c.d", true, true, {}},
      {"double_dot", "a..b", true, false, "host was too short or too long"},
      {"trailing_dot", "a.", true, false, "host was too short or too long"},
      {"hyphen_piece", "a.-b", true, false, "cannot start with `-`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuleDiagnostics d;
    EXPECT_EQ(check_host_label(c.label, c.dots, d), c.want);
    EXPECT_EQ(d.error(), c.recorded);
  }
}

// A package's table reads the replacement file once; later changes of the file or the variable
// are not seen.
class PartitionTableTest : public ::testing::Test {
 protected:
  // A death test's child runs the test again from its start: it takes the directory its parent
  // made, which only the parent removes.
  static constexpr const char* directory_variable = "OVX_PARTITION_TEST_DIRECTORY";
  void SetUp() override {
    // The variable is set only while a parent's test is running, so finding it means this process
    // is a death test's child. It must return before making a directory, which nobody would
    // remove.
    if (const char* inherited = std::getenv(directory_variable)) {
      dir = inherited;
      return;
    }
    // mkdtemp replaces the six X's in this buffer, so the string must be writable and holds the
    // real path afterwards.
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "partitions-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    ::setenv(directory_variable, pattern.c_str(), 1);
  }
  // The directory variable has to go too, or the next test's SetUp would take this removed
  // directory for an inherited one.
  void TearDown() override {
    ::unsetenv("FERNIX_CLIENT_SDK_CUSTOM_PARTITION");
    ::unsetenv(directory_variable);
    std::error_code ignored;
    // With an error code argument nothing is thrown if removal fails. Symbolic links are removed
    // and not followed, so the link to /dev/zero made below goes and its target stays.
    std::filesystem::remove_all(dir, ignored);
  }
  // The stream is a temporary that closes at the end of its statement, so the file is complete
  // before its path is returned. An existing file of that name is replaced, which
  // TheReplacementFileIsReadOnce relies on. Binary mode keeps the bytes as given.
  std::string write(std::string_view name, std::string_view text) {
    auto path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::filesystem::path dir;
};

// The suffix "embedded.test" occurs in no other table of these tests, so it shows that the default
// document was used.
std::string embedded() { return fmt::format(R"({{"partitions":[{{"id":"ovx","regionRegex":"^x$","outputs":{}}}]}})", outputs("ovx", "embedded.test")); }

TEST_F(PartitionTableTest, TheReplacementFileIsReadOnce) {
  // The replacement has no partitions and the embedded document has one, so an empty table proves
  // that the file was read.
  const std::string path = write("custom.json", R"({"partitions":[]})");
  ::setenv("FERNIX_CLIENT_SDK_CUSTOM_PARTITION", path.c_str(), 1);
  auto sink = std::make_shared<ovx::base::log::CaptureSink>();
  // The sink has to be in place before the first get(), because the loading message is logged
  // while the table is being built.
  ovx::base::log::ScopedSink scoped(sink);
  PartitionTable table("fake_client::endpoint_lib", &embedded);
  EXPECT_TRUE(table.get().partitions().empty());
  EXPECT_TRUE(sink->contains(ovx::base::log::Level::debug, "fake_client::endpoint_lib", "loading custom partitions located at " + path));
  // Both sources change now: the file holds a partition and the variable is gone. A table that
  // read either again would no longer be empty.
  write("custom.json", embedded());
  ::unsetenv("FERNIX_CLIENT_SDK_CUSTOM_PARTITION");
  EXPECT_TRUE(table.get().partitions().empty());

  // What was loaded belongs to the table object and not to the process: this second table finds
  // the variable unset and takes the embedded document.
  PartitionTable defaults("fake_client::endpoint_lib", &embedded);
  EXPECT_EQ(defaults.get().partitions().at(0).outputs.dns_suffix, "embedded.test");
  EXPECT_TRUE(sink->contains(ovx::base::log::Level::debug, "fake_client::endpoint_lib", "loading default partitions"));
}

// The stop shows its message on standard error and in the log, then ends the process non-zero.
std::shared_ptr<ovx::base::log::CaptureSink> g_death_sink;
// The fatal hook is a plain function pointer and cannot capture anything, so the sink reaches it
// through the global above. The log lines are printed before the "stopped:" line, and the expected
// text in the test below depends on that order.
void show_log_and_exit(std::string_view message) {
  for (const auto& r : g_death_sink->records())
    if (r.level == ovx::base::log::Level::error) std::fprintf(stderr, "log[%s]: %s\n", r.target.c_str(), r.message.c_str());
  // A string_view need not end in a NUL, so its length is passed along with the pointer.
  std::fprintf(stderr, "stopped: %.*s\n", static_cast<int>(message.size()), message.data());
  // The status 3 is the one the test waits for, so a child that ends in some other way, by a
  // signal or with another status, is not mistaken for this stop.
  std::_Exit(3);
}

TEST_F(PartitionTableTest, ABadReplacementFileStopsTheProcessVisibly) {
  // In this style each child starts the program anew and runs the test from the top, including
  // SetUp and the file setup below, in the directory it inherits.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string name, path, want;
  };
  const std::string endless = (dir / "endless-partitions.json").string();
  // A child repeats these lines in its parent's directory, where the link already exists, and
  // create_symlink would throw. Removing a name that is absent does nothing, so the first run is
  // fine too.
  std::filesystem::remove(endless);
  // /dev/zero never ends, so the limit must hold for the bytes actually read; 16777216 is 16 x
  // 1024 x 1024.
  std::filesystem::create_symlink("/dev/zero", endless);
  // The want texts are used as regular expressions, hence the escaped braces. On Linux the codes
  // are 2 for no such file, 21 for a directory and 27 for a file that is too large. In not_utf8
  // the byte e9 begins a sequence that the quote after it breaks off.
  const Case cases[] = {
      {"missing_file", (dir / "absent.json").string(),
       "should be able to read a custom partition JSON: Os \\{ code: 2"},
      {"directory", dir.string(), "should be able to read a custom partition JSON: Os \\{ code: 21, message: \"Is a directory\""},
      {"endless", endless,
       "should be able to read a custom partition JSON: Os \\{ code: 27, message: \"file is larger than 16777216 bytes\""},
      {"not_utf8", write("latin1.json", "{\"partitions\":[],\"x\":\"\xe9\"}"),
       "should be able to read a custom partition JSON: Custom \\{ kind: InvalidData"},
      {"bad_json", write("bad.json", "{\"partitions\":{}}"), "valid JSON: .*expected start array"},
      {"incomplete", write("incomplete.json", R"({"partitions":[{"id":"a","regionRegex":"x"}]})"), "outputs must be defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The variable, sink and hook are set inside the child, so nothing carries over to the parent
    // or the next case. The sink and the hook must be in place before get(), which is where the
    // process stops. The pattern asks for the message twice, first as a log record with the
    // package's target and then from the hook, with any text between them.
    EXPECT_EXIT(
        {
          ::setenv("FERNIX_CLIENT_SDK_CUSTOM_PARTITION", c.path.c_str(), 1);
          g_death_sink = std::make_shared<ovx::base::log::CaptureSink>();
          ovx::base::log::ScopedSink scoped(g_death_sink);
          ovx::base::set_fatal_hook(&show_log_and_exit);
          PartitionTable table("fake_client::endpoint_lib", &embedded);
          (void)table.get();
        },
        ::testing::ExitedWithCode(3), "log\\[fake_client::endpoint_lib\\]: " + c.want + "(.|\n)*stopped: " + c.want);
  }
}

}  // namespace
