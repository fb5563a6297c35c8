// wycheproof-run FILE...: runs every case of Wycheproof JSON files of the schemas this library
// supports, prints one line per file and a last line "N passed, N failed, N unsupported". Exit status:
// 1 when a case failed, else 2 when a file was unreadable or of a schema the runner does not know,
// else 3 when a file's algorithm (or some of its parameter sets) is not implemented, else 0. A file of
// a published schema whose algorithm or key form the library lacks is unsupported, not unknown.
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

static void print_failure(const Json &test, std::string_view what) {
  std::cout << "  FAIL tcId " << test.value("tcId", 0) << " (" << test.value("comment", "")
            << "): expected " << test.value("result", "?") << ", " << what << "\n";
}

void record(Counts &counts, const Json &test, bool got_ok, std::string_view detail) {
  const Expect want = expectation(test);
  const bool pass = want == Expect::acceptable || got_ok == (want == Expect::valid);
  if (pass) {
    counts.passed++;
    return;
  }
  counts.failed++;
  std::string what = got_ok ? "got success" : "got failure";
  if (!detail.empty()) what += " - " + std::string(detail);
  print_failure(test, what);
}

void record_check(Counts &counts, const Json &test, std::string_view problem) {
  if (problem.empty()) {
    counts.passed++;
    return;
  }
  counts.failed++;
  print_failure(test, problem);
}

Counts unsupported(const Json &file) {
  Counts counts;
  for (const Json &group : file.value("testGroups", Json::array())) {
    counts.unsupported += group.value("tests", Json::array()).size();
  }
  return counts;
}

}  // namespace wycheproof

namespace {

// Published schemas with no handler because the library lacks what they test: their files are
// unsupported (exit 3), which a schema no one has heard of (exit 2) must not be mistaken for. A
// handler registered for one of these names takes precedence.
constexpr const char *kSchemasWithoutAlgorithm[] = {
    "daead_test_schema_v1.json",                        // AES-SIV-CMAC
    "ecdh_webcrypto_test_schema_v1.json",               // keys as JWK, which the library does not read
    "xdh_jwk_comp_schema_v1.json",
    "ecdsa_bitcoin_verify_schema_v1.json",              // the low-S rule of Bitcoin signatures
    "ind_cpa_test_schema_v1.json",                      // unauthenticated block-cipher modes
    "keywrap_test_schema_v1.json",                      // AES key wrap
    "mac_with_iv_test_schema_v1.json",                  // GMAC, VMAC
    "pbkdf_test_schema_v1.json",                        // PBKDF2
    "rsassa_pkcs1_generate_schema_v1.json",             // RSA keys in the files' private-key forms
    "rsassa_pss_with_parameters_verify_schema_v1.json",
    "mldsa_sign_noseed_schema.json",                    // ML-DSA and ML-KEM keys in expanded form
    "mlkem_semi_expanded_decaps_test_schema.json",
};

bool schema_without_algorithm(std::string_view schema) {
  for (const char *name : kSchemasWithoutAlgorithm) {
    if (schema == name) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::cerr << "usage: wycheproof-run FILE...\n";
    return 2;
  }
  // Two handlers for one schema would leave it to link order which runs.
  const std::vector<wycheproof::Schema> &schemas = wycheproof::schemas();
  for (size_t i = 0; i < schemas.size(); i++) {
    for (size_t j = i + 1; j < schemas.size(); j++) {
      if (std::string_view(schemas[i].name) == schemas[j].name) {
        std::cerr << "wycheproof-run: schema " << schemas[i].name << " registered twice\n";
        return 2;
      }
    }
  }
  wycheproof::Counts total;
  bool file_error = false;
  size_t unknown_files = 0;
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
    for (const wycheproof::Schema &s : schemas) {
      if (schema == s.name) handler = &s;
    }
    if (handler == nullptr && !schema_without_algorithm(schema)) {
      std::cout << path << ": unknown schema \"" << schema << "\"\n";
      unknown_files++;
      continue;
    }
    const wycheproof::Counts counts = handler != nullptr ? handler->run(file) : wycheproof::unsupported(file);
    std::cout << path << ": " << file.value("algorithm", "?") << ": ";
    if (counts.passed + counts.failed == 0 && counts.unsupported != 0) {
      std::cout << "unsupported algorithm\n";
    } else {
      std::cout << counts.passed << " passed, " << counts.failed << " failed";
      if (counts.unsupported != 0) std::cout << ", " << counts.unsupported << " unsupported";
      std::cout << "\n";
    }
    total.passed += counts.passed;
    total.failed += counts.failed;
    total.unsupported += counts.unsupported;
  }
  if (unknown_files != 0) std::cout << unknown_files << " file(s) of an unknown schema\n";
  std::cout << total.passed << " passed, " << total.failed << " failed, " << total.unsupported
            << " unsupported\n";
  if (total.failed != 0) return 1;
  if (file_error || unknown_files != 0) return 2;
  return total.unsupported != 0 ? 3 : 0;
}
