// Where the shared configuration and credentials files come from, and how they are read.
//
// `load_env_config_files` reads every source of a list through the environment and file-system
// shims, in order, and returns their texts with the selected profile name. A default file that is
// missing or unreadable counts as empty (logged, never an error); a file named by an explicit path
// that cannot be read fails the load. Nothing is kept between calls; any thread may call.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/base/environment.hpp"
#include "platform/base/file_system.hpp"
#include "sdk/ovx_fernix_types/error.hpp"
#include "sdk/ovx_fernix_types/io_error.hpp"
#include "sdk/ovx_runtime/env_config/parse_error.hpp"

namespace ovx_runtime::env_config {

using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

enum class ProfileFileKind { Config, Credentials };
std::string_view kind_debug_name(ProfileFileKind kind);
// "OVX_CONFIG_FILE" / "OVX_SHARED_CREDENTIALS_FILE".
std::string_view override_environment_variable(ProfileFileKind kind);
// "~/.ovx/config" / "~/.ovx/credentials".
std::string_view default_path(ProfileFileKind kind);

struct DefaultFile {
  ProfileFileKind kind;
};
struct FilePath {
  ProfileFileKind kind;
  std::filesystem::path path;  // read as given: no "~" expansion
};
struct FileContents {
  ProfileFileKind kind;
  std::string contents;  // never printed
};

// One source of a profile file.
class ProfileFile {
 public:
  ProfileFile(DefaultFile v) : m_v(v) {}
  ProfileFile(FilePath v) : m_v(std::move(v)) {}
  ProfileFile(FileContents v) : m_v(std::move(v)) {}
  [[nodiscard]] ProfileFileKind kind() const;
  [[nodiscard]] const std::variant<DefaultFile, FilePath, FileContents>& value() const { return m_v; }
  // Default(Config), FilePath { kind: .., path: .. }, FileContents { kind: .., contents: "** redacted **" }.
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  std::variant<DefaultFile, FilePath, FileContents> m_v;
};

// Default(Config), then Default(Credentials).
[[nodiscard]] std::vector<ProfileFile> default_profile_files();

struct LoadedProfileFile {
  ProfileFileKind kind;
  std::optional<std::string> path;  // none for in-memory contents
  std::string contents;
};

struct LoadedProfileFiles {
  std::vector<LoadedProfileFile> files;
  std::string profile;  // OVX_PROFILE, else "default"
};

// An explicitly named file that could not be read.
class CouldNotReadConfigFile final : public ovx_fernix_types::StdError {
 public:
  CouldNotReadConfigFile(std::string path, std::error_code cause);
  const std::string& path() const { return m_path; }
  std::error_code cause() const { return m_cause->code(); }
  // "could not read file `PATH`".
  void display(std::string& out) const override;
  const StdError* source() const override { return m_cause.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  std::string m_path;
  std::shared_ptr<const ovx_fernix_types::IoError> m_cause;
};

class ProfileFileLoadError final : public ovx_fernix_types::StdError {
 public:
  ProfileFileLoadError(CouldNotReadConfigFile e) : m_v(std::move(e)) {}
  ProfileFileLoadError(EnvConfigParseError e) : m_v(std::move(e)) {}
  [[nodiscard]] const CouldNotReadConfigFile* could_not_read_file() const { return std::get_if<0>(&m_v); }
  [[nodiscard]] const EnvConfigParseError* parse_error() const { return std::get_if<1>(&m_v); }
  // "could not read file `PATH`" or "could not parse profile file".
  void display(std::string& out) const override;
  const StdError* source() const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  std::variant<CouldNotReadConfigFile, EnvConfigParseError> m_v;
};

// HOME when set (this system always runs the non-Windows rule).
[[nodiscard]] std::optional<std::string> home_dir(const ovx::base::Environment& env);

// Replaces a first component of exactly "~" by the home directory (or keeps a literal "~" when
// there is none, with a warning unless `is_default_path`); every other path is returned unchanged.
[[nodiscard]] std::filesystem::path expand_home_dir(const std::filesystem::path& path, bool is_default_path,
                                                    const std::optional<std::string>& home);

// The bytes when they are UTF-8, else empty text with a warning.
[[nodiscard]] std::string decode_config_text(std::string_view path, std::string bytes);

[[nodiscard]] std::expected<LoadedProfileFile, ProfileFileLoadError> load_config_file(
    const ProfileFile& source, const std::optional<std::string>& home, const ovx::base::FileSystem& fs,
    const ovx::base::Environment& env);

// Reads every source in order; the first error ends the load.
[[nodiscard]] std::expected<LoadedProfileFiles, ProfileFileLoadError> load_env_config_files(
    const ovx::base::Environment& env, const ovx::base::FileSystem& fs, const std::vector<ProfileFile>& sources);

}  // namespace ovx_runtime::env_config
