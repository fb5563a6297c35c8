#include "src/network/tests/fuzz/fuzz_entry.hpp"

#include <cstdlib>
#include <string_view>

#include "src/network/url.hpp"

namespace zarn::network {

// A parsed URL's text parses again, to the same URL.
int fuzz_url(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = parse_url(text);
  if (!url) return 0;
  auto again = parse_url(url->text());
  if (!again || !(*again == *url)) std::abort();
  return 0;
}

}  // namespace zarn::network
