// The schema registry of wycheproof-run. Each supported Wycheproof schema has one handler in its own
// file (schema_<name>.cpp in this directory, picked up by the build), registered with
//
//   OVX_WYCHEPROOF_SCHEMA("mac_test_schema_v1.json", run_mac_tests);
//
// A handler receives the whole parsed file, runs every case of every group and returns the counts;
// it prints one line per failed case through record or record_check. A case is checked by the
// operation that must accept or refuse it: a valid signature by verify, an invalid AEAD case by open
// (never by comparing a fresh seal or signature with the case's bytes, which differ whatever the
// library does). An algorithm or parameter set the library does not implement is counted as
// unsupported, never as passed or failed.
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
  size_t unsupported = 0;  // cases not run: their algorithm or parameters are not implemented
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
  static const ::wycheproof::Registration OVX_WYCHEPROOF_SCHEMA_CAT(registration_, __COUNTER__)(name, handler)

// Decodes the hexadecimal text of a field; a malformed field is reported and yields nullopt-like
// empty output with ok = false.
std::vector<uint8_t> hex(const Json &field, bool *ok);

// "valid" and "acceptable" cases must succeed; "invalid" ones must fail. An acceptable case may
// also fail, since it exercises a legacy or discouraged input.
enum class Expect { valid, acceptable, invalid };
Expect expectation(const Json &test);

// Records one case: passes when got_ok (the library accepted the case) matches the expectation.
void record(Counts &counts, const Json &test, bool got_ok, std::string_view detail = {});

// Records one case that the handler checked itself: passes when problem is empty, else prints it.
void record_check(Counts &counts, const Json &test, std::string_view problem);

// Every case of the file as unsupported, for a file whose algorithm the library does not implement.
Counts unsupported(const Json &file);

}  // namespace wycheproof

#endif
