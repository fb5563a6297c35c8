#include "src/commands/file_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/base/encoding.hpp"
#include "platform/base/file_system.hpp"
#include "platform/base/log.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/base/xdg.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/combinators.hpp"
#include "platform/runtime/process.hpp"

namespace zarn::commands {
namespace fs = std::filesystem;

namespace {

// The final name of a path, as path components count it: empty pieces and "." are no names, and
// a path ending in ".." has none.
std::optional<std::string_view> final_name(std::string_view path) {
  std::optional<std::string_view> last;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") last = piece;
    start = end + 1;
  }
  if (last == "..") return std::nullopt;
  return last;
}

// The path with its final name removed ("" when it has no directory part).
fs::path parent_of(const fs::path& path) { return path.has_relative_path() ? path.parent_path() : fs::path(); }

// Invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  if (ovx::base::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t length = 1;
    const unsigned char c = bytes[i];
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c >= 0xE0 && c <= 0xEF) length = 3;
    else if (c >= 0xF0 && c <= 0xF4) length = 4;
    if (c >= 0x80 && length == 1) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (i + length <= bytes.size() && ovx::base::is_valid_utf8(bytes.substr(i, length))) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    out += "\xEF\xBF\xBD";
    ++i;
    while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

// Opens an existing directory given as an absolute path with the opener program.
std::expected<void, Error> open_with_opener(std::string_view path, const Services& services) {
  if (auto valid = validate_command_path(path, false); !valid) return valid;
  const fs::path folder(path);
  if (!folder.is_absolute()) return std::unexpected(Error{.kind = Error::Kind::relative_path});
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::unexpected(Error{.kind = Error::Kind::not_a_directory});
  auto child = ovx::runtime::Command(services.opener_program).arg(std::string(path)).spawn();
  if (!child) return std::unexpected(Error{.kind = Error::Kind::opener_not_started, .os_error = child.error()});
  return {};  // the child is reaped when it ends; nobody waits for it
}

// The operating system's error kind as error texts name it.
std::string_view error_kind_name(int error) {
  switch (error) {
    case EACCES: case EPERM: return "PermissionDenied";
    case EISDIR: return "IsADirectory";
    case ESTALE: return "StaleNetworkFileHandle";
    case ENOTDIR: return "NotADirectory";
    case ETIMEDOUT: return "TimedOut";
    case EINTR: return "Interrupted";
    default: return "Other";
  }
}

FileErrorKind file_error_kind(int error) {
  switch (error) {
    case EACCES: case EPERM: return FileErrorKind::PermissionDenied;
    case EISDIR: return FileErrorKind::IsADirectory;
    case ESTALE: return FileErrorKind::StaleNetworkFileHandle;
    default: return FileErrorKind::Other;
  }
}

// One read of a status file: its text, or the errno of the failure (EILSEQ: not UTF-8).
struct StatusRead {
  std::string content;
  int error = 0;
  bool not_mounted = false;
};

StatusRead read_status_text(const std::string& path) {
  StatusRead out;
  auto read = ovx::base::real_file_system().read_file(path);
  if (!read) {
    out.error = read.error().value();
  } else if (!ovx::base::is_valid_utf8(*read)) {
    out.error = EILSEQ;
  } else {
    out.content = std::move(*read);
  }
  return out;
}

ovx::runtime::Task<StatusRead> read_status_file(std::string path) {
  // Named before the await: g++ 12 mishandles lambdas with captures made inside a co_await.
  auto read_text = [path] { return read_status_text(path); };
  StatusRead read = co_await ovx::runtime::spawn_blocking(std::move(read_text));
  if (read.error != ENOENT) co_return read;
  // A missing file inside ".keldrane" whose own parent is gone: the volume is not mounted.
  const fs::path folder = fs::path(path).parent_path();
  if (folder.filename() == ".keldrane" && folder.has_parent_path() && folder.parent_path() != folder) {
    fs::path above = folder.parent_path();
    auto is_gone = [above] {
      std::error_code ec;
      const bool exists = fs::exists(above, ec);
      return !ec && !exists;
    };
    const bool gone = co_await ovx::runtime::spawn_blocking(std::move(is_gone));
    read.not_mounted = gone;
  }
  co_return read;
}

// A duration as debug texts show it: "5s", "250ms".
std::string duration_text(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d % seconds(1) == nanoseconds(0)) return std::to_string(duration_cast<seconds>(d).count()) + "s";
  return std::to_string(duration_cast<milliseconds>(d).count()) + "ms";
}

}  // namespace

std::expected<void, Error> validate_command_path(std::string_view path, bool must_name_file) {
  const bool blank = path.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
  if (blank || path.find('\0') != std::string_view::npos) return std::unexpected(Error{.kind = Error::Kind::empty_path});
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..")
      return std::unexpected(Error{.kind = Error::Kind::parent_directory_component});
    start = end + 1;
  }
  if (must_name_file && (path.ends_with('/') || path.ends_with('\\') || !final_name(path)))
    return std::unexpected(Error{.kind = Error::Kind::path_names_no_file});
  return {};
}

bool is_download_status_file_path(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  const auto name = final_name(path);
  if (!name || !ovx::base::is_valid_utf8(*name)) return false;
  return name->size() >= status_file_suffix.size() && name->ends_with(status_file_suffix);
}

std::string os_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string numbered_file_name(std::string_view name, uint32_t n) {
  const size_t dot = name.rfind('.');
  const std::string mark = "(" + std::to_string(n) + ")";
  if (dot == std::string_view::npos) return std::string(name) + mark;
  return std::string(name.substr(0, dot)) + mark + std::string(name.substr(dot));
}

std::optional<fs::path> user_download_directory(const ovx::base::Environment& env) {
  const ovx::base::XdgDirectories dirs = ovx::base::xdg_directories(env);
  if (!dirs.config) return std::nullopt;
  auto text = ovx::base::real_file_system().read_file(*dirs.config / "user-dirs.dirs");
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  std::optional<fs::path> found;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
    std::string value;
    for (size_t i = 1; i + 1 < line.size(); ++i) {
      if (line[i] == '\\' && i + 2 < line.size()) ++i;
      value += line[i];
    }
    if (value == "$HOME" && dirs.home) {
      found = dirs.home;
    } else if (value.starts_with("$HOME/") && dirs.home) {
      found = *dirs.home / value.substr(6);
    } else if (value.starts_with('/')) {
      found = fs::path(value);
    }
  }
  return found;
}

Outcome save_binary_file(const SaveBinaryFile& input) {
  if (auto valid = validate_command_path(input.path, true); !valid) return fail(valid.error());
  auto bytes = ovx::base::base64_decode(input.data);
  if (!bytes) return fail("Failed to decode base64 data: " + std::string(ovx::base::display_text(bytes.error())));

  const fs::path path(input.path);
  const fs::path parent = parent_of(path);
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("Failed to create directory: " + ec.message());
  }
  const std::string name(*final_name(input.path));
  fs::path candidate = path;
  for (uint32_t n = 1;; ++n) {
    ovx::base::UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) {
      auto written = ovx::base::write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      const std::error_code closed = fd.close();
      if (!written) return fail("Failed to write file: " + os_error_text(written.error().value()));
      if (closed) return fail("Failed to write file: " + os_error_text(closed.value()));
      return lossy_utf8(candidate.native());
    }
    if (errno != EEXIST || n == UINT32_MAX) return fail("Failed to create file: " + os_error_text(errno));
    candidate = parent.empty() ? fs::path(numbered_file_name(name, n)) : parent / numbered_file_name(name, n);
  }
}

Outcome open_folder(const OpenFolder& input, const Services& services) {
  if (auto opened = open_with_opener(input.path, services); !opened) return fail(opened.error());
  return nullptr;
}

Outcome open_download_folder(const Services& services) {
  const auto folder = user_download_directory(*services.environment);
  if (!folder) {
    OVX_LOG_ERROR(target, "Could not determine download directory");
    return nullptr;
  }
  const std::string text = ovx::base::is_valid_utf8(folder->native()) ? folder->native() : std::string();
  if (auto opened = open_with_opener(text, services); !opened)
    OVX_LOG_ERROR(target, "Failed to open download directory: {}", display_text(opened.error()));
  return nullptr;
}

ovx::runtime::Task<Outcome> read_download_status_file(ReadDownloadStatusFile input, std::chrono::nanoseconds limit) {
  DownloadStatusFileResult result;
  if (!is_download_status_file_path(input.path)) {
    OVX_LOG_WARN(target, "read_download_status_file rejected non-status path: {}", input.path);
    co_return JsonText{write_download_status_file_result(result)};
  }
  auto read = co_await ovx::runtime::timeout(limit, read_status_file(input.path));
  if (!read) {
    OVX_LOG_WARN(target, "read_download_status_file timed out after {} for {}", duration_text(limit), input.path);
    result.error_kind = FileErrorKind::TimedOut;
  } else if (read->error == 0) {
    result.content = std::move(read->content);
    result.exists = true;
  } else if (read->error == ENOENT) {
    if (read->not_mounted) result.error_kind = FileErrorKind::NotMounted;
  } else if (read->error == EILSEQ) {
    OVX_LOG_WARN(target, "read_download_status_file read error (InvalidData) for {}", input.path);
    result.error_kind = FileErrorKind::InvalidData;
  } else {
    OVX_LOG_WARN(target, "read_download_status_file read error ({}) for {}", error_kind_name(read->error), input.path);
    result.error_kind = file_error_kind(read->error);
  }
  co_return JsonText{write_download_status_file_result(result)};
}

}  // namespace zarn::commands
