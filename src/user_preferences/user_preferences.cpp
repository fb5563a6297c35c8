/*
 * Keeps per-profile string settings in one versioned document on disk, with the last good copy in
 * memory. Reads go through load_document, whose state decides whether the memory copy is replaced,
 * kept or emptied. A change is checked first, then applied to a document freshly read from disk,
 * and write() puts that document in memory only once it is on disk. The read-only reason, set by a
 * newer file version or by clear_all, outlives the call that set it and turns later changes away.
 */
#include "src/user_preferences/user_preferences.hpp"

#include <system_error>

#include "platform/base/encoding.hpp"
#include "platform/base/file_system.hpp"
#include "platform/base/log.hpp"
#include "src/utils/atomic_file.hpp"
#include "src/utils/corrupt_copy.hpp"

namespace zarn::user_preferences {
namespace fs = std::filesystem;

namespace {

Error newer_version_reason(uint32_t version) { return Error{.kind = ErrorKind::newer_version, .version = version}; }

// Accepts an ASCII letter followed by ASCII letters, digits, '-', '.', ':' or '_': "ui.theme:2"
// passes, while "2x", "_x" and the empty key do not. The ranges are spelled out, so the result
// does not depend on the locale.
bool valid_key(std::string_view key) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (key.empty() || !letter(key[0])) return false;
  for (char c : key.substr(1)) {
    if (!(letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '_')) return false;
  }
  return true;
}

// Characters of a UTF-8 text (the key-length limit counts characters, not bytes).
size_t char_count(std::string_view s) {
  size_t n = 0;
  // Counts every byte except UTF-8 continuation bytes (10xxxxxx). "é" is C3 A9: C3 counts, A9 does
  // not, giving 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

fs::path preferences_lock_path(const fs::path& path) {
  return path.parent_path() / ("." + path.filename().string() + ".lock");
}

std::optional<ovx::base::FileLock> lock_preferences_file(const fs::path& path, std::chrono::milliseconds wait) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // The lock file holds nothing: ordinary permission bits, as the preferences file has.
  auto file = ovx::base::FileLock::open_lock_file(path, 0666);
  if (!file) {
    OVX_LOG_WARN(target, "Could not open the preferences lock file: {}", file.error().message());
    return std::nullopt;
  }
  auto lock = ovx::base::FileLock::lock(std::move(*file), wait);
  if (!lock) {
    OVX_LOG_WARN(target, "Could not lock the preferences file: {}", lock.error().message());
    return std::nullopt;
  }
  return std::move(*lock);
}

// Only a file that was read but cannot be used is moved aside. A missing, unreadable or
// newer-version file stays as it is, and in each of those cases the returned document is empty, so
// callers must look at the state before trusting it.
LoadResult UserPreferences::load_document(const fs::path& path, const Clock& clock) {
  auto bytes = ovx::base::real_file_system().read_file(path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return {{}, Missing{}};
    std::string error = bytes.error().message();
    OVX_LOG_ERROR(target, "Could not read {}: {}", path.string(), error);
    return {{}, Unreadable{error}};
  }
  // This has to come before the parse: a newer format might not parse here and would then be moved
  // aside as corrupt. Text without a readable version falls through to the checks below.
  if (auto version = read_preferences_version(*bytes); version && *version > current_version) {
    OVX_LOG_WARN(target, "{} has version {}, newer than {}; leaving it untouched", path.string(), *version,
                 current_version);
    return {{}, NewerVersion{*version}};
  }
  // Text that is not UTF-8 is as unusable as text that does not parse: written back, it would
  // carry the damage on.
  std::string parse_error;
  if (!ovx::base::is_valid_utf8(*bytes)) {
    parse_error = "stream did not contain valid UTF-8";
  } else if (auto document = read_preferences_document(*bytes)) {
    return {std::move(*document), Loaded{}};
  } else {
    parse_error = document.error().text();
  }

  OVX_LOG_ERROR(target, "Could not parse {}: {}", path.string(), parse_error);
  // The time is taken once so that, if the move fails, the path reported below is the very one
  // that was tried.
  ovx::base::SystemTime now = clock();
  auto moved = utils::move_aside(path, now);
  if (!moved) {
    OVX_LOG_ERROR(target, "Could not move unreadable preferences file aside: {}", moved.error().display_text());
    return {{}, Corrupt{utils::corrupt_copy_path(path, now)}};
  }
  OVX_LOG_INFO(target, "Moved unreadable preferences file to {}", moved->string());
  return {{}, Corrupt{*moved}};
}

UserPreferences UserPreferences::open(fs::path path, Clock clock) {
  UserPreferences store(std::move(path), std::move(clock));
  LoadResult loaded = load_document(store.m_path, store.m_clock);
  // The version is copied out before loaded.state is moved from below.
  if (auto* newer = std::get_if<NewerVersion>(&loaded.state)) store.m_read_only_reason = newer_version_reason(newer->version);
  store.m_document = std::move(loaded.document);
  store.m_load_state = std::move(loaded.state);
  return store;
}

std::map<std::string, std::string> UserPreferences::get_profile_values(const std::string& profile) {
  // Once read-only, the store answers from memory and no longer touches the file.
  if (!m_read_only_reason) {
    LoadResult loaded = load_document(m_path, m_clock);
    if (auto* newer = std::get_if<NewerVersion>(&loaded.state)) {
      m_read_only_reason = newer_version_reason(newer->version);
      m_document = PreferencesDocument{};
    } else if (!std::holds_alternative<Unreadable>(loaded.state)) {
      // Missing and Corrupt bring an empty document and so clear the memory copy. Unreadable skips
      // this, so a passing read error leaves the last known values in place.
      m_document = std::move(loaded.document);
    }
  }
  auto it = m_document.profiles.find(profile);
  if (it == m_document.profiles.end()) return {};
  return it->second.values;
}

// Missing and Corrupt count as success with an empty document, so the change starts a new file.
// Unreadable is refused, because saving would replace contents nobody could read.
std::expected<PreferencesDocument, Error> UserPreferences::reread_for_change() {
  LoadResult loaded = load_document(m_path, m_clock);
  if (auto* unreadable = std::get_if<Unreadable>(&loaded.state))
    return std::unexpected(Error{.kind = ErrorKind::unreadable, .path = m_path, .detail = unreadable->error});
  if (auto* newer = std::get_if<NewerVersion>(&loaded.state)) {
    m_read_only_reason = newer_version_reason(newer->version);
    return std::unexpected(*m_read_only_reason);
  }
  return std::move(loaded.document);
}

std::expected<void, Error> UserPreferences::write(const PreferencesDocument& document) {
  std::string bytes = serialize_preferences_document(document);
  // Checked before anything on disk is touched; exactly 1048576 bytes still pass.
  if (bytes.size() > max_file_bytes) return std::unexpected(Error{.kind = ErrorKind::file_too_large, .size = bytes.size()});
  std::error_code ec;
  fs::create_directories(m_path.parent_path(), ec);
  if (ec) return std::unexpected(Error{.kind = ErrorKind::create_directory_failed, .path = m_path.parent_path(), .os_error = ec});
  if (auto w = utils::write_file_atomically(m_path, bytes); !w)
    return std::unexpected(Error{.kind = ErrorKind::write_failed, .path = m_path, .detail = w.error().display_text()});
  // Reached only after a successful write, so a failed save leaves memory as it was.
  m_document = document;
  return {};
}

std::expected<void, Error> UserPreferences::set_profile_values(const std::string& profile,
                                                               const std::map<std::string, std::string>& changes) {
  for (const auto& [key, value] : changes) {
    // Length is tested before the character set, so an overlong key with bad characters reports
    // key_too_long. The whole batch is checked before any of it is applied.
    if (char_count(key) > max_key_length) return std::unexpected(Error{.kind = ErrorKind::key_too_long, .key = key});
    if (!valid_key(key)) return std::unexpected(Error{.kind = ErrorKind::invalid_key, .key = key});
    if (value.size() > max_value_bytes)
      return std::unexpected(Error{.kind = ErrorKind::value_too_large, .key = key, .size = value.size()});
  }
  if (m_read_only_reason) return std::unexpected(*m_read_only_reason);

  auto lock = lock_preferences_file(m_path);
  auto document = reread_for_change();
  if (!document) return std::unexpected(document.error());

  // Creates an empty entry for an unknown profile; it is dropped again below if no value ends up
  // in it.
  ProfilePreferences& entry = document->profiles[profile];
  const std::map<std::string, std::string> before = entry.values;
  for (const auto& [key, value] : changes) {
    if (value.empty()) {
      entry.values.erase(key);
    } else {
      entry.values.insert_or_assign(key, value);
    }
  }
  // The limit applies to the result, not to the batch: with 128 keys stored, removing one and
  // adding another still passes.
  if (entry.values.size() > max_keys_per_profile)
    return std::unexpected(Error{.kind = ErrorKind::too_many_keys, .size = entry.values.size()});

  // Must be computed before the erase below, which destroys the object entry refers to.
  bool changed = entry.values != before;
  if (entry.values.empty()) {
    document->profiles.erase(profile);
  } else if (changed) {
    entry.updated_at = ovx::base::format_rfc3339(m_clock(), ovx::base::FractionDigits::millis).value_or("");
  }
  // Setting a key to the value it already has, or removing an absent one, ends here without a
  // write, but memory still takes the fresh document.
  if (!changed) {
    m_document = std::move(*document);
    return {};
  }
  return write(*document);
}

std::expected<void, Error> UserPreferences::clear_profile(const std::string& profile) {
  if (m_read_only_reason) return std::unexpected(*m_read_only_reason);
  auto lock = lock_preferences_file(m_path);
  auto document = reread_for_change();
  if (!document) return std::unexpected(document.error());
  // Erasing nothing means the profile had no entry, so the file need not be rewritten.
  if (document->profiles.erase(profile) == 0) {
    m_document = std::move(*document);
    return {};
  }
  return write(*document);
}

void UserPreferences::clear_all() {
  {
    auto lock = lock_preferences_file(m_path);
    std::error_code ec;
    fs::remove(m_path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      OVX_LOG_ERROR(target, "Could not delete {}: {}", m_path.string(), ec.message());
  }
  std::error_code ignored;
  fs::remove(preferences_lock_path(m_path), ignored);
  m_document = PreferencesDocument{};
  // Set even if the deletion failed, and replaces an earlier newer_version reason. Reads then find
  // the emptied document.
  m_read_only_reason = Error{.kind = ErrorKind::cleared};
}

}  // namespace zarn::user_preferences
