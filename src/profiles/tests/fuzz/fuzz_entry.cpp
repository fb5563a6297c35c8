#include "src/profiles/tests/fuzz/fuzz_entry.hpp"

#include <cstdlib>
#include <string_view>

#include "src/profiles/ini.hpp"

namespace zarn::profiles {

namespace {
void require_of_ini(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

// A document read back from what was written writes the same text again, and holds the same
// sections and entries.
int fuzz_ini(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool escaped = data[0] & 1;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto parse = [&](std::string_view t) { return escaped ? IniDocument::parse_escaped(t) : IniDocument::parse_literal(t); };
  auto doc = parse(text);
  if (!doc) return 0;
  auto written = escaped ? doc->write_escaped() : doc->write_literal();
  if (!written) return 0;
  auto again = parse(*written);
  require_of_ini(again.has_value());
  auto rewritten = escaped ? again->write_escaped() : again->write_literal();
  require_of_ini(rewritten && *rewritten == *written);
  require_of_ini(again->sections().size() == doc->sections().size());
  for (size_t i = 0; i < doc->sections().size(); ++i) {
    require_of_ini(again->sections()[i].name == doc->sections()[i].name);
    require_of_ini(again->sections()[i].entries() == doc->sections()[i].entries());
  }
  return 0;
}

}  // namespace zarn::profiles
