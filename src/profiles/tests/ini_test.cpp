#include "src/profiles/ini.hpp"

#include <gtest/gtest.h>

namespace zarn::profiles {
namespace {

TEST(Ini, WritingGivesBackEveryLineNoChangeTouched) {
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
      "\n"
      "# about b\n"
      "[empty]\n"
      "[profile b]\n"
      "k=v=w";
  auto doc = IniDocument::parse_literal(text);
  ASSERT_TRUE(doc) << display_text(doc.error());
  const IniSection* a = doc->section("profile a");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a->get("  indented"), "\"quoted \\ value\"");
  EXPECT_EQ(a->get("indented"), nullptr);
  EXPECT_EQ(doc->write_literal().value(), text + "\n");

  // A value set to what it holds changes nothing; a changed or new key goes after the section's
  // last entry, before the comment that introduces the next section; a new section goes last.
  doc->section("default")->set("region", "eu-west-1");
  doc->section("profile a")->set("output", "text");
  doc->add_section("profile c").set("region", "r");
  doc->remove_sections("empty");
  EXPECT_EQ(doc->write_literal().value(),
            "top = 1\n"
            "# a comment\n"
            "[default]\r\n"
            "  ; another\n"
            "region = eu-west-1\n"
            "\n"
            "[ profile a ]\n"
            "  indented = \"quoted \\ value\"\n"
            "output=text\n"
            "\n"
            "# about b\n"
            "[profile b]\n"
            "k=v=w\n"
            "\n[profile c]\nregion=r\n");
}

// Lookups by name stay right while sections are removed and added around them.
TEST(Ini, LookupsFindTheFirstSectionAfterRemovalsAndAdditions) {
  IniDocument doc = IniDocument::parse_literal("[a]\nk=1\n[b]\nk=2\n[a]\nk=3\n[c]\nk=4\n").value();
  EXPECT_EQ(*doc.section("a")->get("k"), "1");
  doc.remove_sections("a");
  EXPECT_EQ(doc.section("a"), nullptr);
  EXPECT_EQ(*doc.section("c")->get("k"), "4");
  doc.add_section("a").set("k", "5");
  doc.add_section("a").set("k", "6");
  EXPECT_EQ(*doc.section("a")->get("k"), "5");
  EXPECT_EQ(&doc.section_or_add("b"), doc.section("b"));
  EXPECT_EQ(doc.write_literal().value(), "[b]\nk=2\n[c]\nk=4\n\n[a]\nk=5\n\n[a]\nk=6\n");
}

TEST(Ini, UnreadableTextGivesLineAndColumn) {
  struct Case {
    std::string text;
    ErrorKind kind;
    size_t line, column;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"[a]\nk=v\n[broken\n", ErrorKind::ini_unclosed_header, 3, 8, "3:8 expecting \"]\" but found end of line"},
           {"[a]\nlast", ErrorKind::ini_missing_separator, 2, 5, "2:5 expecting \"=\" or \":\" but found end of line"},
           {"[a]\n = v\n", ErrorKind::ini_missing_key, 2, 2, "2:2 missing key"}}) {
    auto doc = IniDocument::parse_literal(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().kind, c.kind) << c.text;
    EXPECT_EQ(doc.error().line, c.line) << c.text;
    EXPECT_EQ(doc.error().column, c.column) << c.text;
    EXPECT_EQ(display_text(doc.error()), c.error);
  }
}

TEST(Ini, SetMovesTheKeyToTheEndAndRemovesEveryValue) {
  IniDocument doc = IniDocument::parse_literal("[s]\na=1\nb=2\na=3\n").value();
  doc.section("s")->set("a", "4");
  EXPECT_EQ(doc.write_literal().value(), "[s]\nb=2\na=4\n");
}

TEST(Ini, WritersRefuseWhatWouldReadBackAsAnotherDocument) {
  // The refusal names what is wrong, and what it is wrong in: none, it is written.
  using enum ErrorKind;
  using Refusal = std::optional<ErrorKind>;
  struct Case {
    std::string section, key, value;
    Refusal literal, escaped;
    std::string subject;
  };
  for (const Case& c : std::vector<Case>{{"a]b", "k", "v", section_name_bracket, section_name_bracket, "a]b"},
                                         {"a\nb", "k", "v", section_name_line_break, {}, ""},
                                         {"s", "k", "v\r\n[x]", value_line_break, {}, "k"},
                                         {"s", "k", std::string("v\0", 2), value_line_break, {}, "k"},
                                         {"s", "k=x", "v", unwritable_key, unwritable_key, "k=x"},
                                         {"s", "[k", "v", unwritable_key, unwritable_key, "[k"},
                                         {"s", "k", "a \"q\" \\ ; # = :", {}, {}, ""}}) {
    IniDocument doc;
    doc.add_section(c.section).set(c.key, c.value);
    auto refusal = [](const std::expected<std::string, Error>& written) {
      return written ? Refusal() : Refusal(written.error().kind);
    };
    auto literal = doc.write_literal();
    auto escaped = doc.write_escaped();
    EXPECT_EQ(refusal(literal), c.literal) << c.section << "/" << c.key;
    EXPECT_EQ(refusal(escaped), c.escaped) << c.section << "/" << c.key;
    if (!literal) {
      EXPECT_EQ(literal.error().subject, c.subject) << c.section << "/" << c.key;
    }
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
  ASSERT_TRUE(back) << display_text(back.error());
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
