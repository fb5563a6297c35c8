#include "src/profiles/ini.hpp"

#include <gtest/gtest.h>

namespace zarn::profiles {
namespace {

TEST(Ini, LiteralReadingAndWritingDropCommentsAndKeepOrder) {
  const std::string text =
      "top = 1\n"
      "# a comment\n"
      "[default]\r\n"
      "  ; another\n"
      "region = eu-west-1\n"
      "\n"
      "[ profile a ]\n"
      "output: json\n"
      "  indented = \"quoted \\ value\"\n"
      "[empty]\n"
      "[profile b]\n"
      "k=v=w\n";
  auto doc = IniDocument::parse_literal(text);
  ASSERT_TRUE(doc) << doc.error();
  const IniSection* a = doc->section("profile a");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a->get("  indented"), "\"quoted \\ value\"");
  EXPECT_EQ(a->get("indented"), nullptr);
  EXPECT_EQ(doc->write_literal().value(),
            "top=1\n"
            "\n[default]\nregion=eu-west-1\n"
            "\n[profile a]\noutput=json\n  indented=\"quoted \\ value\"\n"
            "[empty]\n"
            "\n[profile b]\nk=v=w\n");
}

TEST(Ini, UnreadableTextGivesLineAndColumn) {
  struct Case {
    std::string text, error;
  };
  for (const Case& c : std::vector<Case>{{"[a]\nk=v\n[broken\n", "3:8 expecting \"]\" but found end of line"},
                                         {"[a]\nlast", "2:5 expecting \"=\" or \":\" but found end of line"},
                                         {"[a]\n = v\n", "2:2 missing key"}}) {
    auto doc = IniDocument::parse_literal(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error(), c.error);
  }
}

TEST(Ini, SetMovesTheKeyToTheEndAndRemovesEveryValue) {
  IniDocument doc = IniDocument::parse_literal("[s]\na=1\nb=2\na=3\n").value();
  doc.section("s")->set("a", "4");
  EXPECT_EQ(doc.write_literal().value(), "[s]\nb=2\na=4\n");
}

TEST(Ini, WritersRefuseWhatWouldReadBackAsAnotherDocument) {
  struct Case {
    std::string section, key, value;
    bool literal_ok, escaped_ok;
  };
  for (const Case& c : std::vector<Case>{{"a]b", "k", "v", false, false},
                                         {"a\nb", "k", "v", false, true},
                                         {"s", "k", "v\r\n[x]", false, true},
                                         {"s", "k", std::string("v\0", 2), false, true},
                                         {"s", "k=x", "v", false, false},
                                         {"s", "[k", "v", false, false},
                                         {"s", "k", "a \"q\" \\ ; # = :", true, true}}) {
    IniDocument doc;
    doc.add_section(c.section).set(c.key, c.value);
    EXPECT_EQ(doc.write_literal().has_value(), c.literal_ok) << c.section << "/" << c.key;
    EXPECT_EQ(doc.write_escaped().has_value(), c.escaped_ok) << c.section << "/" << c.key;
  }
}

TEST(Ini, EscapedWritingRoundTripsThroughStandardReading) {
  IniDocument doc;
  IniSection& s = doc.add_section("keldrane-deriz-oreviro");
  using namespace std::string_literals;
  const std::string tricky = "C:\\bin\t\x01\x7f\n\r\0\a\b\v\f end \"q\" ; é"s;
  s.set("path", tricky);
  std::string text = doc.write_escaped().value();
  EXPECT_EQ(text, "[keldrane-deriz-oreviro]\npath=C:\\\\bin\\t\\x0001\\x007f\\n\\r\\0\\a\\b\\v\\f end \"q\" ; é\n");
  auto back = IniDocument::parse_escaped(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back->section("keldrane-deriz-oreviro")->get("path"), tricky);
}

TEST(Ini, StandardReadingUnquotesAndDropsTheKeysIndent) {
  auto doc = IniDocument::parse_escaped("[defaults]\n  ovx_profile_name = \"quoted\"\nother='x'\nodd=\"a'\n").value();
  const IniSection* s = doc.section("defaults");
  EXPECT_EQ(*s->get("ovx_profile_name"), "quoted");
  EXPECT_EQ(*s->get("other"), "x");
  EXPECT_EQ(*s->get("odd"), "\"a'");
}

}  // namespace
}  // namespace zarn::profiles
