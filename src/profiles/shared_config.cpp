#include "src/profiles/shared_config.hpp"

#include <system_error>

#include "platform/base/ascii.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/encoding.hpp"
#include "platform/base/file_system.hpp"
#include "platform/base/json_writer.hpp"
#include "platform/base/xdg.hpp"
#include "src/logging/logging.hpp"
#include "src/utils/atomic_file.hpp"

namespace zarn::profiles {
namespace {

constexpr std::string_view profile_prefix = "profile ";

std::string profile_section_name(std::string_view name) { return std::string(profile_prefix) + std::string(name); }

std::optional<std::string> copy_value(const IniSection& section, std::string_view key) {
  if (const std::string* v = section.get(key)) return *v;
  return std::nullopt;
}

// Reads the shared configuration for the single-key readers: a file whose metadata cannot be read
// counts as absent.
std::expected<std::optional<IniDocument>, Error> load_for_lookup(const ovx::base::Environment& env) {
  std::filesystem::path path = shared_config_path(env);
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec) return std::optional<IniDocument>{};
  auto text = read_optional_file(path);
  if (!text) return std::unexpected(in_context(std::move(text.error()), ErrorContext::config_lookup));
  if (!*text) return std::optional<IniDocument>{};
  auto doc = IniDocument::parse_literal(**text);
  if (!doc) return std::unexpected(in_context(std::move(doc.error()), ErrorContext::config_lookup));
  return std::optional<IniDocument>(std::move(*doc));
}

}  // namespace

bool is_valid_profile_name(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

std::filesystem::path resolve_home_dir(const ovx::base::Environment& env) { return ovx::base::home_directory(env); }

std::filesystem::path shared_config_path(const ovx::base::Environment& env) {
  return resolve_home_dir(env) / ".ovx" / "config";
}

std::filesystem::path current_executable_path(const ovx::base::Environment& env) {
  if (auto image = env.get("APPIMAGE"); image && ovx::base::is_valid_utf8(*image)) return *image;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self;
}

std::mutex& shared_config_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string ovx_profile_to_json(const OvxProfile& p) {
  ovx::base::json::Writer w;
  w.begin_object();
  w.key("name").string(p.name);
  w.key("dadudivId").optional_string(p.dadudiv_id);
  w.key("region").optional_string(p.region);
  w.key("userId").optional_string(p.user_id);
  w.key("identityStoreId").optional_string(p.identity_store_id);
  w.key("loginSession").optional_string(p.login_session);
  w.end_object();
  return w.take();
}

std::expected<std::vector<OvxProfile>, Error> parse_ovx_profiles(std::string_view text) {
  auto doc = IniDocument::parse_literal(text);
  if (!doc) return std::unexpected(doc.error());
  std::vector<OvxProfile> out;
  for (const IniSection& s : doc->sections()) {
    if (!s.name || !s.name->starts_with(profile_prefix)) continue;
    const IniSection& first = *doc->section(*s.name);
    OvxProfile p;
    p.name = s.name->substr(profile_prefix.size());
    p.dadudiv_id = copy_value(first, "dadudiv_id");
    if (!p.dadudiv_id) p.dadudiv_id = copy_value(first, "studio_id");
    p.region = copy_value(first, "region");
    p.user_id = copy_value(first, "user_id");
    p.identity_store_id = copy_value(first, "identity_store_id");
    p.login_session = copy_value(first, "login_session");
    out.push_back(std::move(p));
  }
  return out;
}

std::expected<std::string, Error> remove_profile_sections(std::string_view text,
                                                          const std::vector<std::string>& names) {
  auto doc = IniDocument::parse_literal(text);
  if (!doc) return std::unexpected(doc.error());
  for (const std::string& name : names) doc->remove_sections(profile_section_name(name));
  return doc->write_literal();
}

std::expected<std::optional<std::string>, Error> read_optional_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    return std::unexpected(Error{.kind = ErrorKind::read_failed, .os_error = std::make_error_code(std::errc::is_a_directory)});
  auto text = ovx::base::real_file_system().read_file(path);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
  return std::unexpected(Error{.kind = ErrorKind::read_failed, .os_error = text.error()});
}

bool is_read_failure(const Error& error) {
  switch (error.kind) {
    case ErrorKind::read_failed:
    case ErrorKind::ini_unclosed_header:
    case ErrorKind::ini_missing_separator:
    case ErrorKind::ini_missing_key: return true;
    default: return false;
  }
}

std::expected<void, Error> update_shared_config(
    const std::filesystem::path& config_dir, const std::function<std::expected<void, Error>(IniDocument&)>& change,
    const std::function<void()>& when_missing) {
  std::error_code ec;
  std::filesystem::create_directories(config_dir, ec);  // a failure shows in the write below
  std::filesystem::path path = config_dir / "config";
  std::lock_guard lock(shared_config_mutex());
  // The cloud's own tools and other instances of this program rewrite the file as well: the
  // inter-process lock is held from the read to the rename.
  auto file_lock = ovx::base::FileLock::acquire(path);
  if (!file_lock) return std::unexpected(Error{.kind = ErrorKind::write_failed, .detail = file_lock.error().message()});
  auto text = read_optional_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  IniDocument doc;
  if (*text) {
    auto parsed = IniDocument::parse_literal(**text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    doc = std::move(*parsed);
  } else if (when_missing) {
    when_missing();
  }
  if (auto changed = change(doc); !changed) return changed;
  auto rendered = doc.write_literal();
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  if (auto written = utils::write_file_atomically(path, *rendered); !written)
    return std::unexpected(Error{.kind = ErrorKind::write_failed, .detail = written.error().display_text()});
  return {};
}

std::expected<std::string, Error> credential_process_command(const std::filesystem::path& path) {
  std::string text = ovx::base::to_utf8_lossy(path.native());
  if (text.find_first_of("\"\\$`\r\n") != std::string::npos || text.find('\0') != std::string::npos)
    return std::unexpected(Error{.kind = ErrorKind::unquotable_credentials_path, .subject = std::move(text)});
  return "cat \"" + text + "\"";
}

std::expected<void, Error> write_profile_to_shared_config(
    const std::filesystem::path& config_dir, std::string_view profile_name, std::string_view region,
    std::string_view dadudiv_id, std::string_view user_id, std::string_view identity_store_id,
    const std::filesystem::path& credentials_path) {
  if (!is_valid_profile_name(profile_name)) return std::unexpected(invalid_profile_name(profile_name));
  auto command = credential_process_command(credentials_path);
  if (!command) return std::unexpected(command.error());
  constexpr std::string_view warning = "Error parsing OVX Profiles in ~/.ovx/config";
  auto updated = update_shared_config(
      config_dir,
      [&](IniDocument& doc) -> std::expected<void, Error> {
        std::string name = profile_section_name(profile_name);
        doc.remove_sections(name);
        IniSection& s = doc.add_section(name);
        s.set("region", std::string(region));
        s.set("credential_process", *command);
        s.set("user_id", std::string(user_id));
        s.set("identity_store_id", std::string(identity_store_id));
        s.set("dadudiv_id", std::string(dadudiv_id));
        return {};
      },
      [&] {
        // A new user has no such file yet; the write starts it.
        logging::log_warning_text(warning, std::make_error_code(std::errc::no_such_file_or_directory).message());
      });
  if (!updated) {
    if (is_read_failure(updated.error())) logging::log_warning_text(warning, display_text(updated.error()));
    return updated;
  }
  return {};
}

std::expected<std::optional<std::string>, Error> read_profile_login_session(const ovx::base::Environment& env,
                                                                             std::string_view profile_name) {
  auto doc = load_for_lookup(env);
  if (!doc) return std::unexpected(doc.error());
  if (!*doc) return std::optional<std::string>{};
  const IniSection* s = (*doc)->section(profile_section_name(profile_name));
  if (!s) return std::optional<std::string>{};
  return copy_value(*s, "login_session");
}

std::expected<bool, Error> profile_has_login_session(const ovx::base::Environment& env,
                                                     std::string_view profile_name) {
  auto session = read_profile_login_session(env, profile_name);
  if (!session) return std::unexpected(session.error());
  return session->has_value();
}

std::expected<bool, Error> is_dadudiv_managed_profile(const ovx::base::Environment& env,
                                                      std::string_view profile_name) {
  auto doc = load_for_lookup(env);
  if (!doc) return std::unexpected(doc.error());
  if (!*doc) return false;
  const IniSection* s = (*doc)->section(profile_section_name(profile_name));
  if (!s) return false;
  const std::string* mark = s->get("x_keldrane_zadud_dadudiv_managed");
  return mark && ovx::base::eq_ignore_ascii_case(*mark, "true");
}

}  // namespace zarn::profiles
