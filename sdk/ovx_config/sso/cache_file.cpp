#include "sdk/ovx_config/sso/cache_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/uuid.hpp"

namespace ovx_config::cache_file {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes on every path out; the descriptor's own close error is reported by `close_now`.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  std::error_code close_now() {
    int f = fd;
    fd = -1;
    return ::close(f) == 0 ? std::error_code() : last_error();
  }
};

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<void, std::error_code> write_private_file_atomically(const ovx::base::FileSystem& fs, const std::filesystem::path& path,
                                                                   std::string_view content) {
  auto real = fs.resolve(path);
  if (!real) return std::unexpected(real.error());
  if (!real->has_filename()) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  std::filesystem::path dir = real->parent_path();
  if (dir.empty()) dir = ".";
  const std::filesystem::path temporary = dir / ("." + real->filename().string() + ".tmp." + ovx::base::Uuid::random_v4().to_string());

  Fd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (file.fd < 0) return std::unexpected(last_error());
  auto fail = [&](std::error_code e) -> std::expected<void, std::error_code> {
    ::unlink(temporary.c_str());
    return std::unexpected(e);
  };
  // The umask may narrow the creation mode further; the file must end exactly owner read-write.
  if (::fchmod(file.fd, 0600) != 0) return fail(last_error());
  if (auto e = write_all(file.fd, content)) return fail(e);
  if (::fsync(file.fd) != 0) return fail(last_error());
  if (auto e = file.close_now()) return fail(e);
  if (::rename(temporary.c_str(), real->c_str()) != 0) return fail(last_error());
  // The rename is done; a directory that cannot be flushed does not undo it.
  Fd directory{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (directory.fd >= 0) (void)::fsync(directory.fd);
  return {};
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

std::expected<void, ovx_fernix_types::BoxError> skip_member_value(ovx_sdk_core::json::TokenStream& tokens) {
  auto skipped = ovx_sdk_core::json::skip_value(tokens);
  if (skipped) return {};
  // The skip's own failures are plain texts, not a parse error of the reader.
  if (skipped.error().kind() == ovx_fernix_json::DeserializeError::Kind::custom)
    return std::unexpected(ovx_fernix_types::message_error(std::string(skipped.error().message())));
  return std::unexpected(ovx_fernix_types::box_error(std::move(skipped.error())));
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
