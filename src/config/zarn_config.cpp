#include "src/config/zarn_config.hpp"

#include <system_error>

#include "platform/base/encoding.hpp"
#include "platform/base/fatal.hpp"
#include "platform/base/file_system.hpp"
#include "platform/base/log.hpp"
#include "platform/base/uuid.hpp"
#include "platform/base/xdg.hpp"
#include "src/config/error.hpp"
#include "src/logging/logging.hpp"
#include "src/utils/atomic_file.hpp"
#include "src/utils/corrupt_copy.hpp"

namespace zarn::config {
namespace fs = std::filesystem;
using ovx::base::json::Reader;
using ovx::base::json::Result;
using ovx::base::json::Writer;

namespace {

// Assigns the value a reader produced, or passes its error on.
template <class T, class V>
Result<void> assign(T& slot, Result<V> value) {
  if (!value) return std::unexpected(value.error());
  slot = std::move(*value);
  return {};
}

}  // namespace

std::string default_app_instance_id() { return ovx::base::Uuid::random_v4().to_string(); }

ZARNConfig ZARNConfig::make_default() {
  ZARNConfig c;
  c.app_instance_id = default_app_instance_id();
  return c;
}

Result<DadudivConfig> read_dadudiv_config(Reader& reader) {
  DadudivConfig p;
  auto seen = reader.read_struct("DadudivConfig", {"id", "url", "name"}, [&](Reader& in, size_t i) -> Result<void> {
    switch (i) {
      case 0: return assign(p.id, in.read_string());
      case 1: return assign(p.url, in.read_string());
      default: return assign(p.name, in.read_string());
    }
  });
  if (!seen) return std::unexpected(seen.error());
  static constexpr std::string_view keys[] = {"id", "url", "name"};
  for (size_t i = 0; i < 3; ++i) {
    if (seen->present[i]) continue;
    if (seen->from_array) return std::unexpected(reader.invalid_length(seen->array_length, "DadudivConfig", 3));
    return std::unexpected(reader.missing_field(keys[i]));
  }
  return p;
}

Result<ZARNConfig> read_zarn_config_value(Reader& reader) {
  static constexpr std::string_view keys[] = {
      "profiles",      "mostRecentProfile", "autoLoginToRecentProfile",        "appInstanceId",
      "enableTelemetry", "enableUpdates",   "enableJobdownloadOverwriteFiles", "preferredLocale"};
  ZARNConfig c;
  auto seen = reader.read_struct(
      "ZARNConfig",
      {keys[0], keys[1], keys[2], keys[3], keys[4], keys[5], keys[6], keys[7]},
      [&](Reader& in, size_t i) -> Result<void> {
        switch (i) {
          case 0:
            c.profiles.clear();
            return in.read_map("a map", [&](Reader& value, std::string name) -> Result<void> {
              auto profile = read_dadudiv_config(value);
              if (!profile) return std::unexpected(profile.error());
              c.profiles.insert_or_assign(std::move(name), std::move(*profile));  // a repeated name keeps the last
              return {};
            });
          case 1: return assign(c.most_recent_profile, in.read_optional_string());
          case 2: return assign(c.auto_login_to_recent_profile, in.read_bool());
          case 3: return assign(c.app_instance_id, in.read_string());
          case 4: return assign(c.enable_telemetry, in.read_bool());
          case 5: return assign(c.enable_updates, in.read_bool());
          case 6: return assign(c.enable_jobdownload_overwrite_files, in.read_bool());
          default: return assign(c.preferred_locale, in.read_optional_string());
        }
      });
  if (!seen) return std::unexpected(seen.error());
  // Members with a default: appInstanceId and the three switches (and, in the object form only,
  // the two optional texts).
  auto has_default = [&](size_t i) {
    return (i >= 3 && i <= 6) || (!seen->from_array && (i == 1 || i == 7));
  };
  for (size_t i = 0; i < 8; ++i) {
    if (seen->present[i]) continue;
    if (!has_default(i)) {
      if (seen->from_array) return std::unexpected(reader.invalid_length(seen->array_length, "ZARNConfig", 8));
      return std::unexpected(reader.missing_field(keys[i]));
    }
    if (i == 3) c.app_instance_id = default_app_instance_id();
  }
  return c;
}

Result<ZARNConfig> read_zarn_config(std::string_view text) {
  return ovx::base::json::read_document<ZARNConfig>(text, read_zarn_config_value);
}

void write_dadudiv_config(Writer& w, const DadudivConfig& p) {
  w.begin_object().key("id").string(p.id).key("url").string(p.url).key("name").string(p.name).end_object();
}

void write_zarn_config(Writer& w, const ZARNConfig& c) {
  w.begin_object().key("profiles").begin_object();
  for (const auto& [name, profile] : c.profiles) {
    w.key(name);
    write_dadudiv_config(w, profile);
  }
  w.end_object();
  w.key("mostRecentProfile").optional_string(c.most_recent_profile);
  w.key("autoLoginToRecentProfile").boolean(c.auto_login_to_recent_profile);
  w.key("appInstanceId").string(c.app_instance_id);
  w.key("enableTelemetry").boolean(c.enable_telemetry);
  w.key("enableUpdates").boolean(c.enable_updates);
  w.key("enableJobdownloadOverwriteFiles").boolean(c.enable_jobdownload_overwrite_files);
  w.key("preferredLocale").optional_string(c.preferred_locale);
  w.end_object();
}

std::string to_compact_json(const ZARNConfig& c) {
  Writer w;
  write_zarn_config(w, c);
  return w.take();
}

std::string to_pretty_json(const ZARNConfig& c) {
  Writer w(Writer::Style::pretty);
  write_zarn_config(w, c);
  return w.take();
}

std::optional<fs::path> find_config_dir(const ovx::base::Environment& env) {
  // An override that is not text falls back like an absent one.
  if (auto v = env.get("CONFIG_DIR_OVERRIDE"); v && ovx::base::is_valid_utf8(*v)) return fs::path(*v);
  if (auto config = ovx::base::xdg_directories(env).config) return *config / app_identifier;
  return std::nullopt;
}

fs::path config_dir(const ovx::base::Environment& env) {
  auto dir = find_config_dir(env);
  if (!dir) ovx::base::fatal("Failed to determine system configuration directory");
  return std::move(*dir);
}

namespace {

std::expected<ZARNConfig, Error> read_settings_file(const fs::path& path) {
  auto bytes = ovx::base::real_file_system().read_file(path);
  if (!bytes) return std::unexpected(Error{.kind = ErrorKind::read_failed, .path = path, .os_error = bytes.error()});
  if (!ovx::base::is_valid_utf8(*bytes)) return std::unexpected(Error{.kind = ErrorKind::not_utf8, .path = path});
  auto config = read_zarn_config(*bytes);
  if (!config) return std::unexpected(Error{.kind = ErrorKind::invalid_record, .path = path, .detail = config.error().text()});
  return std::move(*config);
}

}  // namespace

ZARNConfig load_at_startup(const fs::path& settings_path, ovx::base::SystemTime now) {
  std::error_code ec;
  fs::create_directories(settings_path.parent_path(), ec);
  if (ec) ovx::base::fatal("could not create the configuration directory: " + ec.message());
  OVX_LOG_INFO("zarn", "Config Path: {}", settings_path.string());

  auto loaded = read_settings_file(settings_path);
  if (loaded) return std::move(*loaded);
  const bool not_found = loaded.error().is_not_found();
  ZARNConfig defaults = logging::log_warning_or_default(std::move(loaded), "Error reading settings.json", ZARNConfig::make_default());
  if (!not_found) {
    // The defaults stand in until the next save, which would replace the user's file: keep it.
    if (auto moved = utils::move_aside(settings_path, now)) {
      OVX_LOG_WARN("zarn", "Moved the unusable settings.json to {}", moved->string());
    } else {
      OVX_LOG_ERROR("zarn", "Could not move the unusable settings.json aside: {}", moved.error().display_text());
    }
  }
  return defaults;
}

std::expected<void, utils::IoError> save(const ZARNConfig& config, const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(utils::IoError(ec));
  return utils::write_file_atomically(path, to_pretty_json(config));
}

std::expected<ovx::base::FileLock, utils::IoError> lock_settings(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(utils::IoError(ec));
  auto lock = ovx::base::FileLock::acquire(path);
  if (!lock) return std::unexpected(utils::IoError(lock.error()));
  return std::move(*lock);
}

ZARNConfig read_current(const fs::path& path, const ZARNConfig& fallback) {
  auto current = read_settings_file(path);
  return current ? std::move(*current) : fallback;
}

std::expected<void, utils::IoError> update(const fs::path& path, ZARNConfig& memory, const std::function<void(ZARNConfig&)>& change) {
  auto lock = lock_settings(path);
  if (!lock) {
    change(memory);
    return std::unexpected(std::move(lock.error()));
  }
  ZARNConfig current = read_current(path, memory);
  change(current);
  if (auto saved = save(current, path); !saved) {
    change(memory);
    return saved;
  }
  memory = std::move(current);
  return {};
}

}  // namespace zarn::config
