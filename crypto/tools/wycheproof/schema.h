// The schema registry of wycheproof-run. Each supported Wycheproof schema has one handler in its own
// file (schema_<name>.cpp in this directory, picked up by the build), registered with
//
//   OVX_WYCHEPROOF_SCHEMA("mac_test_schema_v1.json", run_mac_tests);
//
// A handler receives the whole parsed file, runs every case of every group and returns the counts;
// it prints one line per failed case through report_failure.
#ifndef OVX_LC_TOOLS_WYCHEPROOF_SCHEMA_H
#define OVX_LC_TOOLS_WYCHEPROOF_SCHEMA_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wycheproof {

using Json = nlohmann::json;

struct Counts {
  size_t passed = 0;
  size_t failed = 0;
};

using Handler = Counts (*)(const Json &file);

struct Schema {
  const char *name;
  Handler run;
};

// The table of all registered schemas (filled before main runs).
std::vector<Schema> &schemas();

struct Registration {
  Registration(const char *name, Handler run) { schemas().push_back({name, run}); }
};

#define OVX_WYCHEPROOF_SCHEMA_CAT2(a, b) a##b
#define OVX_WYCHEPROOF_SCHEMA_CAT(a, b) OVX_WYCHEPROOF_SCHEMA_CAT2(a, b)
#define OVX_WYCHEPROOF_SCHEMA(name, handler) \
  static const ::wycheproof::Registration OVX_WYCHEPROOF_SCHEMA_CAT(registration_, __LINE__)(name, handler)

// Decodes the hexadecimal text of a field; a malformed field is reported and yields nullopt-like
// empty output with ok = false.
std::vector<uint8_t> hex(const Json &field, bool *ok);

// "valid" and "acceptable" cases must succeed; "invalid" ones must fail. An acceptable case may
// also fail, since it exercises a legacy or discouraged input.
enum class Expect { valid, acceptable, invalid };
Expect expectation(const Json &test);

// Records one case: passes when got_ok matches the expectation.
void record(Counts &counts, const Json &test, bool got_ok, std::string_view detail = {});

}  // namespace wycheproof

#endif
