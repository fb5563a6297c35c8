// wycheproof-run FILE...: runs every case of Wycheproof JSON files of the schemas this library
// supports, prints one line per file and a last line "N passed, N failed", and exits non-zero on any
// failure, any unreadable file or any schema it does not know.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "crypto/tools/wycheproof/schema.h"

namespace wycheproof {

std::vector<Schema> &schemas() {
  static std::vector<Schema> table;
  return table;
}

std::vector<uint8_t> hex(const Json &field, bool *ok) {
  std::vector<uint8_t> out;
  if (!field.is_string()) {
    *ok = false;
    return out;
  }
  const std::string &s = field.get_ref<const std::string &>();
  if (s.size() % 2 != 0) {
    *ok = false;
    return out;
  }
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) {
      *ok = false;
      return {};
    }
    out.push_back(uint8_t(hi << 4 | lo));
  }
  return out;
}

Expect expectation(const Json &test) {
  const std::string result = test.value("result", "");
  if (result == "valid") return Expect::valid;
  if (result == "acceptable") return Expect::acceptable;
  return Expect::invalid;
}

void record(Counts &counts, const Json &test, bool got_ok, std::string_view detail) {
  const Expect want = expectation(test);
  const bool pass = want == Expect::acceptable || got_ok == (want == Expect::valid);
  if (pass) {
    counts.passed++;
    return;
  }
  counts.failed++;
  std::cout << "  FAIL tcId " << test.value("tcId", 0) << " (" << test.value("comment", "") << "): expected "
            << test.value("result", "?") << ", got " << (got_ok ? "success" : "failure");
  if (!detail.empty()) {
    std::cout << " - " << detail;
  }
  std::cout << "\n";
}

}  // namespace wycheproof

int main(int argc, char **argv) {
  if (argc < 2) {
    std::cerr << "usage: wycheproof-run FILE...\n";
    return 2;
  }
  wycheproof::Counts total;
  bool file_error = false;
  for (int i = 1; i < argc; i++) {
    const char *path = argv[i];
    std::ifstream in(path);
    wycheproof::Json file = wycheproof::Json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!in || file.is_discarded() || !file.is_object()) {
      std::cout << path << ": cannot read or parse\n";
      file_error = true;
      continue;
    }
    const std::string schema = file.value("schema", "");
    const wycheproof::Schema *handler = nullptr;
    for (const wycheproof::Schema &s : wycheproof::schemas()) {
      if (schema == s.name) handler = &s;
    }
    if (handler == nullptr) {
      std::cout << path << ": unknown schema \"" << schema << "\"\n";
      file_error = true;
      continue;
    }
    wycheproof::Counts counts = handler->run(file);
    std::cout << path << ": " << file.value("algorithm", "?") << ": " << counts.passed << " passed, "
              << counts.failed << " failed\n";
    total.passed += counts.passed;
    total.failed += counts.failed;
  }
  std::cout << total.passed << " passed, " << total.failed << " failed\n";
  return (total.failed != 0 || file_error) ? 1 : 0;
}
