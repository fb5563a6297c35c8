#include "sdk/ovx_runtime/env_config.hpp"

#include "platform/base/log.hpp"

namespace ovx_runtime::env_config {
namespace {

namespace log = ovx::base::log;
constexpr std::string_view target = "ovx_runtime::env_config";

void trace(std::string message) {
  if (log::enabled(log::Level::trace, target)) log::write(log::Level::trace, target, std::move(message));
}

// Only ASCII letters change case: identifiers of services are ASCII.
std::string format_service_id(std::string_view id, bool for_env) {
  std::string out(id);
  for (char& c : out) {
    if (c == ' ') c = for_env ? '_' : '-';
    else if (for_env && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!for_env && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

using Found = std::pair<std::string, EnvConfigSource>;

std::string debug_pair(const Found& f) {
  std::string out = "(\"" + f.first + "\", ";
  ovx_fernix_types::StringSink sink(out);
  ovx_fernix_types::DiagnosticWriter w(sink, false);
  (void)f.second.write_diagnostic(w);
  return out + ")";
}

std::optional<Found> from_environment(const SettingLookup& l, const ovx::base::Environment& env) {
  const std::string& var = *l.environment_variable;
  if (l.service_id) {
    std::string name = var + "_" + format_service_id(*l.service_id, true);
    if (auto v = env.get(name)) {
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

std::optional<Found> from_profile(const SettingLookup& l, const EnvConfigSections& sections) {
  const std::string& key = *l.profile_key;
  const std::string& profile = sections.selected_profile();
  if (l.service_id) {
    if (auto services = sections.selected_property("services")) {
      PropertiesKey pk{"services", std::string(*services), format_service_id(*l.service_id, false), key};
      if (auto v = sections.other_sections().get(pk)) {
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

std::string EnvConfigSource::to_string() const {
  std::string out = scope.service_id ? "service-specific (`" + *scope.service_id + "`)" : std::string("global");
  out += ' ';
  out += location.profile_name ? "profile (`" + *location.profile_name + "`)" : std::string("environment variable");
  out += " key: `" + key + "`";
  return out;
}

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
  std::optional<Found> env_value, profile_value;
  if (lookup.environment_variable) env_value = from_environment(lookup, env);
  if (sections && lookup.profile_key) profile_value = from_profile(lookup, *sections);
  if (env_value) return env_value;
  return profile_value;
}

}  // namespace ovx_runtime::env_config
