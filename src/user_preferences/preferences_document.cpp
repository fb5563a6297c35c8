/*
 * Converts the preferences document between JSON text and plain structs. Reading nests: the
 * document reader hands each entry of profiles to the profile reader, and the first error is
 * passed up unchanged, so a caller gets a whole document or none. A separate reader takes just the
 * version, which works even when the rest has a shape the full reader refuses.
 */
#include "src/user_preferences/preferences_document.hpp"

#include "platform/base/json_writer.hpp"

namespace zarn::user_preferences {
using ovx::base::json::Reader;
using ovx::base::json::Result;

namespace {

// The callback gets the position of a field in the name list, so 0 is updatedAt and 1 is values.
// Reordering the names means changing the index tests here and below.
Result<ProfilePreferences> read_profile(Reader& reader) {
  ProfilePreferences p;
  auto seen = reader.read_struct("ProfilePreferences", {"updatedAt", "values"}, [&](Reader& in, size_t i) -> Result<void> {
    if (i == 0) {
      auto v = in.read_string();
      if (!v) return std::unexpected(v.error());
      p.updated_at = std::move(*v);
      return {};
    }
    // Starting from an empty map means the result holds the entries of one values object and no
    // mixture.
    p.values.clear();
    return in.read_map("a map", [&](Reader& value, std::string key) -> Result<void> {
      auto v = value.read_string();
      if (!v) return std::unexpected(v.error());
      // A key delivered twice keeps its later value.
      p.values.insert_or_assign(std::move(key), std::move(*v));
      return {};
    });
  });
  if (!seen) return std::unexpected(seen.error());
  // updatedAt is required, while absent values leave an empty map. A struct written as a JSON
  // array has no field names to miss, so there the error speaks of the length, with 2 as the
  // expected one.
  if (!seen->present[0]) {
    if (seen->from_array) return std::unexpected(reader.invalid_length(seen->array_length, "ProfilePreferences", 2));
    return std::unexpected(reader.missing_field("updatedAt"));
  }
  return p;
}

Result<PreferencesDocument> read_document(Reader& reader) {
  PreferencesDocument d;
  auto seen = reader.read_struct("PreferencesDocument", {"version", "profiles"}, [&](Reader& in, size_t i) -> Result<void> {
    if (i == 0) {
      auto v = in.read_u32();
      if (!v) return std::unexpected(v.error());
      d.version = *v;
      return {};
    }
    d.profiles.clear();
    return in.read_map("a map", [&](Reader& value, std::string name) -> Result<void> {
      auto p = read_profile(value);
      if (!p) return std::unexpected(p.error());
      d.profiles.insert_or_assign(std::move(name), std::move(*p));
      return {};
    });
  });
  if (!seen) return std::unexpected(seen.error());
  // The version is required and has to come from the text: without this check the struct's default
  // of 1 would stand in for it. Absent profiles are accepted as none.
  if (!seen->present[0]) {
    if (seen->from_array) return std::unexpected(reader.invalid_length(seen->array_length, "PreferencesDocument", 2));
    return std::unexpected(reader.missing_field("version"));
  }
  return d;
}

Result<uint32_t> read_version(Reader& reader) {
  uint32_t version = 0;
  auto seen = reader.read_struct("VersionOnly", {"version"}, [&](Reader& in, size_t) -> Result<void> {
    auto v = in.read_u32();
    if (!v) return std::unexpected(v.error());
    version = *v;
    return {};
  });
  if (!seen) return std::unexpected(seen.error());
  if (!seen->present[0]) {
    if (seen->from_array) return std::unexpected(reader.invalid_length(seen->array_length, "VersionOnly", 1));
    return std::unexpected(reader.missing_field("version"));
  }
  return version;
}

}  // namespace

Result<PreferencesDocument> read_preferences_document(std::string_view bytes) {
  return ovx::base::json::read_document<PreferencesDocument>(bytes, read_document);
}

Result<uint32_t> read_preferences_version(std::string_view bytes) {
  return ovx::base::json::read_document<uint32_t>(bytes, read_version);
}

// The maps iterate in key order, so equal documents give identical text. A profile without values
// still gets an empty values object.
std::string serialize_preferences_document(const PreferencesDocument& document) {
  ovx::base::json::Writer w(ovx::base::json::Writer::Style::pretty);
  w.begin_object().key("version").unsigned_integer(document.version).key("profiles").begin_object();
  for (const auto& [name, profile] : document.profiles) {
    w.key(name).begin_object().key("updatedAt").string(profile.updated_at).key("values").begin_object();
    for (const auto& [key, value] : profile.values) w.key(key).string(value);
    // Closes values, then the profile; the pair after the loop closes profiles, then the document.
    w.end_object().end_object();
  }
  w.end_object().end_object();
  return w.take();
}

}  // namespace zarn::user_preferences
