// The file systems a provider configuration may read through besides the real one, so that tests
// and tools can hand it fixed files: `NamespacedFs`, where a directory stands in for a prefix of
// paths, and `MapFs`, an in-memory table of path to bytes. Both are safe from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/file_system.hpp"
#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_config::file_systems {

// A path that begins, component by component, with `namespaced_to` is read from `real_path`
// joined with the rest of it; any other path is not found.
class NamespacedFs final : public ovx::base::FileSystem {
 public:
  NamespacedFs(std::filesystem::path real_path, std::filesystem::path namespaced_to)
      : m_real_path(std::move(real_path)), m_namespaced_to(std::move(namespaced_to)) {}
  std::expected<std::filesystem::path, std::error_code> resolve(const std::filesystem::path& path) const override;
  // NamespacedFs { real_path: "...", namespaced_to: "..." }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;

 private:
  std::filesystem::path m_real_path;
  std::filesystem::path m_namespaced_to;
};

// Files by their exact path text. A read answers a copy of the bytes (no_such_file_or_directory
// when the path is not in the table); a write stores a copy, replacing an older entry. Nothing
// else exists: every other operation finds no such file.
class MapFs final : public ovx::base::FileSystem {
 public:
  explicit MapFs(std::map<std::string, std::string> files = {}) : m_files(std::move(files)) {}
  std::expected<std::filesystem::path, std::error_code> resolve(const std::filesystem::path& path) const override;
  std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) const override;
  std::expected<void, std::error_code> write_file(const std::filesystem::path& path, std::string_view content,
                                                  unsigned mode = 0644) const override;
  // MapFs({"<path>": "** redacted **", ...}): file contents may be secrets and are never shown.
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::map<std::string, std::string> m_files;
};

// Fs(Real) for the real file system, Fs(Fake(<the file system's text>)) for the two above, and
// Fs(Fake(..)) for any other.
ovx_fernix_types::WriteResult write_fs(ovx_fernix_types::DiagnosticWriter& w, const ovx::base::FileSystem& fs);

}  // namespace ovx_config::file_systems
