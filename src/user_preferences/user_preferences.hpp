// The per-profile preferences store, kept in user-preferences.json beside settings.json and
// shared by the application processes of all profiles.
//
// Every change is a read-modify-write cycle under an exclusive lock file, so concurrent processes
// never lose each other's keys; the file is replaced by one atomic rename. A file that cannot be
// parsed, or is not UTF-8, is moved aside under a time-stamped name; a file of a newer format version is left
// untouched and makes the store read-only for the rest of the process.
//
// Not thread-safe: the shared instance lives behind the application's reader-writer lock, taken
// for writing around every call.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/base/atomic_file.hpp"
#include "platform/base/system_time.hpp"
#include "src/user_preferences/error.hpp"
#include "src/user_preferences/preferences_document.hpp"

namespace zarn::user_preferences {

inline constexpr std::string_view target = "zarn::user_preferences";

// The outcome of one read of the file.
struct Loaded {};
struct Missing {};
struct Corrupt {
  std::filesystem::path moved_to;
};
struct Unreadable {
  std::string error;
};
struct NewerVersion {
  uint32_t version;
};
using PreferencesLoadState = std::variant<Loaded, Missing, Corrupt, Unreadable, NewerVersion>;

struct LoadResult {
  PreferencesDocument document;
  PreferencesLoadState state;
};

using Clock = std::function<ovx::base::SystemTime()>;

class UserPreferences {
 public:
  // Reads the file once; never fails (a problem becomes the load state).
  static UserPreferences open(std::filesystem::path path, Clock clock = ovx::base::SystemTime::now);

  // One read, with its side effects: logging, and moving a corrupt file aside.
  static LoadResult load_document(const std::filesystem::path& path, const Clock& clock);

  // The profile's values (re-read from the file while the store is writable); empty when none.
  std::map<std::string, std::string> get_profile_values(const std::string& profile);

  // A non-empty value sets the key, an empty one removes it. Nothing is written on an error.
  [[nodiscard]] std::expected<void, Error> set_profile_values(const std::string& profile,
                                                              const std::map<std::string, std::string>& changes);
  [[nodiscard]] std::expected<void, Error> clear_profile(const std::string& profile);
  // Deletes the file and its lock file, and refuses every later change in this process.
  void clear_all();

  const std::filesystem::path& path() const { return m_path; }
  const PreferencesLoadState& load_state() const { return m_load_state; }
  // Why every change is refused (newer_version or cleared); none while the store is writable.
  const std::optional<Error>& read_only_reason() const { return m_read_only_reason; }
  const PreferencesDocument& document() const { return m_document; }

 private:
  UserPreferences(std::filesystem::path path, Clock clock) : m_path(std::move(path)), m_clock(std::move(clock)) {}
  // Re-reads under the lock for a change; the document to change, or why it cannot be changed.
  std::expected<PreferencesDocument, Error> reread_for_change();
  std::expected<void, Error> write(const PreferencesDocument& document);

  std::filesystem::path m_path;
  Clock m_clock;
  std::optional<Error> m_read_only_reason;
  PreferencesDocument m_document;
  PreferencesLoadState m_load_state = Missing{};
};

inline constexpr size_t max_key_length = 128;
inline constexpr size_t max_value_bytes = 8192;
inline constexpr size_t max_keys_per_profile = 128;
inline constexpr size_t max_file_bytes = 1048576;

// "." + the file name + ".lock", beside the file.
std::filesystem::path preferences_lock_path(const std::filesystem::path& path);

// Waits for the file's inter-process lock (ovx::base::FileLock, on the lock file above, created
// 0666 less the umask); none (after a warning) when the lock file cannot be opened or locked in
// time, and the caller goes on without it. The wait is bounded so that an instance stopped while
// it holds the lock (suspended, or stuck on a hung file system) cannot hold every other instance's
// preference saves, and the pages waiting on them, for as long as it stays stopped.
std::optional<ovx::base::FileLock> lock_preferences_file(const std::filesystem::path& path,
                                                         std::chrono::milliseconds wait = ovx::base::default_lock_wait);

}  // namespace zarn::user_preferences
