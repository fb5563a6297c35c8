#include "sdk/ovx_config/file_systems.hpp"

namespace ovx_config::file_systems {

namespace {
std::error_code not_found() { return std::make_error_code(std::errc::no_such_file_or_directory); }
}  // namespace

std::expected<std::filesystem::path, std::error_code> NamespacedFs::resolve(const std::filesystem::path& path) const {
  auto it = path.begin();
  for (const auto& component : m_namespaced_to) {
    if (it == path.end() || *it != component) return std::unexpected(not_found());
    ++it;
  }
  std::filesystem::path out = m_real_path;
  for (; it != path.end(); ++it) out /= *it;
  return out;
}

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
  m_files.insert_or_assign(path.string(), std::string(content));
  return {};
}

}  // namespace ovx_config::file_systems
