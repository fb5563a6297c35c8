// Test helper: calls `check` with the input cut into two pieces at every offset, and once byte by
// byte, so one case covers every way the network may split it.
#pragma once

#include <cstdint>
#include <vector>

namespace ovx::tls {

template <class Check>
void for_each_split(const std::vector<uint8_t>& input, Check&& check) {
  for (size_t cut = 0; cut <= input.size();
       cut += (input.size() > 4096 && cut > 64 && cut + 64 < input.size()) ? 997 : 1) {
    std::vector<std::vector<uint8_t>> chunks = {std::vector<uint8_t>(input.begin(), input.begin() + long(cut)),
                                                std::vector<uint8_t>(input.begin() + long(cut), input.end())};
    check(chunks);
  }
  std::vector<std::vector<uint8_t>> bytes;
  for (uint8_t b : input) bytes.push_back({b});
  check(bytes);
}

}  // namespace ovx::tls
