/*
 * Pins the text that diagnostic output produces, character by character. Types describe themselves
 * to a writer through records, tuples, lists and sets, and the writer passes the pieces to a sink
 * in either a compact or an indented form. Leaf cases fix the escaping of strings and bytes and
 * the layout of durations and floats. A sink that starts refusing text shows that a failure
 * reaches the caller and that nothing is written after it. The last test joins an error with its
 * chain of sources.
 */
#include "sdk/ovx_fernix_types/diagnostic.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_fernix_types {
namespace {

using namespace std::chrono_literals;

// The optional duration gives both shapes from one field: None when empty and Some(...) around the
// value otherwise.
struct Inner {
  int a;
  std::optional<std::chrono::nanoseconds> timeout;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("Inner").field("a", a).field("timeout", timeout).finish(); }
};

// Nests a record and a list inside a record, which tests separators in the compact form and deeper
// indentation in the other.
struct Outer {
  std::string name;
  Inner inner;
  std::vector<int> list;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("Outer").field("name", name).field("inner", inner).field("list", list).finish();
  }
};

// A record without fields prints its bare name, with no braces in either form.
struct NoCache {
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("NoCache").finish(); }
};

struct Shared {
  NoCache inner;
  // The printed name is the string passed here, not the name of the C++ type.
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("SharedIdentityCache").value(inner).finish(); }
};

TEST(DiagnosticWriter, CompactForms) {
  EXPECT_EQ(diagnostic_text(NoCache{}), "NoCache");
  EXPECT_EQ(diagnostic_text(Shared{}), "SharedIdentityCache(NoCache)");
  EXPECT_EQ(diagnostic_text(Outer{"x", {1, std::nullopt}, {1, 2}}),
            "Outer { name: \"x\", inner: Inner { a: 1, timeout: None }, list: [1, 2] }");
  EXPECT_EQ(diagnostic_text(Inner{-3, 1500ms}), "Inner { a: -3, timeout: Some(1.5s) }");
  EXPECT_EQ(diagnostic_text(std::vector<int>{}), "[]");
  EXPECT_EQ(diagnostic_text(std::map<std::string, int>{{"k", 1}, {"l", 2}}), "{\"k\": 1, \"l\": 2}");
  EXPECT_EQ(diagnostic_text(std::pair{1, true}), "(1, true)");

  std::string out;
  StringSink sink(out);
  // Built by hand because the checks below call the writer's parts directly; false picks the
  // compact form. The sink appends to the same string, so that string has to be cleared between
  // checks.
  DiagnosticWriter w(sink, false);
  // A nameless tuple with one item keeps a trailing comma, which tells it apart from a value in
  // parentheses. With two items, as for the pair above, there is none.
  ASSERT_TRUE(w.tuple("").value(7).finish());
  EXPECT_EQ(out, "(7,)");
  out.clear();
  // finish_open ends the record with ".." to show that fields were left out, also when no field
  // was written at all.
  ASSERT_TRUE(w.record("Open").field("a", 1).finish_open());
  EXPECT_EQ(out, "Open { a: 1, .. }");
  out.clear();
  ASSERT_TRUE(w.record("Open").finish_open());
  EXPECT_EQ(out, "Open { .. }");
  out.clear();
  ASSERT_TRUE(w.set().entry(1).entry(2).finish());
  EXPECT_EQ(out, "{1, 2}");
}

// The indented form puts each item on its own line, four blanks deeper per level, with a comma
// after the last one as well. Some(...) opens a level too, while an empty list stays "[]" on the
// same line.
TEST(DiagnosticWriter, AlternateForm) {
  EXPECT_EQ(diagnostic_text(Inner{1, 0ns}, true), "Inner {\n    a: 1,\n    timeout: Some(\n        0ns,\n    ),\n}");
  EXPECT_EQ(diagnostic_text(Outer{"x", {1, std::nullopt}, {}}, true),
            "Outer {\n"
            "    name: \"x\",\n"
            "    inner: Inner {\n"
            "        a: 1,\n"
            "        timeout: None,\n"
            "    },\n"
            "    list: [],\n"
            "}");
  EXPECT_EQ(diagnostic_text(NoCache{}, true), "NoCache");
  EXPECT_EQ(diagnostic_text(std::vector<int>{1}, true), "[\n    1,\n]");
}

TEST(DiagnosticWriter, LeafTexts) {
  struct Case {
    std::string_view name;
    std::string got, want;
  };
  // The first text contains a zero byte, so its length of 10 is given; without it the view would
  // stop there. Ill-formed UTF-8 is replaced byte by byte: the cut-off e2 82 gives two marks and
  // the encoded surrogate ed a0 80 gives three. Durations use the largest unit with a nonzero
  // whole part, so 1000001us is 1.000001s and 1500ns is 1.5µs. A whole float keeps ".0" so that it
  // does not read as an integer.
  const Case cases[] = {
      {"escapes", diagnostic_text(std::string_view("a\"b\nc\\\t\r\0'", 10)), R"("a\"b\nc\\\t\r\0'")"},
      {"other controls", diagnostic_text(std::string_view("\x01\x7f")), R"("\u{1}\u{7f}")"},
      {"non-ASCII kept", diagnostic_text(std::string_view("é")), "\"é\""},
      {"four-byte sequence kept", diagnostic_text(std::string_view("\xf0\x9f\x98\x80")), "\"\xf0\x9f\x98\x80\""},
      {"ill-formed bytes replaced one by one", diagnostic_text(std::string_view("a\xe2\x82z\xed\xa0\x80")),
       R"("a\u{fffd}\u{fffd}z\u{fffd}\u{fffd}\u{fffd}")"},
      {"point in time", diagnostic_text(ovx::base::SystemTime::from_unix(-5, 7)), "SystemTime { tv_sec: -5, tv_nsec: 7 }"},
      {"zero duration", diagnostic_text(0ns), "0ns"},
      {"seconds", diagnostic_text(90s), "90s"},
      {"fraction", diagnostic_text(1500ms), "1.5s"},
      {"milliseconds", diagnostic_text(250ms), "250ms"},
      {"microsecond rest", diagnostic_text(1000001us), "1.000001s"},
      {"micro", diagnostic_text(1500ns), "1.5µs"},
      {"float whole", diagnostic_text(1.0), "1.0"},
      {"float fraction", diagnostic_text(0.1), "0.1"},
      {"float large", diagnostic_text(1e21), "1e21"},
      {"float small", diagnostic_text(1e-7), "1e-7"},
      {"float neg inf", diagnostic_text(-1.0 / 0.0), "-inf"},
      {"float nan", diagnostic_text(std::nan("")), "NaN"},
      {"negative int", diagnostic_text(int64_t{-5}), "-5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  std::string bytes;
  StringSink sink(bytes);
  DiagnosticWriter w(sink, false);
  const uint8_t raw[] = {'a', 0, '\n', 0xff, '"'};
  // Bytes are not decoded as UTF-8, so 0xff is written as a hex escape instead of being replaced
  // as it would be in a string.
  ASSERT_TRUE(write_byte_string(w, raw));
  EXPECT_EQ(bytes, R"(b"a\0\n\xff\"")");
}

// Refuses every append after the first `budget` ones.
class FailingSink final : public DiagnosticSink {
 public:
  explicit FailingSink(int budget) : m_budget(budget) {}
  bool append(std::string_view text) override {
    // The budget counts calls, not characters. It keeps falling below zero after the first
    // refusal, so later appends are refused as well.
    if (m_budget-- <= 0) return false;
    m_out += text;
    return true;
  }
  std::string m_out;

 private:
  int m_budget;
};

TEST(DiagnosticWriter, RefusedAppendStopsTheText) {
  // Each budget cuts the text at a different append. Unless the full text got through, the result
  // must report a failure and the sink must hold a prefix of the text. The number of appends the
  // writer makes is deliberately not fixed here.
  for (int budget = 0; budget < 12; ++budget) {
    SCOPED_TRACE(budget);
    FailingSink sink(budget);
    DiagnosticWriter w(sink, false);
    WriteResult r = write_value(w, Outer{"x", {1, std::nullopt}, {1, 2}});
    std::string full = diagnostic_text(Outer{"x", {1, std::nullopt}, {1, 2}});
    if (sink.m_out == full) {
      EXPECT_TRUE(r);
    } else {
      EXPECT_FALSE(r);
      EXPECT_TRUE(full.starts_with(sink.m_out));
    }
  }
}

struct Simple final : StdError {
  // In the initialisers the inner names mean the parameters, so each member is moved from its
  // argument. A null source ends the chain.
  Simple(std::string text, BoxError src) : text(std::move(text)), src(std::move(src)) {}
  std::string text;
  BoxError src;
  void display(std::string& out) const override { out += text; }
  const StdError* source() const override { return src.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.record("Simple").finish(); }
};

TEST(ErrorChain, JoinsSources) {
  Simple inner("timed out", nullptr);
  EXPECT_EQ(error_chain_text(inner), "timed out");
  // Adds the diagnostic form in parentheses after the display text.
  EXPECT_EQ(error_with_context(inner), "timed out (Simple)");
  // Each error owns its source, so the whole chain lives as long as outer. Each error displays its
  // own text alone, and the chain function adds the ": " between them.
  Simple outer("a", box_error(Simple("b", box_error(Simple("c", nullptr)))));
  EXPECT_EQ(error_chain_text(outer), "a: b: c");
}

}  // namespace
}  // namespace ovx_fernix_types
