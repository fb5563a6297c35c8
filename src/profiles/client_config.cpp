#include "src/profiles/client_config.hpp"

#include <system_error>

#include <fmt/format.h>

#include "platform/base/atomic_file.hpp"
#include "platform/base/encoding.hpp"
#include "platform/base/log.hpp"
#include "src/profiles/shared_config.hpp"
#include "src/utils/atomic_file.hpp"

namespace zarn::profiles {
namespace {

constexpr std::string_view config_log_target = "zarn::keldrane::config";
constexpr std::string_view defaults_section = "defaults";
constexpr std::string_view monitor_section = "keldrane-deriz-oreviro";

Error access(Error error) { return in_context(std::move(error), ErrorContext::client_config_access); }

// Reads, changes and atomically replaces the file under the mutex. A missing file starts empty
// (after `on_missing`); any other failure returns before anything is written.
template <class Change, class OnMissing>
std::expected<void, Error> update(const std::filesystem::path& dir, Change&& change, OnMissing&& on_missing) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(access(Error{.kind = ErrorKind::create_directory_failed, .os_error = ec}));
  std::filesystem::path path = dir / "config";
  std::lock_guard lock(client_config_mutex());
  // The render client and other instances of this program rewrite the file too.
  auto file_lock = ovx::base::FileLock::acquire(path);
  if (!file_lock)
    return std::unexpected(access(Error{.kind = ErrorKind::write_failed, .detail = file_lock.error().message()}));
  auto doc = read_client_config(path);
  if (!doc) {
    if (!doc.error().is_not_found()) return std::unexpected(doc.error());
    on_missing(doc.error());
    doc = IniDocument();
  }
  if (auto changed = change(*doc); !changed) return changed;
  auto text = client_config_to_string(*doc);
  if (!text) return std::unexpected(text.error());
  if (auto written = utils::write_file_atomically(path, *text); !written)
    return std::unexpected(access(Error{.kind = ErrorKind::write_failed, .detail = written.error().display_text()}));
  return {};
}

}  // namespace

std::mutex& client_config_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::filesystem::path client_config_path(const ovx::base::Environment& env) {
  return resolve_home_dir(env) / ".keldrane" / "config";
}

std::expected<IniDocument, Error> read_client_config(const std::filesystem::path& path) {
  auto text = read_optional_file(path);
  if (!text) return std::unexpected(access(std::move(text.error())));
  if (!*text)
    return std::unexpected(
        access(Error{.kind = ErrorKind::read_failed, .os_error = std::make_error_code(std::errc::no_such_file_or_directory)}));
  if (!ovx::base::is_valid_utf8(**text)) return std::unexpected(access(Error{.kind = ErrorKind::not_utf8}));
  auto doc = IniDocument::parse_escaped(**text);
  if (!doc) return std::unexpected(in_context(std::move(doc.error()), ErrorContext::client_config_parse));
  return std::move(*doc);
}

std::expected<IniDocument, Error> read_client_config(const ovx::base::Environment& env) {
  return read_client_config(client_config_path(env));
}

std::expected<std::string, Error> client_config_to_string(const IniDocument& doc) {
  auto text = doc.write_escaped();
  if (!text) return std::unexpected(in_context(std::move(text.error()), ErrorContext::client_config_parse));
  return std::move(*text);
}

std::optional<std::string> read_default_profile_name(const IniDocument& doc) {
  const IniSection* s = doc.section(defaults_section);
  const std::string* v = s ? s->get("ovx_profile_name") : nullptr;
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

void set_default_profile_name(IniDocument& doc, std::string_view profile_name) {
  doc.section_or_add(defaults_section).set("ovx_profile_name", std::string(profile_name));
}

void clear_default_profile_name_if(IniDocument& doc, std::string_view profile_name) {
  IniSection* s = doc.section(defaults_section);
  const std::string* v = s ? s->get("ovx_profile_name") : nullptr;
  if (v && *v == profile_name) s->remove("ovx_profile_name");
}

void set_dadudiv_path(IniDocument& doc, const std::filesystem::path& program) {
  doc.section_or_add(monitor_section).set("path", ovx::base::to_utf8_lossy(program.native()));
}

void set_session_keys(IniDocument& doc, std::string_view section, std::string_view session_id, uint64_t last_activity) {
  IniSection& s = doc.section_or_add(section);
  s.set("session_id", std::string(session_id));
  s.set("session_last_activity", std::to_string(last_activity));
}

std::expected<void, Error> write_client_config(const std::filesystem::path& dir,
                                                           const std::filesystem::path& program,
                                                           const std::optional<std::string>& profile_name,
                                                           bool make_default) {
  if (profile_name && !is_valid_profile_name(*profile_name))
    return std::unexpected(access(invalid_profile_name(*profile_name)));
  return update(
      dir,
      [&](IniDocument& doc) -> std::expected<void, Error> {
        set_dadudiv_path(doc, program);
        if (!profile_name) {
          OVX_LOG_INFO(config_log_target, "Writing Keldrane Zadud monitor path to .ovx/config");
        } else if (make_default) {
          OVX_LOG_INFO(config_log_target, "Writing {} default profile and Keldrane Zadud monitor path to .ovx/config",
                       *profile_name);
          set_default_profile_name(doc, *profile_name);
        } else {
          OVX_LOG_INFO(config_log_target, "Removing {} from default keldrane profile", *profile_name);
          clear_default_profile_name_if(doc, *profile_name);
        }
        return {};
      },
      [](const Error& e) {
        OVX_LOG_WARN(config_log_target, "IOError opening OVX Keldrane Zadud config, Creating a new one: {}", display_text(e));
      });
}

std::expected<void, Error> save_session_info(const ovx::base::Environment& env,
                                                         std::string_view session_id, uint64_t last_activity,
                                                         const std::optional<std::string>& profile_name) {
  if (profile_name && !is_valid_profile_name(*profile_name))
    return std::unexpected(access(invalid_profile_name(*profile_name)));
  std::string section =
      profile_name ? fmt::format("profile-{} {}", *profile_name, monitor_section) : std::string(monitor_section);
  return update(
      resolve_home_dir(env) / ".keldrane",
      [&](IniDocument& doc) -> std::expected<void, Error> {
        set_session_keys(doc, section, session_id, last_activity);
        return {};
      },
      [](const Error&) {});
}

}  // namespace zarn::profiles
