/*
 * Stands in for the disk in two ways: one file system rewrites a path prefix onto a real
 * directory, the other keeps files in a mutex-guarded map. Their diagnostics come together in
 * `write_fs`, which tells the real file system from the substitutes.
 */
#include "sdk/ovx_config/file_systems.hpp"

namespace ovx_config::file_systems {

namespace {
std::error_code not_found() { return std::make_error_code(std::errc::no_such_file_or_directory); }
}  // namespace

std::expected<std::filesystem::path, std::error_code> NamespacedFs::resolve(const std::filesystem::path& path) const {
  auto it = path.begin();
  // Whole components are compared, not characters. With `namespaced_to` "/home/u" and `real_path`
  // "/tmp/t", "/home/u/a/b" gives "/tmp/t/a/b", while "/home/user" fails at its third component.
  // The prefix must not end in a slash, which would add an empty component to match.
  for (const auto& component : m_namespaced_to) {
    if (it == path.end() || *it != component) return std::unexpected(not_found());
    ++it;
  }
  std::filesystem::path out = m_real_path;
  for (; it != path.end(); ++it) out /= *it;
  return out;
}

// The table's entries have no place on disk, so there is no real path to give, even for a file
// that `read_file` would find.
std::expected<std::filesystem::path, std::error_code> MapFs::resolve(const std::filesystem::path&) const {
  return std::unexpected(not_found());
}

std::expected<std::string, std::error_code> MapFs::read_file(const std::filesystem::path& path) const {
  std::lock_guard lock(m_mutex);
  auto found = m_files.find(path.string());
  if (found == m_files.end()) return std::unexpected(not_found());
  return found->second;
}

std::expected<void, std::error_code> MapFs::write_file(const std::filesystem::path& path, std::string_view content, unsigned) const {
  std::lock_guard lock(m_mutex);
  // The key is the path's text without normalising: "a/b" and "a//b" are two entries.
  m_files.insert_or_assign(path.string(), std::string(content));
  return {};
}

ovx_fernix_types::WriteResult NamespacedFs::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("NamespacedFs").field("real_path", m_real_path.string()).field("namespaced_to", m_namespaced_to.string()).finish();
}

ovx_fernix_types::WriteResult MapFs::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  // Held until the whole map is written, so a concurrent `write_file` cannot change it during the
  // walk.
  std::lock_guard lock(m_mutex);
  return w.tuple("MapFs")
      .value_with([&](ovx_fernix_types::DiagnosticWriter& m) {
        auto map = m.map();
        for (const auto& entry : m_files) map.entry(entry.first, std::string_view("** redacted **"));
        return map.finish();
      })
      .finish();
}

ovx_fernix_types::WriteResult write_fs(ovx_fernix_types::DiagnosticWriter& w, const ovx::base::FileSystem& fs) {
  return w.tuple("Fs")
      .value_with([&](ovx_fernix_types::DiagnosticWriter& v) -> ovx_fernix_types::WriteResult {
        // Recognised by address, so only the very object `real_file_system()` returns prints as
        // Real.
        if (&fs == &ovx::base::real_file_system()) return v.write("Real");
        return v.tuple("Fake")
            .value_with([&](ovx_fernix_types::DiagnosticWriter& f) {
              // The two `write_diagnostic` methods are not overrides, hence the casts; a further
              // file system type needs its own branch here to print more than "..".
              if (const auto* n = dynamic_cast<const NamespacedFs*>(&fs)) return n->write_diagnostic(f);
              if (const auto* m = dynamic_cast<const MapFs*>(&fs)) return m->write_diagnostic(f);
              return f.write("..");
            })
            .finish();
      })
      .finish();
}

}  // namespace ovx_config::file_systems
