#include "src/commands/downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

#include "platform/base/atomic_file.hpp"
#include "platform/base/log.hpp"
#include "platform/http/uri.hpp"
#include "src/commands/file_commands.hpp"
#include "src/commands/file_records.hpp"
#include "src/network/url.hpp"

namespace zarn::commands {
namespace fs = std::filesystem;

namespace {

// Paths chosen by downloads of this process; a path leaves only when its body could not be read.
struct ReservedPaths {
  std::mutex mutex;
  std::vector<fs::path> paths;
};
ReservedPaths& reserved_download_paths() {
  static ReservedPaths reserved;
  return reserved;
}

void unreserve(const fs::path& path) {
  ReservedPaths& reserved = reserved_download_paths();
  std::lock_guard lock(reserved.mutex);
  std::erase(reserved.paths, path);
}

void emit(ovx::host::App& app, std::string_view name, const DownloadEvent& event) {
  app.emit(name, Json::parse(write_download_event(event)).value_or(Json()));
}

void fail_event(ovx::host::App& app, DownloadEvent& event, std::string error) {
  event.error = std::move(error);
  emit(app, download_failed_event, event);
  OVX_LOG_ERROR(target, "{}", event.debug_text());
}

// The announced size: a decimal, 64-bit, with an optional sign; 0 when absent or unreadable.
int64_t announced_size(const ovx::http::Headers& headers) {
  auto value = headers.get("content-length");
  if (!value) return 0;
  std::string_view text = *value;
  if (std::ranges::any_of(text, [](char c) { return c != '\t' && (c < 32 || c > 126); })) return 0;
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    if (n > (uint64_t(INT64_MAX) - uint64_t(c - '0')) / 10) return 0;
    n = n * 10 + uint64_t(c - '0');
  }
  return negative ? -int64_t(n) : int64_t(n);
}

// Creates the first free candidate (name, then name(1), name(2), ...) exclusively, skipping the
// paths in `reserved`. A candidate that cannot be created for another reason than being taken is
// chosen all the same; `error` then holds why, and the write reports it.
struct Chosen {
  fs::path path;
  int fd = -1;
  int error = 0;
};
Chosen choose_target(const fs::path& directory, const std::string& name, const std::vector<fs::path>* reserved) {
  fs::path path = directory / name;
  for (uint32_t n = 1;; ++n) {
    if (!reserved || std::ranges::find(*reserved, path) == reserved->end()) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) return {path, fd, 0};
      if (errno != EEXIST || n == UINT32_MAX) return {path, -1, errno};
    }
    path = directory / numbered_file_name(name, n);
  }
}

// The empty file a download creates to hold its name until its own file is renamed there. A
// download that ends without that, failed or ended with its task (as when the runtime that runs it
// ends), takes it back, and only it: whatever has taken the name since (a FIFO the writer refused,
// a file saved there) stays. The descriptor stays open until then: an inode that is open
// cannot be handed to another file, so a file saved at the name meanwhile never shows its number.
class Reservation {
 public:
  Reservation(fs::path path, int fd) : m_path(std::move(path)), m_fd(fd) {}
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation() { take_back(); }

  // The download's file holds the name now.
  void keep() { m_fd.reset(); }

  void take_back() {
    struct stat reserved{};
    struct stat st{};
    if (m_fd && ::fstat(m_fd.get(), &reserved) == 0 && ::lstat(m_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_dev == reserved.st_dev && st.st_ino == reserved.st_ino && st.st_size == 0)
      ::unlink(m_path.c_str());
    m_fd.reset();
  }

 private:
  fs::path m_path;
  ovx::base::UniqueFd m_fd;
};

}  // namespace

bool is_valid_download_url(std::string_view url) {
  auto parsed = network::parse_absolute_url(url);
  if (!parsed || parsed->scheme != "https" || !parsed->host || parsed->host->empty()) return false;
  return parsed->path.find_first_not_of('/') != std::string::npos;
}

std::string download_file_name(std::string_view url) {
  auto parsed = network::parse_absolute_url(url);
  if (!parsed) return {};
  const size_t slash = parsed->path.rfind('/');
  return slash == std::string::npos ? parsed->path : parsed->path.substr(slash + 1);
}

std::expected<void, Error> validate_log_file_name(std::string_view name) {
  const bool blank = name.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
  if (blank || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return std::unexpected(Error{.kind = Error::Kind::invalid_log_file_name});
  return {};
}

std::string new_download_id() {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string id(20, ' ');
  for (char& c : id) c = alphabet[pick(generator)];
  return id;
}

ovx::runtime::Task<Outcome> download(ovx::host::AppHandle app, Download input, std::shared_ptr<const Services> services) {
  DownloadEvent event;
  event.download_id = new_download_id();
  event.url = input.url;
  if (!app->get_window("main")) {
    OVX_LOG_ERROR(target, "Main window not found for download");
    co_return nullptr;
  }
  if (!is_valid_download_url(input.url)) {
    fail_event(*app, event, "Invalid download URL " + input.url);
    co_return nullptr;
  }
  const auto directory = user_download_directory(*services->environment);
  if (!directory) {
    fail_event(*app, event, "Could not determine download directory");
    co_return nullptr;
  }
  emit(*app, download_started_event, event);

  // The request carries the URL without its fragment, which is no part of an HTTP request.
  network::Url request_url = *network::parse_absolute_url(input.url);
  request_url.fragment.reset();
  auto uri = ovx::http::parse_uri(request_url.text());
  if (!uri) {
    fail_event(*app, event, "Failed to download " + input.url);
    co_return nullptr;
  }
  const ovx::http::Client client(services->http_client_options());
  auto response = co_await client.send(ovx::http::Request("GET", std::move(*uri)));
  if (!response) {
    fail_event(*app, event, "Failed to download " + input.url);
    co_return nullptr;
  }
  if (response->status < 200 || response->status > 299) {
    fail_event(*app, event,
               fmt::format("Failed to download {} Received {} status response.", input.url, response->status));
    co_return nullptr;
  }
  event.size_in_bytes = announced_size(response->headers);

  Chosen chosen;
  {
    ReservedPaths& reserved = reserved_download_paths();
    std::lock_guard lock(reserved.mutex);
    chosen = choose_target(*directory, download_file_name(input.url), &reserved.paths);
    reserved.paths.push_back(chosen.path);
    event.download_location = chosen.path.string();
    emit(*app, download_saving_event, event);
  }
  Reservation reservation(chosen.path, chosen.fd);
  const std::string write_error_prefix = fmt::format("Failed to write downloaded content to {} ", chosen.path.string());
  if (chosen.error != 0) {
    fail_event(*app, event, write_error_prefix + os_error_text(chosen.error));
    co_return nullptr;
  }
  // Streamed into a temporary file beside the reservation, flushed and renamed onto it; on any
  // failure, and when the task ends first, neither the temporary file (dropped with `file`) nor the
  // empty reservation stays, and what has taken the reservation's name is left alone.
  auto file = ovx::base::AtomicFile::create(chosen.path, ovx::base::FileMode::ordinary());
  if (!file) {
    reservation.take_back();
    fail_event(*app, event, write_error_prefix + file.error().message());
    co_return nullptr;
  }
  for (;;) {
    auto piece = co_await response->body.next();
    if (!piece) {
      reservation.take_back();
      unreserve(chosen.path);
      fail_event(*app, event, "Failed to read download response body: " + piece.error().display());
      co_return nullptr;
    }
    if (piece->empty()) break;
    if (auto written = file->write(*piece); !written) {
      reservation.take_back();
      fail_event(*app, event, write_error_prefix + written.error().message());
      co_return nullptr;
    }
  }
  if (auto committed = file->commit(); !committed) {
    reservation.take_back();
    fail_event(*app, event, write_error_prefix + committed.error().message());
    co_return nullptr;
  }
  reservation.keep();
  emit(*app, download_complete_event, event);
  co_return nullptr;
}

Outcome save_log(const ovx::host::AppHandle& app, const SaveLog& input, const Services& services) {
  DownloadEvent event;
  event.download_id = new_download_id();
  event.url = input.filename;
  if (!app->get_window("main")) {
    OVX_LOG_ERROR(target, "Main window not found for save_log");
    return nullptr;
  }
  if (auto valid = validate_log_file_name(input.filename); !valid) {
    fail_event(*app, event, display_text(valid.error()));
    return nullptr;
  }
  const auto directory = user_download_directory(*services.environment);
  if (!directory) {
    fail_event(*app, event, "Could not determine download directory");
    return nullptr;
  }
  emit(*app, download_started_event, event);
  const Chosen chosen = choose_target(*directory, input.filename, nullptr);
  event.download_location = chosen.path.string();
  event.size_in_bytes = int64_t(input.content.size());
  emit(*app, download_saving_event, event);
  const std::string write_error_prefix = fmt::format("Failed to write log content to {} ", chosen.path.string());
  if (chosen.error != 0) {
    fail_event(*app, event, write_error_prefix + os_error_text(chosen.error));
    return nullptr;
  }
  ovx::base::UniqueFd fd(chosen.fd);
  auto written = ovx::base::write_all(fd.get(), input.content);
  const std::error_code closed = fd.close();
  if (!written || closed) {
    fail_event(*app, event, write_error_prefix + (written ? closed : written.error()).message());
    return nullptr;
  }
  emit(*app, download_complete_event, event);
  return nullptr;
}

}  // namespace zarn::commands
