#include "sdk/ovx_runtime/env_config/normalize.hpp"

#include <algorithm>
#include <vector>

#include "platform/base/log.hpp"
#include "sdk/ovx_runtime/env_config/detail_text.hpp"

namespace ovx_runtime::env_config {
namespace {

namespace log = ovx::base::log;
constexpr std::string_view normalize_target = "ovx_runtime::env_config::normalize";

void warn(std::string message, std::vector<log::Field> fields = {}) {
  if (log::enabled(log::Level::warning, normalize_target))
    log::write(log::Level::warning, normalize_target, std::move(message), std::move(fields));
}

struct SectionHeader {
  std::optional<std::string_view> prefix;
  std::string_view name;
};

SectionHeader parse_section_header(std::string_view raw) {
  std::string_view text = detail::trim_blank(raw);
  size_t split = text.find_first_of(" \t");
  if (split == std::string_view::npos) return {std::nullopt, text};
  return {detail::trim_unicode_whitespace(text.substr(0, split)), detail::trim_unicode_whitespace(text.substr(split + 1))};
}

std::string bq(std::string_view s) { return "`" + std::string(s) + "`"; }

// Logs and returns false when the section breaks the naming rules of its file kind.
bool validate_section_for_kind(const SectionHeader& h, ProfileFileKind kind) {
  std::string name(h.name);
  if (kind == ProfileFileKind::Config) {
    if (h.prefix) {
      if (is_valid_identifier(h.name)) return true;
      warn("section [" + std::string(*h.prefix) + " " + name + "] ignored; " + bq(name) + " is not a valid identifier");
      return false;
    }
    if (h.name == "default") return true;
    warn("profile [" + name +
         "] ignored; sections in the OVX config file (other than [default]) must have a prefix i.e. [profile my-profile]");
    return false;
  }
  if (h.prefix == "profile") {
    warn("profile " + bq(name) + " ignored because credential profiles must NOT begin with `profile`");
    return false;
  }
  if (h.prefix) {
    warn("section [" + std::string(*h.prefix) + " " + name +
         "] ignored; config must be in the OVX config file rather than the credentials file");
    return false;
  }
  if (is_valid_identifier(h.name)) return true;
  warn("profile [" + name + "] ignored because " + bq(name) + " is not a valid identifier");
  return false;
}

}  // namespace

bool is_valid_identifier(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok && std::string_view("_-/.%@:+").find(c) == std::string_view::npos) return false;
  }
  return true;
}

ovx_fernix_types::WriteResult Property::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  std::string lower = detail::ascii_lower(key);
  if (lower == "ovx_secret_access_key" || lower == "ovx_session_token")
    return w.record("Property").field("key", key).field("value", ovx_fernix_types::Redacted{}).finish();
  return w.record("Property").field("key", key).field("value", value).finish();
}

std::optional<std::string_view> SectionInner::get(std::string_view key) const {
  auto it = m_properties.find(detail::ascii_lower(key));
  if (it == m_properties.end()) return std::nullopt;
  return std::string_view(it->second.value);
}

void SectionInner::insert(Property p) {
  std::string key = detail::ascii_lower(p.key);
  m_properties.insert_or_assign(std::move(key), std::move(p));
}

std::string PropertiesKey::to_string() const {
  std::string out = "[" + section_key + " " + section_name + "]." + property_name;
  if (sub_property_name) out += "." + *sub_property_name;
  return out;
}

std::expected<PropertiesKey, std::string> PropertiesKeyBuilder::build() const {
  if (!(m_have & 1)) return std::unexpected(std::string("A section_key is required"));
  if (!(m_have & 2)) return std::unexpected(std::string("A section_name is required"));
  if (!(m_have & 4)) return std::unexpected(std::string("A property_name is required"));
  return m_key;
}

void Properties::insert(PropertiesKey key, std::string value) {
  auto [it, inserted] = m_inner.try_emplace(std::move(key), value);
  if (inserted) return;
  constexpr std::string_view target = "ovx_runtime::env_config::property";
  if (log::enabled(log::Level::trace, target))
    log::write(log::Level::trace, target,
               "overwriting " + it->first.to_string() + ": was " + it->second + ", now " + value);
  it->second = std::move(value);
}

std::optional<std::string_view> Properties::get(const PropertiesKey& key) const {
  auto it = m_inner.find(key);
  if (it == m_inner.end()) return std::nullopt;
  return std::string_view(it->second);
}

const Profile* EnvConfigSections::get_profile(std::string_view name) const {
  auto it = m_profiles.find(name);
  return it == m_profiles.end() ? nullptr : &it->second;
}

const PellanSession* EnvConfigSections::get_pellan_session(std::string_view name) const {
  auto it = m_pellan_sessions.find(name);
  return it == m_pellan_sessions.end() ? nullptr : &it->second;
}

std::optional<std::string_view> EnvConfigSections::selected_property(std::string_view key) const {
  const Profile* p = get_profile(m_selected);
  return p ? p->get(key) : std::nullopt;
}

void EnvConfigSections::normalize(const RawSections& raw, ProfileFileKind kind) {
  struct Accepted {
    SectionHeader header;
    const std::unordered_map<std::string, std::string>* properties;
  };
  std::vector<Accepted> accepted;
  bool has_profile_default = false;
  for (const auto& [text, properties] : raw) {
    SectionHeader h = parse_section_header(text);
    if (!validate_section_for_kind(h, kind)) continue;
    if (h.prefix == "profile" && h.name == "default") has_profile_default = true;
    accepted.push_back({h, &properties});
  }

  for (const Accepted& a : accepted) {
    const SectionHeader& h = a.header;
    std::string name(h.name);
    SectionInner* target = nullptr;
    if (!h.prefix || h.prefix == "profile") {
      if (!h.prefix && has_profile_default) {
        warn("profile `[default]` ignored because `[profile default]` was found which takes priority");
        continue;
      }
      target = &m_profiles.try_emplace(name, name).first->second;
    } else if (h.prefix == "pellan-session") {
      target = &m_pellan_sessions.try_emplace(name, name).first->second;
    }
    if (target) {
      for (const auto& [key, value] : *a.properties) {
        if (is_valid_identifier(key)) {
          target->insert(Property{key, value});
        } else {
          warn("key ignored because " + bq(key) + " was not a valid identifier", {{"profile", name}, {"key", key}});
        }
      }
      continue;
    }
    std::string prefix(*h.prefix);
    for (const auto& [group, value] : *a.properties) {
      if (!is_valid_identifier(group)) {
        warn("`[" + prefix + " " + name + "]." + group + "` ignored because " + bq(group) + " was not a valid identifier");
        continue;
      }
      std::string_view all = value;
      for (size_t start = 0; start <= all.size();) {
        size_t nl = std::min(all.find('\n', start), all.size());
        std::string_view line = all.substr(start, nl - start);
        start = nl + 1;
        if (line.empty()) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
          warn(bq(line) + " ignored because it is not a valid sub-property");
          continue;
        }
        m_other.insert(PropertiesKey{prefix, name, group, std::string(detail::trim_blank(line.substr(0, eq)))},
                       std::string(detail::trim_blank(line.substr(eq + 1))));
      }
    }
  }
}

}  // namespace ovx_runtime::env_config
