// The catalogue reader and the generator's refusals. The generator runs on the real catalogues
// with one of them broken, as a change to a catalogue would break it.
#include "src/localization/detail/catalogue.hpp"
#include "testing/files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace zarn::localization::catalogue {
namespace {
using ovx::testing::read_text_file;

namespace fs = std::filesystem;

// Covers the accepted forms in one text: plain, quoted, joined over two lines and block, at the
// top level and inside a group. A member's key is its group's name, a full stop and its own name,
// and the group itself yields no entry.
TEST(ParseCatalogue, ReadsEveryTextForm) {
  const std::string content =
      "# a note\n"
      "plain: Show/Hide it's fine\n"
      "group:\n"
      "  # a note inside the group\n"
      "  quoted: \"%{a} - \\\"b\\\"\\n\\\\c\"   # a note after the text\n"
      "\n"
      "  joined: \"one \\\n"
      "      two\"\n"
      "  block: |-\n"
      "    first\n"
      "\n"
      "      indented\n"
      "    # kept, not a note\n"
      "\n"
      "last: end\r\n";
  auto entries = parse_catalogue(content);
  ASSERT_TRUE(entries) << display_text(entries.error());
  // Only key and text go into the pairs, so the comparison checks content and order together,
  // while the line number is checked by itself below.
  std::vector<std::pair<std::string, std::string>> got;
  for (const Entry& e : *entries) got.emplace_back(e.key, e.text);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"plain", "Show/Hide it's fine"},
                     {"group.quoted", "%{a} - \"b\"\n\\c"},
                     {"group.joined", "one two"},
                     {"group.block", "first\n\n  indented\n# kept, not a note"},
                     {"last", "end"},
                 }));
  EXPECT_EQ((*entries)[1].line, 5u);
}

// Each row holds a small text with one fault and checks both the error's kind, which code can
// branch on, and the start of its display text.
TEST(ParseCatalogue, RefusesWhatYamlReadsOtherwiseOrWeDoNotWrite) {
  using enum Error::Kind;
  struct Case {
    std::string name, content;
    Error::Kind kind;
    // Only a prefix, compared with `starts_with`. It opens with the number of the line blamed: for
    // a repeated key that is the second occurrence (3 for "g:\n  a: x\n  a: y\n"), for an empty
    // block the line of its key.
    std::string error;
  } cases[] = {
      {"tab indentation", "g:\n\tk: v\n", tab_indentation, "2: tab in the indentation"},
      {"no colon", "key value\n", expected_key, "1: expected a key"},
      {"no blank after the colon", "k:v\n", expected_blank, "1: expected a blank after \":\""},
      {"unclosed quote", "k: \"open\n", line_break_in_quote, "1: line break inside a quoted text"},
      {"unclosed at the end", "k: \"open \\\n", unclosed_quote, "1: text without closing quote"},
      {"text after the quote", "k: \"a\" b\n", text_after_quote, "1: text after the closing quote"},
      {"unknown escape", "k: \"a\\tb\"\n", unknown_escape, "1: unknown escape \\t"},
      {"placeholder first, unquoted", "k: %{a} b\n", reserved_first_character, "1: a text starting with % must be double-quoted"},
      {"mapping inside a plain text", "k: Version : %{v}\n", reserved_sequence, "1: a text holding \": \""},
      {"a boolean word", "k: Yes\n", reserved_word, "1: the text Yes must be double-quoted"},
      {"group without members", "g:\nk: v\n", group_without_members, "1: group g has no members"},
      {"nested group", "g:\n  h:\n    k: v\n", nested_group, "2: groups nest one level only"},
      {"uneven members", "g:\n  a: x\n   b: y\n", uneven_members, "3: member indented unlike"},
      {"indented outside a group", "  k: v\n", indented_outside_group, "1: indented key outside a group"},
      {"duplicate key", "g:\n  a: x\ng:\n  b: y\n", duplicate_key, "3: key g appears twice"},
      {"duplicate member", "g:\n  a: x\n  a: y\n", duplicate_key, "3: key g.a appears twice"},
      {"empty text", "k: \"\"\n", empty_text, "1: empty text for k"},
      {"uneven block", "k: |-\n    a\n  b\n", uneven_block, "3: block line indented less than its first line"},
      {"empty block", "k: |-\nl: v\n", empty_block, "1: empty block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = parse_catalogue(c.content);
    // The checks after this read the error, which exists only on a refusal, so an accepted text
    // ends the whole test here, later rows included.
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().kind, c.kind);
    EXPECT_TRUE(display_text(entries.error()).starts_with(c.error)) << display_text(entries.error());
  }
}

// Placeholders are compared as a set of names: `a` has x and y in another order and x twice, yet
// is not reported. `c` is, because {zz} is not {z}.
TEST(DifferencesFromEnglish, NamesMissingExtraAndPlaceholderChanges) {
  std::vector<Entry> english = {{"a", "A %{x} %{y}", 1}, {"b", "B", 2}, {"c", "C %{z}", 3}};
  std::vector<Entry> other = {{"a", "%{y} a %{x} %{x}", 1}, {"c", "c %{zz}", 2}, {"d", "d", 3}};
  // The numbers in the messages are the entries' third fields in `other`. A missing key has no
  // line there, so "lacks b" carries none. The order of the messages is part of the check.
  EXPECT_EQ(differences_from_english(english, other, "de.yml"),
            (std::vector<std::string>{"de.yml: lacks b", "de.yml: 2: c has placeholders {zz}, English {z}",
                                      "de.yml: 3: has d, which English lacks"}));
  EXPECT_TRUE(differences_from_english(english, english, "en.yml").empty());
}

// The stream is a temporary that closes at the end of the statement, so the content is flushed
// before the generator is started. Binary mode keeps the line ends as given.
void write(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// Changes the first occurrence only. When `from` is absent the text comes back unchanged and the
// failure names the wording sought, so a reworded catalogue shows up as an outdated case. EXPECT
// is used because ASSERT can't return from a function with a result.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(GenerateTranslationTable, RefusesACatalogueThatDiffersFromEnglish) {
  struct Case {
    std::string name;
    // Gets the unbroken German text each time, so the breaks don't add up from row to row.
    std::function<std::string(const std::string&)> break_german;  // the new de.yml
    std::string error;
  } cases[] = {
      {"missing key", [](const std::string& de) { return replaced(de, "  menu: OVX Keldrane Zadud Monitor beenden\n", ""); },
       "de.yml: lacks quit.menu"},
      {"extra key", [](const std::string& de) { return de + "extra: Zusatz\n"; }, "has extra, which English lacks"},
      {"placeholder renamed",
       [](const std::string& de) { return replaced(de, "Verbunden mit %{studio_name}", "Verbunden mit %{studio}"); },
       "connected.connected-to has placeholders {studio}, English {studio_name}"},
      {"placeholder dropped",
       [](const std::string& de) { return replaced(de, "\\n\\nFehler: %{error}\"", "\""); },
       "sign-out.failed-message has placeholders {profile_name}, English {error,profile_name}"},
      {"not a catalogue", [](const std::string& de) { return replaced(de, "help: Hilfe", "help Hilfe"); },
       "de.yml: 10: expected a key"},
  };
  // `mkdtemp` writes the chosen name over the X's in place, so `pattern` must be a writable string
  // and is turned into `dir` only after the call.
  std::string pattern = (fs::temp_directory_path() / "zarn-catalogues-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern, out = dir / "table.cpp", errors = dir / "errors.txt";
  fs::create_directory(dir / "yml");
  // The cases overwrite and delete de.yml, so they work on copies and leave the source catalogues
  // alone.
  for (const auto& file : fs::directory_iterator(ZARN_CATALOGUE_DIR)) {
    if (file.path().extension() == ".yml") fs::copy_file(file.path(), dir / "yml" / file.path().filename());
  }
  const std::string german = read_text_file(dir / "yml" / "de.yml");
  auto generate = [&] {
    // An output file exists before every run. Its absence after a refusal therefore shows that the
    // generator removed it, not merely that it wrote nothing.
    write(out, "stale");
    // The single quotes keep paths with blanks whole for the shell. "2>" empties the errors file
    // at each run, so it holds the messages of the latest run only.
    std::string command = std::string("'") + ZARN_TRANSLATION_GENERATOR + "' '" + (dir / "yml").string() + "' '" +
                          out.string() + "' 2> '" + errors.string() + "'";
    return std::system(command.c_str());
  };

  // The unbroken catalogues must pass first; otherwise a refusal below could come from the setup
  // and not from the break.
  ASSERT_EQ(generate(), 0) << read_text_file(errors);
  EXPECT_NE(read_text_file(out).find("{\"zh-TW.quit.button\", "), std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(dir / "yml" / "de.yml", c.break_german(german));
    int status = generate();
    // `std::system` returns a wait status, not the exit code. Asking for exactly 1 tells a refusal
    // from a crash by signal and from the shell's 127 for a program it can't find.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(read_text_file(errors).find(c.error), std::string::npos) << read_text_file(errors);
    EXPECT_FALSE(fs::exists(out)) << "a refused catalogue leaves no table behind";
  }
  // Needs no restoring of the last broken text, since the file goes altogether. The message is
  // compared whole: nothing else may be printed.
  fs::remove(dir / "yml" / "de.yml");
  EXPECT_NE(generate(), 0);
  EXPECT_EQ(read_text_file(errors), "de.yml: cannot be read\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zarn::localization::catalogue
