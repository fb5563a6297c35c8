// The regular expressions of a partitions document ("regionRegex"), compiled once and searched in
// region texts. Searching simulates all paths of the pattern at once, one byte at a time, so its
// time is (pattern size) x (text size) and its stack is constant whatever the text: a region comes
// from the environment or a profile, which set no length limit.
//
// The language is the ECMAScript subset the partition tables are written in, over bytes:
//   literals and identity escapes of punctuation (\- \. \\ ...), `.` (any byte but \n and \r),
//   \d \D \w \W \s \S, \n \r \t \f \v \0 \xHH \uHHHH (up to U+00FF), classes `[...]`
//   and `[^...]` with ranges and those escapes (\b there is a backspace), groups `(...)` and
//   `(?:...)`, alternation `|`, the quantifiers ? * + {n} {n,} {n,m} (each also lazy, which a
//   yes-or-no search does not tell apart), and the assertions ^ $ \b \B.
// Backreferences and lookaheads, which no linear search can honour, and everything else are
// refused at compile time, as are groups nested deeper than 50 levels and programs beyond the
// size limit given to `compile`.
//
// A compiled pattern is immutable; any number of threads may search it at once (each search keeps
// its own state).
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ovx_sdk_core::endpoint_lib {

class RegionPattern {
 public:
  // Groups nested deeper than this do not compile.
  static constexpr size_t nest_limit = 50;

  // The compiled pattern, or none when `pattern` is outside the language above or its program
  // would hold more than `max_instructions` steps (a counted repetition copies its operand).
  [[nodiscard]] static std::optional<RegionPattern> compile(std::string_view pattern, size_t max_instructions);

  // Whether the pattern matches anywhere in `text` (an unanchored search).
  [[nodiscard]] bool search(std::string_view text) const;

  // The steps of the compiled program.
  [[nodiscard]] size_t size() const { return m_program.size(); }

 private:
  enum class Op : uint8_t { byte_in_set, split, jump, at_start, at_end, word_boundary, not_word_boundary, match };
  struct Instruction {
    Op op;
    uint32_t a = 0;  // byte_in_set: the set; split, jump: the first target
    uint32_t b = 0;  // split: the second target
  };
  friend class PatternCompiler;

  RegionPattern(std::vector<Instruction> program, std::vector<std::bitset<256>> sets)
      : m_program(std::move(program)), m_sets(std::move(sets)) {}

  std::vector<Instruction> m_program;  // starts at 0; steps to the next instruction unless it jumps
  std::vector<std::bitset<256>> m_sets;
};

}  // namespace ovx_sdk_core::endpoint_lib
