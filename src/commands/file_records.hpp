// The records the command layer sends to the pages about files: the download events' payload, the
// result of reading a download-status file, and the payloads of "ovx-config-write-error" and
// "locale-changed". Output only: compact JSON, members in declaration order, every member always
// written. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::commands {

// Payload of "download-started", "download-saving", "download-complete" and "download-failed".
struct DownloadEvent {
  std::string download_id;
  std::string url;
  std::string download_location;
  // 64-bit, so that a file above 2 GiB is reported with its exact size.
  int64_t size_in_bytes = 0;
  std::string error;
  // "DownloadEvent { download_id: \"...\", ... }", for log lines only.
  std::string debug_text() const;
};

// Why reading a download-status file failed, in declaration order.
enum class FileErrorKind { NotMounted, TimedOut, PermissionDenied, InvalidData, IsADirectory, StaleNetworkFileHandle, Other };
std::string_view name_of(FileErrorKind kind);

struct DownloadStatusFileResult {
  std::string content;
  bool exists = false;
  std::optional<FileErrorKind> error_kind;
};

struct OvxConfigWriteErrorEvent {
  std::string error;
  std::string path;
};

struct LocaleChangedEvent {
  std::string locale;
};

std::string write_download_event(const DownloadEvent& event);
std::string write_download_status_file_result(const DownloadStatusFileResult& result);
std::string write_file_error_kind(FileErrorKind kind);
std::string write_ovx_config_write_error_event(const OvxConfigWriteErrorEvent& event);
std::string write_locale_changed_event(const LocaleChangedEvent& event);

}  // namespace zarn::commands
