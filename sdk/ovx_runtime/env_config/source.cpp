#include "sdk/ovx_runtime/env_config/source.hpp"

#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_types/utf8.hpp"

namespace ovx_runtime::env_config {
namespace {

namespace log = ovx::base::log;
constexpr std::string_view source_target = "ovx_runtime::env_config::source";
constexpr std::string_view fs_util_target = "ovx_runtime::fs_util";

void emit(log::Level level, std::string_view target, std::string message, std::vector<log::Field> fields) {
  if (log::enabled(level, target)) log::write(level, target, std::move(message), std::move(fields));
}

std::string debug_text(const ProfileFile& f) {
  std::string out;
  ovx_fernix_types::StringSink sink(out);
  DiagnosticWriter w(sink, false);
  (void)f.write_diagnostic(w);
  return out;
}

// A variable whose value is not UTF-8 counts as unset: its bytes would otherwise become a path or a
// profile name that no file of the user's names.
std::optional<std::string> utf8_variable(const ovx::base::Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (value && !ovx_fernix_types::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::string_view kind_debug_name(ProfileFileKind kind) {
  return kind == ProfileFileKind::Config ? "Config" : "Credentials";
}
std::string_view override_environment_variable(ProfileFileKind kind) {
  return kind == ProfileFileKind::Config ? "OVX_CONFIG_FILE" : "OVX_SHARED_CREDENTIALS_FILE";
}
std::string_view default_path(ProfileFileKind kind) {
  return kind == ProfileFileKind::Config ? "~/.ovx/config" : "~/.ovx/credentials";
}

ProfileFileKind ProfileFile::kind() const {
  return std::visit([](const auto& v) { return v.kind; }, m_v);
}

WriteResult ProfileFile::write_diagnostic(DiagnosticWriter& w) const {
  if (auto* d = std::get_if<DefaultFile>(&m_v)) {
    std::string text = "Default(" + std::string(kind_debug_name(d->kind)) + ")";
    return w.write(text);
  }
  auto kind_field = [&](DiagnosticWriter& fw) { return fw.write(kind_debug_name(kind())); };
  if (auto* p = std::get_if<FilePath>(&m_v))
    return w.record("FilePath").field_with("kind", kind_field).field("path", p->path.string()).finish();
  return w.record("FileContents")
      .field_with("kind", kind_field)
      .field_with("contents", [](DiagnosticWriter& fw) { return fw.write(ovx_fernix_types::redacted_marker); })
      .finish();
}

std::vector<ProfileFile> default_profile_files() {
  return {DefaultFile{ProfileFileKind::Config}, DefaultFile{ProfileFileKind::Credentials}};
}

CouldNotReadConfigFile::CouldNotReadConfigFile(std::string path, std::error_code cause)
    : m_path(std::move(path)), m_cause(std::make_shared<const ovx_fernix_types::IoError>(cause)) {}

void CouldNotReadConfigFile::display(std::string& out) const {
  out += "could not read file `";
  out += m_path;
  out += '`';
}
WriteResult CouldNotReadConfigFile::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("CouldNotReadConfigFile").field("path", m_path).field_with("cause", [&](DiagnosticWriter& fw) {
    return m_cause->write_diagnostic(fw);
  }).finish();
}
void ProfileFileLoadError::display(std::string& out) const {
  if (auto* e = could_not_read_file()) return e->display(out);
  out += "could not parse profile file";
}
const ovx_fernix_types::StdError* ProfileFileLoadError::source() const {
  if (auto* e = could_not_read_file()) return e->source();
  return parse_error();
}
WriteResult ProfileFileLoadError::write_diagnostic(DiagnosticWriter& w) const {
  if (auto* e = could_not_read_file())
    return w.tuple("CouldNotReadFile").value_with([&](DiagnosticWriter& fw) { return e->write_diagnostic(fw); }).finish();
  return w.tuple("ParseError").value_with([&](DiagnosticWriter& fw) { return parse_error()->write_diagnostic(fw); }).finish();
}

std::optional<std::string> home_dir(const ovx::base::Environment& env) {
  auto home = utf8_variable(env, "HOME");
  if (home) emit(log::Level::debug, fs_util_target, "loaded home directory", {{"src", "HOME"}});
  return home;
}

std::filesystem::path expand_home_dir(const std::filesystem::path& path, bool is_default_path,
                                      const std::optional<std::string>& home) {
  auto it = path.begin();
  if (it == path.end() || *it != "~") return path;
  std::filesystem::path out;
  if (home) {
    emit(log::Level::debug, source_target, "performing home directory substitution",
         {{"home", *home}, {"path", path.string()}});
    out = *home;
  } else {
    if (!is_default_path)
      emit(log::Level::warning, source_target, "",
           {{"HOME_EXPANSION_FAILURE_WARNING",
             "home directory expansion was requested (via `~` character) for the profile config file path, but no "
             "home directory could be determined"}});
    out = "~";
  }
  // path::begin() yields an empty element for a trailing separator; appending it keeps the slash.
  for (++it; it != path.end(); ++it) out /= *it;
  return out;
}

std::string decode_config_text(std::string_view path, std::string bytes) {
  auto fault = ovx_fernix_types::find_utf8_fault(bytes);
  if (!fault) return bytes;
  emit(log::Level::warning, source_target, "config file did not contain utf-8 encoded data",
       {{"path", std::string(path)},
        {"error", "invalid utf-8 sequence from index " + std::to_string(fault->valid_up_to)}});
  return {};
}

std::expected<LoadedProfileFile, ProfileFileLoadError> load_config_file(const ProfileFile& source,
                                                                        const std::optional<std::string>& home,
                                                                        const ovx::base::FileSystem& fs,
                                                                        const ovx::base::Environment& env) {
  LoadedProfileFile loaded{source.kind(), std::nullopt, {}};
  const auto& v = source.value();
  if (auto* d = std::get_if<DefaultFile>(&v)) {
    std::string_view variable = override_environment_variable(d->kind);
    auto overridden = utf8_variable(env, variable);
    std::string unexpanded = overridden ? *overridden : std::string(default_path(d->kind));
    std::filesystem::path expanded = expand_home_dir(unexpanded, !overridden, home);
    std::string expanded_text = expanded.string();
    if (expanded_text != unexpanded)
      emit(log::Level::debug, source_target, "home directory expanded", {{"before", unexpanded}, {"after", expanded_text}});
    auto bytes = fs.read_file(expanded);
    if (bytes) {
      loaded.contents = decode_config_text(expanded_text, std::move(*bytes));
    } else if (bytes.error() == std::errc::no_such_file_or_directory) {
      if (unexpanded == default_path(d->kind))
        emit(log::Level::debug, source_target, "config file not found", {{"path", unexpanded}});
      else
        emit(log::Level::warning, source_target, "config file overridden via environment variable not found",
             {{"path", unexpanded}, {"env", std::string(variable)}});
    } else {
      emit(log::Level::warning, source_target, "failed to read config file",
           {{"path", unexpanded}, {"error", bytes.error().message()}});
    }
    loaded.path = std::move(expanded_text);
  } else if (auto* p = std::get_if<FilePath>(&v)) {
    auto bytes = fs.read_file(p->path);
    if (!bytes) return std::unexpected(CouldNotReadConfigFile(p->path.string(), bytes.error()));
    loaded.path = p->path.string();
    loaded.contents = decode_config_text(*loaded.path, std::move(*bytes));
  } else {
    loaded.contents = std::get<FileContents>(v).contents;
  }
  emit(log::Level::debug, source_target, "config file loaded",
       {{"path", loaded.path ? *loaded.path : std::string("None")}, {"size", std::to_string(loaded.contents.size())}});
  return loaded;
}

std::expected<LoadedProfileFiles, ProfileFileLoadError> load_env_config_files(const ovx::base::Environment& env,
                                                                              const ovx::base::FileSystem& fs,
                                                                              const std::vector<ProfileFile>& sources) {
  auto home = home_dir(env);
  LoadedProfileFiles out;
  out.files.reserve(sources.size());
  for (const ProfileFile& source : sources) {
    log::Span span(log::Level::debug, source_target, "load_config_file", [&] { return std::vector<log::Field>{{"file", debug_text(source)}}; });
    auto loaded = load_config_file(source, home, fs, env);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    out.files.push_back(std::move(*loaded));
  }
  auto profile = utf8_variable(env, "OVX_PROFILE");
  out.profile = profile ? std::move(*profile) : "default";
  return out;
}

}  // namespace ovx_runtime::env_config
