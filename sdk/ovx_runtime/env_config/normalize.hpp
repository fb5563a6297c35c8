// The parsed and normalised profile set: profiles and pellan-session sections by name, and the
// sub-properties of other sections (such as `services`) under a four-part key.
//
// Built once per load by `parse_env_config_files` and only read afterwards, so it may be shared
// between threads. Normalisation never fails: what breaks a naming rule is dropped with a warning
// under "ovx_runtime::env_config::normalize".
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sdk/ovx_runtime/env_config/source.hpp"

namespace ovx_runtime::env_config {

// Header text -> (lower-cased key -> value) of one file.
using RawSections = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

struct Property {
  std::string key;
  std::string value;
  // The values of the secret keys (`ovx_secret_access_key`, `ovx_session_token`) print redacted.
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

// A profile or a pellan-session section.
class SectionInner {
 public:
  explicit SectionInner(std::string name) : m_name(std::move(name)) {}
  [[nodiscard]] const std::string& name() const { return m_name; }
  // The value of the key, looked up ASCII-lower-cased.
  [[nodiscard]] std::optional<std::string_view> get(std::string_view key) const;
  // Stores under the lower-cased key, replacing an older value.
  void insert(Property p);
  [[nodiscard]] const std::map<std::string, Property>& properties() const { return m_properties; }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.record("SectionInner").field("name", m_name).field("properties", m_properties).finish();
  }

 private:
  std::string m_name;
  std::map<std::string, Property> m_properties;
};
// A profile section: its diagnostic text is "Profile(SectionInner { ... })".
class Profile : public SectionInner {
 public:
  using SectionInner::SectionInner;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.tuple("Profile").value(static_cast<const SectionInner&>(*this)).finish();
  }
};

// A pellan-session section: "PellanSession(SectionInner { ... })".
class PellanSession : public SectionInner {
 public:
  using SectionInner::SectionInner;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.tuple("PellanSession").value(static_cast<const SectionInner&>(*this)).finish();
  }
};

struct PropertiesKey {
  std::string section_key;
  std::string section_name;
  std::string property_name;
  std::optional<std::string> sub_property_name;
  auto operator<=>(const PropertiesKey&) const = default;
  // "[section_key section_name].property_name[.sub_property_name]".
  [[nodiscard]] std::string to_string() const;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.record("PropertiesKey")
        .field("section_key", section_key)
        .field("section_name", section_name)
        .field("property_name", property_name)
        .field("sub_property_name", sub_property_name)
        .finish();
  }
};

class PropertiesKeyBuilder {
 public:
  PropertiesKeyBuilder& section_key(std::string v) { m_key.section_key = std::move(v); m_have |= 1; return *this; }
  PropertiesKeyBuilder& section_name(std::string v) { m_key.section_name = std::move(v); m_have |= 2; return *this; }
  PropertiesKeyBuilder& property_name(std::string v) { m_key.property_name = std::move(v); m_have |= 4; return *this; }
  PropertiesKeyBuilder& sub_property_name(std::string v) { m_key.sub_property_name = std::move(v); return *this; }
  // "A section_key is required", "A section_name is required", "A property_name is required".
  [[nodiscard]] std::expected<PropertiesKey, std::string> build() const;

 private:
  PropertiesKey m_key;
  unsigned m_have = 0;
};

class Properties {
 public:
  // Inserts or replaces; a replacement is traced under "ovx_runtime::env_config::property".
  void insert(PropertiesKey key, std::string value);
  [[nodiscard]] std::optional<std::string_view> get(const PropertiesKey& key) const;
  [[nodiscard]] const std::map<PropertiesKey, std::string>& inner() const { return m_inner; }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.record("Properties").field("inner", m_inner).finish();
  }

 private:
  std::map<PropertiesKey, std::string> m_inner;
};

class EnvConfigSections {
 public:
  EnvConfigSections() = default;  // empty, selected profile "default"
  explicit EnvConfigSections(std::string selected_profile) : m_selected(std::move(selected_profile)) {}

  // Exact, case-sensitive name.
  [[nodiscard]] const Profile* get_profile(std::string_view name) const;
  [[nodiscard]] const PellanSession* get_pellan_session(std::string_view name) const;
  [[nodiscard]] const std::string& selected_profile() const { return m_selected; }
  // The key in the selected profile; none when that profile or key is absent.
  [[nodiscard]] std::optional<std::string_view> selected_property(std::string_view key) const;
  [[nodiscard]] const Properties& other_sections() const { return m_other; }
  [[nodiscard]] const std::map<std::string, Profile, std::less<>>& profiles() const { return m_profiles; }

  // Merges one file's raw sections under the rules of its kind.
  void normalize(const RawSections& raw, ProfileFileKind kind);
  // EnvConfigSections { profiles: {..}, selected_profile: "..", pellan_sessions: {..}, other_sections: .. }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.record("EnvConfigSections")
        .field("profiles", m_profiles)
        .field("selected_profile", m_selected)
        .field("pellan_sessions", m_pellan_sessions)
        .field("other_sections", m_other)
        .finish();
  }

 private:
  std::map<std::string, Profile, std::less<>> m_profiles;
  std::string m_selected = "default";
  std::map<std::string, PellanSession, std::less<>> m_pellan_sessions;
  Properties m_other;
};

[[nodiscard]] inline EnvConfigSections empty_env_config_sections() { return {}; }
inline void normalize_profile_sections(EnvConfigSections& s, const RawSections& raw, ProfileFileKind kind) {
  s.normalize(raw, kind);
}

// ASCII letters and digits and _ - / . % @ : +; the empty text is valid.
[[nodiscard]] bool is_valid_identifier(std::string_view s);

}  // namespace ovx_runtime::env_config
