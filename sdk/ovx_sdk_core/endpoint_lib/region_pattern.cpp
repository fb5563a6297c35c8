#include "sdk/ovx_sdk_core/endpoint_lib/region_pattern.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

namespace ovx_sdk_core::endpoint_lib {

namespace {

using ByteSet = std::bitset<256>;

constexpr uint32_t unbounded = std::numeric_limits<uint32_t>::max();
// Counts above this are no smaller in effect: the program limit refuses them anyway.
constexpr uint32_t count_cap = uint32_t{1} << 30;

bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter_or_digit(char c) { return is_word_byte(static_cast<unsigned char>(c)) && c != '_'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

ByteSet set_of(bool (*member)(unsigned char)) {
  ByteSet s;
  for (unsigned c = 0; c < 256; ++c) s[c] = member(static_cast<unsigned char>(c));
  return s;
}
ByteSet digits() {
  return set_of([](unsigned char c) { return c >= '0' && c <= '9'; });
}
ByteSet words() { return set_of(is_word_byte); }
ByteSet spaces() {
  return set_of([](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// A parsed pattern. Repetition keeps its operand as the one child.
struct Node {
  enum class Kind : uint8_t { empty, set, assertion, concat, alternation, repeat };
  Kind kind = Kind::empty;
  uint32_t value = 0;  // set: the set's index; assertion: the instruction
  uint32_t min = 0;
  uint32_t max = 0;  // `unbounded` for * + {n,}
  std::vector<Node> children;
  uint64_t steps = 0;  // the instructions its code takes, at most the compiler's cap
};

}  // namespace

// Recursive descent over the pattern, then code for the simulation. Parsing recurses three calls
// per group level, which the nesting limit bounds; emitting follows the tree, as deep.
//
// The tree and the byte sets grow with the pattern's text (tens of bytes per byte of it), so the
// pattern is parsed twice: first only to count the steps of its program, keeping no node and no
// set, and a pattern whose program would pass the limit is refused right there; only one that fits
// is parsed again into its tree. The count costs time linear in the text and no memory growing
// with it.
class PatternCompiler {
 public:
  PatternCompiler(std::string_view pattern, size_t max_instructions)
      : m_p(pattern), m_max(max_instructions), m_cap(std::min<uint64_t>(max_instructions, uint64_t{1} << 32)) {}

  std::optional<RegionPattern> run() {
    m_counting = true;
    auto counted = disjunction(0);
    // The match step comes on top of the counted ones.
    if (!counted || m_i != m_p.size() || counted->steps >= m_max) return std::nullopt;
    m_counting = false;
    m_i = 0;
    auto tree = disjunction(0);
    if (!tree || m_i != m_p.size()) return std::nullopt;
    if (!emit(*tree) || !push({RegionPattern::Op::match})) return std::nullopt;
    return RegionPattern(std::move(m_program), std::move(m_sets));
  }

 private:
  using Op = RegionPattern::Op;

  [[nodiscard]] bool at_end() const { return m_i >= m_p.size(); }
  [[nodiscard]] char peek() const { return m_p[m_i]; }

  Node set_node(const ByteSet& s) {
    if (!m_counting) m_sets.push_back(s);
    return Node{Node::Kind::set, static_cast<uint32_t>(m_sets.size() - 1), 0, 0, {}, 1};
  }
  static Node assertion(Op op) { return Node{Node::Kind::assertion, static_cast<uint32_t>(op), 0, 0, {}, 1}; }

  // Step counts saturate at the cap (the limit, or 2^32 above it), so no sum or product of them
  // overflows: a count at the cap is refused by the limit, or else by the emitter.
  [[nodiscard]] uint64_t capped(uint64_t steps) const { return std::min(steps, m_cap); }
  // Adds `child` to `parent`'s steps, and to its children unless only counting.
  void adopt(Node& parent, Node&& child) {
    parent.steps = capped(parent.steps + child.steps);
    if (!m_counting) parent.children.push_back(std::move(child));
  }

  std::optional<Node> disjunction(size_t depth) {
    Node alternatives{Node::Kind::alternation, 0, 0, 0, {}};
    size_t count = 0;
    for (;;) {
      auto a = alternative(depth);
      if (!a) return std::nullopt;
      if (count++ > 0) alternatives.steps = capped(alternatives.steps + 2);  // a split and a jump per earlier one
      adopt(alternatives, std::move(*a));
      if (at_end() || peek() != '|') break;
      ++m_i;
    }
    if (count == 1 && !m_counting) return std::move(alternatives.children.front());
    return alternatives;
  }

  std::optional<Node> alternative(size_t depth) {
    Node seq{Node::Kind::concat, 0, 0, 0, {}};
    while (!at_end() && peek() != '|' && peek() != ')') {
      auto t = term(depth);
      if (!t) return std::nullopt;
      adopt(seq, std::move(*t));
      // Outside every group no quantifier can take steps away again: a count past the limit is
      // final, and the rest of the text need not be read.
      if (m_counting && depth == 0 && seq.steps >= m_max) return std::nullopt;
    }
    return seq;
  }

  static bool is_quantifier(char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

  std::optional<Node> term(size_t depth) {
    const char c = peek();
    std::optional<Node> atom;
    if (c == '^' || c == '$' || (c == '\\' && m_i + 1 < m_p.size() && (m_p[m_i + 1] == 'b' || m_p[m_i + 1] == 'B'))) {
      Op op = c == '^' ? Op::at_start : c == '$' ? Op::at_end : m_p[m_i + 1] == 'b' ? Op::word_boundary : Op::not_word_boundary;
      m_i += c == '\\' ? 2 : 1;
      if (!at_end() && is_quantifier(peek())) return std::nullopt;  // an assertion is not repeated
      return assertion(op);
    }
    if (c == '(') {
      if (depth >= RegionPattern::nest_limit) return std::nullopt;
      ++m_i;
      if (!at_end() && peek() == '?') {
        if (m_i + 1 >= m_p.size() || m_p[m_i + 1] != ':') return std::nullopt;  // lookaheads, names
        m_i += 2;
      }
      atom = disjunction(depth + 1);
      if (!atom || at_end() || peek() != ')') return std::nullopt;
      ++m_i;
    } else if (c == '[') {
      atom = bracket();
    } else if (c == '.') {
      ++m_i;
      ByteSet s;
      s.set();
      s.reset('\n');
      s.reset('\r');
      atom = set_node(s);
    } else if (c == '\\') {
      ++m_i;
      auto e = escape(false);
      if (!e) return std::nullopt;
      atom = set_node(*e);
    } else if (is_quantifier(c)) {
      return std::nullopt;  // nothing to repeat, or a brace that is no count
    } else {
      ++m_i;
      ByteSet s;
      s.set(static_cast<unsigned char>(c));
      atom = set_node(s);
    }
    if (!atom) return std::nullopt;
    if (at_end() || !is_quantifier(peek())) return atom;
    uint32_t min = 0, max = unbounded;
    switch (peek()) {
      case '*': ++m_i; break;
      case '+': ++m_i, min = 1; break;
      case '?': ++m_i, max = 1; break;
      default: {
        ++m_i;
        auto low = number();
        if (!low) return std::nullopt;
        min = max = *low;
        if (!at_end() && peek() == ',') {
          ++m_i;
          max = unbounded;
          if (!at_end() && is_digit(peek())) max = *number();
        }
        if (at_end() || peek() != '}' || min > max) return std::nullopt;
        ++m_i;
      }
    }
    if (!at_end() && peek() == '?') ++m_i;  // lazy: the same yes or no
    if (!at_end() && is_quantifier(peek())) return std::nullopt;
    Node r{Node::Kind::repeat, 0, min, max, {}, repeated_steps(atom->steps, min, max)};
    if (!m_counting) r.children.push_back(std::move(*atom));
    return r;
  }

  // The steps `repeat` below emits for an operand of `steps` steps.
  [[nodiscard]] uint64_t repeated_steps(uint64_t steps, uint32_t min, uint32_t max) const {
    if (steps == 0 && min > 0) return 0;
    const uint64_t optional = max == unbounded ? steps + 2 : (steps + 1) * (max - min);
    return capped(steps * min + optional);
  }

  std::optional<uint32_t> number() {
    if (at_end() || !is_digit(peek())) return std::nullopt;
    uint64_t n = 0;
    while (!at_end() && is_digit(peek())) n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(peek() - '0'), count_cap), ++m_i;
    return static_cast<uint32_t>(n);
  }

  // The escape after a backslash, as a set of bytes; `in_class` reads \b as a backspace.
  std::optional<ByteSet> escape(bool in_class) {
    if (at_end()) return std::nullopt;
    const char c = m_p[m_i++];
    auto one = [](unsigned v) {
      ByteSet s;
      s.set(v);
      return s;
    };
    auto hex = [&](size_t count) -> std::optional<ByteSet> {
      if (m_i + count > m_p.size()) return std::nullopt;
      unsigned v = 0;
      for (size_t k = 0; k < count; ++k) {
        int h = hex_value(m_p[m_i + k]);
        if (h < 0) return std::nullopt;
        v = v * 16 + static_cast<unsigned>(h);
      }
      m_i += count;
      if (v > 0xff) return std::nullopt;  // the search is over bytes
      return one(v);
    };
    switch (c) {
      case 'd': return digits();
      case 'D': return ~digits();
      case 'w': return words();
      case 'W': return ~words();
      case 's': return spaces();
      case 'S': return ~spaces();
      case 'n': return one('\n');
      case 'r': return one('\r');
      case 't': return one('\t');
      case 'f': return one('\f');
      case 'v': return one('\v');
      case 'b':
        if (in_class) return one('\b');
        return std::nullopt;
      case '0':
        if (!at_end() && is_digit(peek())) return std::nullopt;  // no octal
        return one(0);
      case 'x': return hex(2);
      case 'u': return hex(4);
      default:
        // Backreferences and other letters have no meaning here.
        if (is_letter_or_digit(c)) return std::nullopt;
        return one(static_cast<unsigned char>(c));
    }
  }

  // After '[': the class up to its ']'. "[]" matches nothing and "[^]" any byte.
  std::optional<Node> bracket() {
    ++m_i;
    bool negated = false;
    if (!at_end() && peek() == '^') negated = true, ++m_i;
    ByteSet s;
    // One member: a single byte (a possible range end) or a class escape such as \d.
    struct Member {
      ByteSet set;
      int byte = -1;
    };
    auto member = [&]() -> std::optional<Member> {
      const char c = m_p[m_i++];
      if (c == '[' && !at_end() && (peek() == ':' || peek() == '=' || peek() == '.')) return std::nullopt;  // POSIX forms
      if (c != '\\') {
        Member m;
        m.set.set(static_cast<unsigned char>(c));
        m.byte = static_cast<unsigned char>(c);
        return m;
      }
      auto e = escape(true);
      if (!e) return std::nullopt;
      Member m{*e, -1};
      if (e->count() == 1)  // \d and its kin are never one byte
        for (unsigned b = 0; b < 256; ++b)
          if ((*e)[b]) m.byte = static_cast<int>(b);
      return m;
    };
    for (;;) {
      if (at_end()) return std::nullopt;
      if (peek() == ']') break;
      auto low = member();
      if (!low) return std::nullopt;
      if (m_i + 1 < m_p.size() && peek() == '-' && m_p[m_i + 1] != ']') {
        ++m_i;
        auto high = member();
        if (!high || low->byte < 0 || high->byte < 0 || low->byte > high->byte) return std::nullopt;
        for (int b = low->byte; b <= high->byte; ++b) s.set(static_cast<size_t>(b));
      } else {
        s |= low->set;
      }
    }
    ++m_i;
    return set_node(negated ? ~s : s);
  }

  bool push(RegionPattern::Instruction in) {
    if (m_program.size() >= m_max) return false;
    m_program.push_back(in);
    return true;
  }
  [[nodiscard]] uint32_t here() const { return static_cast<uint32_t>(m_program.size()); }

  bool emit(const Node& n) {
    switch (n.kind) {
      case Node::Kind::empty: return true;
      case Node::Kind::set: return push({Op::byte_in_set, n.value});
      case Node::Kind::assertion: return push({static_cast<Op>(n.value)});
      case Node::Kind::concat:
        for (const Node& c : n.children)
          if (!emit(c)) return false;
        return true;
      case Node::Kind::alternation: {
        std::vector<uint32_t> exits;  // the jumps to the end, patched below
        for (size_t k = 0; k + 1 < n.children.size(); ++k) {
          const uint32_t split = here();
          if (!push({Op::split, split + 1}) || !emit(n.children[k])) return false;
          exits.push_back(here());
          if (!push({Op::jump})) return false;
          m_program[split].b = here();
        }
        if (!emit(n.children.back())) return false;
        for (uint32_t e : exits) m_program[e].a = here();
        return true;
      }
      case Node::Kind::repeat: return repeat(n);
    }
    return false;
  }

  bool repeat(const Node& n) {
    const Node& child = n.children.front();
    for (uint32_t k = 0; k < n.min; ++k) {
      const uint32_t before = here();
      if (!emit(child)) return false;
      if (here() == before) return true;  // an empty operand repeats to nothing
    }
    if (n.max == unbounded) {
      const uint32_t loop = here();
      if (!push({Op::split, loop + 1}) || !emit(child) || !push({Op::jump, loop})) return false;
      m_program[loop].b = here();
      return true;
    }
    std::vector<uint32_t> splits;  // each optional copy may be skipped to the end
    for (uint32_t k = n.min; k < n.max; ++k) {
      splits.push_back(here());
      if (!push({Op::split, here() + 1}) || !emit(child)) return false;
    }
    for (uint32_t s : splits) m_program[s].b = here();
    return true;
  }

  std::string_view m_p;
  size_t m_i = 0;
  size_t m_max;
  uint64_t m_cap;
  bool m_counting = false;
  std::vector<RegionPattern::Instruction> m_program;
  std::vector<ByteSet> m_sets;
};

std::optional<RegionPattern> RegionPattern::compile(std::string_view pattern, size_t max_instructions) {
  return PatternCompiler(pattern, max_instructions).run();
}

bool RegionPattern::search(std::string_view text) const {
  const size_t n = m_program.size();
  // mark[pc] == at: pc is already in the list of position `at`.
  std::vector<size_t> mark(n, std::numeric_limits<size_t>::max());
  std::vector<uint32_t> current, next, stack;
  current.reserve(n);
  next.reserve(n);
  auto word_before = [&](size_t at) { return at > 0 && is_word_byte(static_cast<unsigned char>(text[at - 1])); };
  auto word_after = [&](size_t at) { return at < text.size() && is_word_byte(static_cast<unsigned char>(text[at])); };
  // Adds the byte-reading steps reachable from `start` at position `at` to `list`; true when the
  // match step is reachable.
  auto add = [&](std::vector<uint32_t>& list, uint32_t start, size_t at) {
    stack.assign(1, start);
    while (!stack.empty()) {
      const uint32_t pc = stack.back();
      stack.pop_back();
      if (mark[pc] == at) continue;
      mark[pc] = at;
      const Instruction& in = m_program[pc];
      bool on = false;
      switch (in.op) {
        case Op::match: return true;
        case Op::byte_in_set: list.push_back(pc); break;
        case Op::jump: stack.push_back(in.a); break;
        case Op::split:
          stack.push_back(in.b);
          stack.push_back(in.a);
          break;
        case Op::at_start: on = at == 0; break;
        case Op::at_end: on = at == text.size(); break;
        case Op::word_boundary: on = word_before(at) != word_after(at); break;
        case Op::not_word_boundary: on = word_before(at) == word_after(at); break;
      }
      if (on) stack.push_back(pc + 1);
    }
    return false;
  };
  const bool anchored = m_program.front().op == Op::at_start;
  for (size_t at = 0;; ++at) {
    if ((at == 0 || !anchored) && add(current, 0, at)) return true;
    if (at == text.size() || current.empty()) {
      if (anchored || at == text.size()) return false;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[at]);
    next.clear();
    for (uint32_t pc : current)
      if (m_sets[m_program[pc].a][c] && add(next, pc + 1, at + 1)) return true;
    std::swap(current, next);
  }
}

}  // namespace ovx_sdk_core::endpoint_lib
