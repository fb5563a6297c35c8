/*
 * Looks up one setting in the environment and in the selected profile, and returns the value
 * together with a record of where it was found. Each of the two searches tries a service-specific
 * name before the global one, and a value from the environment beats one from the profile. The
 * service id is rewritten differently for each search, since variable names and profile sections
 * are spelled differently. The source record can later be rendered as text for messages or as
 * structured diagnostics.
 */
#include "sdk/ovx_runtime/env_config.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <vector>

#include "platform/base/encoding.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_types/utf8.hpp"

namespace ovx_runtime::env_config {
namespace {

namespace log = ovx::base::log;
constexpr std::string_view target = "ovx_runtime::env_config";

void trace(std::string message) {
  if (log::enabled(log::Level::trace, target)) log::write(log::Level::trace, target, std::move(message));
}

// Code points whose upper case is more than one code point (Unicode's unconditional special
// casing); every other code point maps to one, from the C library's Unicode tables.
struct Expansion {
  char32_t from;
  // Appended to the result as it stands, so it must already be upper case and in the result's
  // encoding.
  std::string_view to;
};
// Needed because `towupper_l` can return only one code point: U+00DF becomes "SS", so "straße"
// gives "STRASSE". The search is linear and takes the first match, so the order of entries doesn't
// matter as long as each code point appears once.
constexpr Expansion upper_expansions[] = {
    {0x00DF, "SS"}, {0x0149, "\u02BCN"}, {0x01F0, "J\u030C"}, {0x0390, "\u0399\u0308\u0301"},
    {0x03B0, "\u03A5\u0308\u0301"}, {0x0587, "\u0535\u0552"}, {0x1E96, "H\u0331"}, {0x1E97, "T\u0308"},
    {0x1E98, "W\u030A"}, {0x1E99, "Y\u030A"}, {0x1E9A, "A\u02BE"}, {0x1F50, "\u03A5\u0313"},
    {0x1F52, "\u03A5\u0313\u0300"}, {0x1F54, "\u03A5\u0313\u0301"}, {0x1F56, "\u03A5\u0313\u0342"},
    {0x1F80, "\u1F08\u0399"}, {0x1F81, "\u1F09\u0399"}, {0x1F82, "\u1F0A\u0399"}, {0x1F83, "\u1F0B\u0399"},
    {0x1F84, "\u1F0C\u0399"}, {0x1F85, "\u1F0D\u0399"}, {0x1F86, "\u1F0E\u0399"}, {0x1F87, "\u1F0F\u0399"},
    {0x1F88, "\u1F08\u0399"}, {0x1F89, "\u1F09\u0399"}, {0x1F8A, "\u1F0A\u0399"}, {0x1F8B, "\u1F0B\u0399"},
    {0x1F8C, "\u1F0C\u0399"}, {0x1F8D, "\u1F0D\u0399"}, {0x1F8E, "\u1F0E\u0399"}, {0x1F8F, "\u1F0F\u0399"},
    {0x1F90, "\u1F28\u0399"}, {0x1F91, "\u1F29\u0399"}, {0x1F92, "\u1F2A\u0399"}, {0x1F93, "\u1F2B\u0399"},
    {0x1F94, "\u1F2C\u0399"}, {0x1F95, "\u1F2D\u0399"}, {0x1F96, "\u1F2E\u0399"}, {0x1F97, "\u1F2F\u0399"},
    {0x1F98, "\u1F28\u0399"}, {0x1F99, "\u1F29\u0399"}, {0x1F9A, "\u1F2A\u0399"}, {0x1F9B, "\u1F2B\u0399"},
    {0x1F9C, "\u1F2C\u0399"}, {0x1F9D, "\u1F2D\u0399"}, {0x1F9E, "\u1F2E\u0399"}, {0x1F9F, "\u1F2F\u0399"},
    {0x1FA0, "\u1F68\u0399"}, {0x1FA1, "\u1F69\u0399"}, {0x1FA2, "\u1F6A\u0399"}, {0x1FA3, "\u1F6B\u0399"},
    {0x1FA4, "\u1F6C\u0399"}, {0x1FA5, "\u1F6D\u0399"}, {0x1FA6, "\u1F6E\u0399"}, {0x1FA7, "\u1F6F\u0399"},
    {0x1FA8, "\u1F68\u0399"}, {0x1FA9, "\u1F69\u0399"}, {0x1FAA, "\u1F6A\u0399"}, {0x1FAB, "\u1F6B\u0399"},
    {0x1FAC, "\u1F6C\u0399"}, {0x1FAD, "\u1F6D\u0399"}, {0x1FAE, "\u1F6E\u0399"}, {0x1FAF, "\u1F6F\u0399"},
    {0x1FB2, "\u1FBA\u0399"}, {0x1FB3, "\u0391\u0399"}, {0x1FB4, "\u0386\u0399"}, {0x1FB6, "\u0391\u0342"},
    {0x1FB7, "\u0391\u0342\u0399"}, {0x1FBC, "\u0391\u0399"}, {0x1FC2, "\u1FCA\u0399"},
    {0x1FC3, "\u0397\u0399"}, {0x1FC4, "\u0389\u0399"}, {0x1FC6, "\u0397\u0342"},
    {0x1FC7, "\u0397\u0342\u0399"}, {0x1FCC, "\u0397\u0399"}, {0x1FD2, "\u0399\u0308\u0300"},
    {0x1FD3, "\u0399\u0308\u0301"}, {0x1FD6, "\u0399\u0342"}, {0x1FD7, "\u0399\u0308\u0342"},
    {0x1FE2, "\u03A5\u0308\u0300"}, {0x1FE3, "\u03A5\u0308\u0301"}, {0x1FE4, "\u03A1\u0313"},
    {0x1FE6, "\u03A5\u0342"}, {0x1FE7, "\u03A5\u0308\u0342"}, {0x1FF2, "\u1FFA\u0399"},
    {0x1FF3, "\u03A9\u0399"}, {0x1FF4, "\u038F\u0399"}, {0x1FF6, "\u03A9\u0342"},
    {0x1FF7, "\u03A9\u0342\u0399"}, {0x1FFC, "\u03A9\u0399"}, {0xFB00, "FF"}, {0xFB01, "FI"}, {0xFB02, "FL"},
    {0xFB03, "FFI"}, {0xFB04, "FFL"}, {0xFB05, "ST"}, {0xFB06, "ST"}, {0xFB13, "\u0544\u0546"},
    {0xFB14, "\u0544\u0535"}, {0xFB15, "\u0544\u053B"}, {0xFB16, "\u054E\u0546"}, {0xFB17, "\u0544\u053D"}
};

// Created on the first call and kept for the life of the process; initialising a local static is
// thread-safe. A null result means the locale could not be made, and the caller has to test for
// it. Using an explicit locale keeps the mapping independent of the process's current one.
locale_t unicode_locale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// Reads the code point at `i` and moves `i` past it. The text must already be known to be valid
// UTF-8, because neither the lead byte nor the continuation bytes are checked here. For the bytes
// C3 9F, the lead byte gives 3, shifting by six gives C0, and adding the low six bits, 1F, gives
// U+00DF; `i` moves by 2.
char32_t decode_at(std::string_view s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  size_t n = ovx::base::utf8_sequence_length(s, i);
  char32_t cp = n == 1 ? b(i) : n == 2 ? b(i) & 0x1F : n == 3 ? b(i) & 0x0F : b(i) & 0x07;
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  i += n;
  return cp;
}

// The identifier with Unicode's full case mapping (upper for environment variables, lower for
// profiles, the capital sigma ending a word lowered to its final form) and each space replaced
// by `_` or `-`. Text that is not UTF-8, or a C library without Unicode tables, keeps every byte
// that is not an ASCII letter as it is.
std::string format_service_id(std::string_view id, bool for_env) {
  std::string out;
  const locale_t locale = unicode_locale();
  // Both conditions lead to the byte-wise path: without the locale there are no tables to ask, and
  // faulty text can't go through `decode_at`. For plain ASCII the two paths agree: "My Service"
  // gives "MY_SERVICE" for the environment and "my-service" for a profile.
  if (locale == static_cast<locale_t>(nullptr) || ovx::base::find_utf8_fault(id)) {
    for (char c : id) {
      if (c == ' ') c = for_env ? '_' : '-';
      else if (for_env && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      else if (!for_env && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      out += c;
    }
    return out;
  }
  // Decoded in full first, because the sigma rule below looks at the code points on both sides.
  std::vector<char32_t> points;
  for (size_t i = 0; i < id.size();) points.push_back(decode_at(id, i));
  const auto letter = [&](char32_t c) { return ::iswalpha_l(static_cast<wint_t>(c), locale) != 0; };
  for (size_t i = 0; i < points.size(); ++i) {
    const char32_t c = points[i];
    if (c == U' ') {
      out += for_env ? '_' : '-';
    } else if (for_env) {
      // Tried before the single-code-point mapping, which could not produce these longer results.
      auto expansion = std::ranges::find(upper_expansions, c, &Expansion::from);
      if (expansion != std::end(upper_expansions)) out += expansion->to;
      else ovx_fernix_types::append_utf8(out, static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), locale)));
    } else if (c == U'\u0130') {
      // The lower case of this letter is two code points, an i and a combining dot, which
      // `towlower_l` can't return.
      out += "i\u0307";
    } else if (c == U'\u03A3' && i > 0 && letter(points[i - 1]) && (i + 1 == points.size() || !letter(points[i + 1]))) {
      // Only the immediate neighbours count, and they are read from the original text. In "ΣΑΣ"
      // the first sigma has no letter before it and becomes σ, while the last becomes ς; a sigma
      // standing alone also becomes σ.
      out += "\u03C2";
    } else {
      ovx_fernix_types::append_utf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale)));
    }
  }
  return out;
}

using Found = std::pair<std::string, EnvConfigSource>;

// Renders the value and its source for trace messages. The sink writes into `out`, so the closing
// parenthesis can be added only after the source has been written.
std::string debug_pair(const Found& f) {
  std::string out = "(\"" + f.first + "\", ";
  ovx_fernix_types::StringSink sink(out);
  ovx_fernix_types::DiagnosticWriter w(sink, false);
  (void)f.second.write_diagnostic(w);
  return out + ")";
}

// `environment_variable` must be set; the caller checks it. With the variable OVX_ENDPOINT_URL and
// the service id "My Service", OVX_ENDPOINT_URL_MY_SERVICE is tried first and OVX_ENDPOINT_URL
// second.
std::optional<Found> from_environment(const SettingLookup& l, const ovx::base::Environment& env) {
  const std::string& var = *l.environment_variable;
  if (l.service_id) {
    std::string name = var + "_" + format_service_id(*l.service_id, true);
    if (auto v = env.get(name)) {
      // Records the suffixed name that actually matched, but the service id as it was given,
      // before formatting. The empty location marks the environment as the source.
      Found f{std::move(*v), EnvConfigSource{name, {}, {*l.service_id}}};
      trace("(service env) " + name + " = " + debug_pair(f));
      return f;
    }
  }
  if (auto v = env.get(var)) {
    Found f{std::move(*v), EnvConfigSource{var, {}, {}}};
    trace("(global env) " + var + " = " + debug_pair(f));
    return f;
  }
  trace("(env) no value set for " + var);
  return std::nullopt;
}

// `profile_key` must be set; the caller checks it. The order is the same as for the environment:
// the service's own value, then the profile's.
std::optional<Found> from_profile(const SettingLookup& l, const EnvConfigSections& sections) {
  const std::string& key = *l.profile_key;
  const std::string& profile = sections.selected_profile();
  if (l.service_id) {
    // The service lookup takes two steps. The profile's `services` property names a section, and
    // the key is read from the service's group inside it: `services` = dev, service id "My
    // Service" and key endpoint_url look up services, dev, my-service, endpoint_url. If either
    // step finds nothing, the search falls through to the profile's own key.
    if (auto services = sections.selected_property("services")) {
      PropertiesKey pk{"services", std::string(*services), format_service_id(*l.service_id, false), key};
      if (auto v = sections.other_sections().get(pk)) {
        // The location is the selected profile, not the services section that held the value.
        Found f{std::string(*v), EnvConfigSource{key, {profile}, {*l.service_id}}};
        trace("(service profile) " + key + " = " + debug_pair(f));
        return f;
      }
    }
  }
  if (auto v = sections.selected_property(key)) {
    Found f{std::string(*v), EnvConfigSource{key, {profile}, {}}};
    trace("(global profile) " + key + " = " + debug_pair(f));
    return f;
  }
  trace("(service profile) no value set for " + key);
  return std::nullopt;
}

}  // namespace

// A service match in the environment reads "service-specific (`My Service`) environment variable
// key: `OVX_ENDPOINT_URL_MY_SERVICE`"; a plain match in profile dev reads "global profile (`dev`)
// key: `endpoint_url`".
std::string EnvConfigSource::to_string() const {
  std::string out = scope.service_id ? "service-specific (`" + *scope.service_id + "`)" : std::string("global");
  out += ' ';
  out += location.profile_name ? "profile (`" + *location.profile_name + "`)" : std::string("environment variable");
  out += " key: `" + key + "`";
  return out;
}

// Absence carries meaning here: no profile name is written as the environment, and no service id
// as the global scope.
ovx_fernix_types::WriteResult EnvConfigSource::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  using ovx_fernix_types::DiagnosticWriter;
  return w.record("EnvConfigSource")
      .field("key", key)
      .field_with("location",
                  [&](DiagnosticWriter& fw) {
                    if (!location.profile_name) return fw.write("Environment");
                    return fw.record("Profile").field("name", *location.profile_name).finish();
                  })
      .field_with("scope",
                  [&](DiagnosticWriter& fw) {
                    if (!scope.service_id) return fw.write("Global");
                    return fw.record("Service").field("service_id", *scope.service_id).finish();
                  })
      .finish();
}

// Appends the inner error's text first and the source after it, so `err` must not be null.
void EnvConfigError::display(std::string& out) const {
  err->display(out);
  out += ". source: ";
  out += property_source;
}

ovx_fernix_types::WriteResult EnvConfigError::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("EnvConfigError")
      .field("property_source", property_source)
      .field_with("err", [&](ovx_fernix_types::DiagnosticWriter& fw) { return err->write_diagnostic(fw); })
      .finish();
}

std::optional<std::pair<std::string, EnvConfigSource>> load_env_config_value(const SettingLookup& lookup,
                                                                             const ovx::base::Environment& env,
                                                                             const EnvConfigSections* sections) {
  // Both searches run even when the environment already has a value, so the trace shows what each
  // one found. A null `sections` or an unset key skips that search.
  std::optional<Found> env_value, profile_value;
  if (lookup.environment_variable) env_value = from_environment(lookup, env);
  if (sections && lookup.profile_key) profile_value = from_profile(lookup, *sections);
  // This order is what gives the environment precedence; if both are empty, the caller gets an
  // empty optional.
  if (env_value) return env_value;
  return profile_value;
}

}  // namespace ovx_runtime::env_config
