#include "sdk/ovx_config/sso/cache_file.hpp"

#include "platform/base/atomic_file.hpp"

namespace ovx_config::cache_file {

std::expected<void, std::error_code> write_private_file_atomically(const ovx::base::FileSystem& fs, const std::filesystem::path& path,
                                                                   std::string_view content) {
  auto real = fs.resolve(path);
  if (!real) return std::unexpected(real.error());
  if (!real->has_filename()) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  return ovx::base::write_file_atomically(*real, content, ovx::base::FileMode::owner_only());
}

void write_io_error_text(std::string& out, std::string_view what, const std::filesystem::path& path) {
  out += "failed to ";
  out += what;
  out += " `";
  out += path.string();
  out += "`";
}

void write_missing_field_text(std::string& out, std::string_view field, std::string_view kind) {
  out += "missing field `";
  out += field;
  out += "` in cached ";
  out += kind;
  out += " token file";
}

ovx::base::SecretString into_secret(ovx_fernix_types::MaybeOwned text) {
  if (text.is_borrowed()) return ovx::base::SecretString(text.view());
  std::string owned = std::move(text).into_string();
  ovx::base::SecretString out(owned);
  ovx::base::secure_wipe(owned.data(), owned.capacity());
  return out;
}

bool min_time_passed(std::optional<ovx::base::SystemTime> last, ovx::base::SystemTime now) {
  if (!last) return true;
  auto elapsed = now.duration_since(*last);
  return !elapsed || elapsed->is_negative() || *elapsed >= ovx::base::Duration::seconds(30);
}

bool expires_soon(ovx::base::SystemTime expiry, ovx::base::SystemTime now) {
  auto soon = expiry.checked_sub(ovx::base::Duration::seconds(300));
  return !soon || *soon <= now;
}

}  // namespace ovx_config::cache_file
