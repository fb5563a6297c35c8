#include "src/commands/file_records.hpp"

#include <fmt/format.h>

#include "platform/base/json_writer.hpp"

namespace zarn::commands {
using ovx::base::json::Writer;

std::string DownloadEvent::debug_text() const {
  return fmt::format("DownloadEvent {{ download_id: {:?}, url: {:?}, download_location: {:?}, size_in_bytes: {}, error: {:?} }}",
                     download_id, url, download_location, size_in_bytes, error);
}

std::string_view name_of(FileErrorKind kind) {
  switch (kind) {
    case FileErrorKind::NotMounted: return "NotMounted";
    case FileErrorKind::TimedOut: return "TimedOut";
    case FileErrorKind::PermissionDenied: return "PermissionDenied";
    case FileErrorKind::InvalidData: return "InvalidData";
    case FileErrorKind::IsADirectory: return "IsADirectory";
    case FileErrorKind::StaleNetworkFileHandle: return "StaleNetworkFileHandle";
    case FileErrorKind::Other: return "Other";
  }
  return "Other";
}

std::string write_download_event(const DownloadEvent& event) {
  Writer w;
  w.begin_object();
  w.key("downloadId").string(event.download_id);
  w.key("url").string(event.url);
  w.key("downloadLocation").string(event.download_location);
  w.key("sizeInBytes").integer(event.size_in_bytes);
  w.key("error").string(event.error);
  w.end_object();
  return w.take();
}

std::string write_file_error_kind(FileErrorKind kind) { return ovx::base::json::quote(name_of(kind)); }

std::string write_download_status_file_result(const DownloadStatusFileResult& result) {
  Writer w;
  w.begin_object();
  w.key("content").string(result.content);
  w.key("exists").boolean(result.exists);
  w.key("errorKind");
  if (result.error_kind) {
    w.raw(write_file_error_kind(*result.error_kind));
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

std::string write_ovx_config_write_error_event(const OvxConfigWriteErrorEvent& event) {
  Writer w;
  w.begin_object().key("error").string(event.error).key("path").string(event.path).end_object();
  return w.take();
}

std::string write_locale_changed_event(const LocaleChangedEvent& event) {
  Writer w;
  w.begin_object().key("locale").string(event.locale).end_object();
  return w.take();
}

}  // namespace zarn::commands
