#include "src/updater/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <charconv>

#include "platform/base/atomic_file.hpp"
#include "platform/base/encoding.hpp"
#include "platform/base/json_value.hpp"
#include "platform/base/log.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/combinators.hpp"
#include "src/telemetry/telemetry.hpp"
#include "src/updater/manifest_request.hpp"
#include "src/updater/update_response.hpp"

namespace zarn::updater {

std::string_view UpdaterError::kind_name() const {
  switch (kind) {
    case Kind::io:
      return "Io";
    case Kind::network:
      return "Network";
    case Kind::status:
      return "Network";
    case Kind::manifest:
      return "InvalidManifest";
    case Kind::insecure_url:
      return "InsecureTransport";
    case Kind::signature:
      return "Minisign";
    case Kind::archive:
      return "Extract";
    case Kind::unsupported:
      return "InvalidUpdaterFormat";
    case Kind::url:
      return "UrlParse";
  }
  return "Unknown";
}

std::string UpdaterError::display() const {
  switch (kind) {
    case Kind::io:
      return fmt::format("{}: {}", message, os.message());
    case Kind::network:
      return http ? http->display() : message;
    case Kind::status:
      return fmt::format("Download request failed with status: {}", status);
    case Kind::signature:
      return std::string(display_text(*minisign));
    case Kind::unsupported:
      return "the update is neither an AppImage nor a compressed AppImage";
    default:
      return message;
  }
}

namespace {

constexpr std::string_view user_agent = "keldrane-deriz-oreviro-updater/1";

UpdaterError error_of(UpdaterError::Kind kind, std::string message) {
  return UpdaterError{kind, std::move(message), {}, std::nullopt, 0, std::nullopt, false};
}
UpdaterError network_error(ovx::http::Error e, bool in_body = false) {
  UpdaterError out = error_of(UpdaterError::Kind::network, "");
  out.http = std::move(e);
  out.in_body = in_body;
  return out;
}
UpdaterError io_error(std::string what, std::error_code os) {
  UpdaterError out = error_of(UpdaterError::Kind::io, std::move(what));
  out.os = os;
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

std::string endpoint_for(std::string endpoint, std::string_view current_version) {
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", current_version}, {"target", "linux"}, {"arch", "x86_64"}, {"bundle_type", "appimage"}};
  for (auto [name, value] : values) {
    replace_all(endpoint, fmt::format("{{{{{}}}}}", name), value);
    replace_all(endpoint, fmt::format("%7B%7B{}%7D%7D", name), value);
  }
  return endpoint;
}

std::string origin_of(const ovx::http::Uri& uri) { return uri.scheme + "://" + uri.host + ":" + std::to_string(uri.port); }

ovx::http::Client client_for(const UpdaterOptions& options) {
  ovx::http::ClientOptions client_options;
  client_options.tls = options.tls ? options.tls : telemetry::telemetry_tls_layer();
  client_options.connect_timeout = options.timeout;
  client_options.read_timeout = options.timeout;
  client_options.proxy = proxy_from_environment();
  return ovx::http::Client(std::move(client_options));
}

ovx::http::Headers request_headers(const UpdaterOptions& options, bool signed_headers, std::string_view accept) {
  ovx::http::Headers headers;
  bool has_accept = false;
  if (signed_headers) {
    for (const auto& [name, value] : options.headers) {
      headers.add(name, value);
      has_accept = has_accept || name == "accept";
    }
  }
  if (!has_accept) headers.add("accept", std::string(accept));
  headers.add("user-agent", std::string(user_agent));
  return headers;
}

std::expected<std::optional<Update>, UpdaterError> read_manifest(std::string_view body, std::string_view current) {
  auto json = ovx::base::json::Value::parse(body);
  if (!json || !json->is_object()) {
    return std::unexpected(error_of(UpdaterError::Kind::manifest, "the manifest is not a JSON object"));
  }
  const std::string* version = json->at("version").string_if();
  if (!version) return std::unexpected(error_of(UpdaterError::Kind::manifest, "the manifest names no version"));
  Update update;
  update.version = *version;
  if (compare_version_strings(update.version, current) != VersionComparison::greater) return std::nullopt;
  const ovx::base::json::Value* entry = &*json;
  if (const auto* platforms = json->find("platforms"); platforms && platforms->is_object()) {
    entry = platforms->find("linux-x86_64");
    if (!entry) {
      return std::unexpected(error_of(UpdaterError::Kind::manifest, "the manifest has no package for linux-x86_64"));
    }
  }
  const std::string* url = (*entry)["url"].string_if();
  const std::string* signature = (*entry)["signature"].string_if();
  if (!url || !signature) {
    return std::unexpected(error_of(UpdaterError::Kind::manifest, "the manifest's package lacks its url or signature"));
  }
  update.download_url = *url;
  update.signature = *signature;
  return update;
}

}  // namespace

std::optional<uint64_t> announced_length(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  for (char c : *value) {
    if ((c < 32 && c != '\t') || c >= 127) return std::nullopt;
  }
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return n;
}

ovx::runtime::Task<std::expected<std::optional<Update>, UpdaterError>> Updater::check() const {
  if (m_options.endpoints.empty()) co_return std::unexpected(error_of(UpdaterError::Kind::url, "no endpoint"));
  auto uri = ovx::http::parse_uri(endpoint_for(m_options.endpoints.front(), m_options.current_version));
  if (!uri) co_return std::unexpected(error_of(UpdaterError::Kind::url, "the endpoint is not a URL"));
  ovx::http::Client client = client_for(m_options);
  auto exchange = [&]() -> ovx::runtime::Task<std::expected<std::optional<Update>, UpdaterError>> {
    auto response = co_await client.send(
        ovx::http::Request("GET", *uri, request_headers(m_options, true, "application/json")));
    if (!response) co_return std::unexpected(network_error(std::move(response.error())));
    if (response->status == 204) co_return std::nullopt;
    auto body = co_await response->body.read_all(1 << 20);
    if (!body) co_return std::unexpected(network_error(std::move(body.error()), true));
    if (response->status < 200 || response->status > 299) {
      UpdaterError e = error_of(UpdaterError::Kind::status, "");
      e.status = response->status;
      co_return std::unexpected(std::move(e));
    }
    co_return read_manifest(*body, m_options.current_version);
  };
  auto result = co_await ovx::runtime::timeout(ovx::runtime::Nanos(m_options.timeout.total_nanos()), exchange());
  if (!result) {
    co_return std::unexpected(network_error(ovx::http::timeout_error(ovx::http::TimeoutPhase::read, m_options.timeout)));
  }
  co_return std::move(*result);
}

ovx::runtime::Task<std::expected<std::string, UpdaterError>> Updater::download(const Update& update,
                                                                              ChunkCallback on_chunk) const {
  auto uri = ovx::http::parse_uri(update.download_url);
  if (!uri) co_return std::unexpected(error_of(UpdaterError::Kind::url, "the download URL is not a URL"));
  // A package over cleartext could be swapped on the way; its signature would refuse it, but the
  // signed headers would already have travelled in the clear.
  if (uri->scheme != "https") {
    OVX_LOG_WARN(target, "the update download URL does not use the `https` protocol");
    co_return std::unexpected(error_of(UpdaterError::Kind::insecure_url, "the update download URL is not https"));
  }
  // The signed headers are the endpoint's: another origin never sees them.
  bool same_origin = false;
  if (!m_options.endpoints.empty()) {
    auto endpoint = ovx::http::parse_uri(endpoint_for(m_options.endpoints.front(), m_options.current_version));
    same_origin = endpoint && origin_of(*endpoint) == origin_of(*uri);
  }
  ovx::http::Client client = client_for(m_options);
  auto exchange = [&]() -> ovx::runtime::Task<std::expected<std::string, UpdaterError>> {
    auto response = co_await client.send(
        ovx::http::Request("GET", *uri, request_headers(m_options, same_origin, "application/octet-stream")));
    if (!response) co_return std::unexpected(network_error(std::move(response.error())));
    if (response->status < 200 || response->status > 299) {
      UpdaterError e = error_of(UpdaterError::Kind::status, "");
      e.status = response->status;
      co_return std::unexpected(std::move(e));
    }
    const std::optional<uint64_t> length = announced_length(response->headers.get("content-length"));
    std::string package;
    for (;;) {
      auto chunk = co_await response->body.next();
      if (!chunk) co_return std::unexpected(network_error(std::move(chunk.error()), true));
      if (chunk->empty()) break;
      if (on_chunk) on_chunk(chunk->size(), length);
      package += *chunk;
    }
    co_return package;
  };
  auto result = co_await ovx::runtime::timeout(ovx::runtime::Nanos(m_options.timeout.total_nanos()), exchange());
  if (!result) {
    co_return std::unexpected(network_error(ovx::http::timeout_error(ovx::http::TimeoutPhase::read, m_options.timeout)));
  }
  co_return std::move(*result);
}

std::expected<void, UpdaterError> Updater::install(const Update& update, std::string_view package) const {
  auto refuse = [](MinisignError why) {
    UpdaterError e = error_of(UpdaterError::Kind::signature, "");
    e.minisign = why;
    return std::unexpected(std::move(e));
  };
  auto key = decode_public_key(m_options.public_key);
  if (!key) return refuse(key.error());
  auto signature = decode_signature(update.signature);
  if (!signature) return refuse(signature.error());
  if (auto verified = verify(*key, *signature, ovx::base::as_bytes(package)); !verified) return refuse(verified.error());
  auto appimage = appimage_of_package(package);
  if (!appimage) return std::unexpected(std::move(appimage.error()));
  // The new program replaces the old one whole (the old one may be running): the target's own
  // bits, 0755 for a new one, never a set-id bit from a download.
  if (auto replaced = ovx::base::write_file_atomically(m_options.appimage, *appimage, ovx::base::FileMode::executable()); !replaced) {
    return std::unexpected(io_error("replacing the AppImage failed", replaced.error()));
  }
  return {};
}

namespace {

bool is_appimage(std::string_view bytes) {
  // ELF, then the AppImage type-2 mark in the identification padding.
  return bytes.size() >= 11 && bytes.starts_with("\x7f" "ELF") && bytes.substr(8, 3) == std::string_view("AI\x02", 3);
}

bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.starts_with('/')) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

std::expected<std::string, UpdaterError> appimage_of_package(std::string_view package) {
  if (is_appimage(package)) return std::string(package);
  if (!package.starts_with("\x1f\x8b")) return std::unexpected(error_of(UpdaterError::Kind::unsupported, ""));
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return std::unexpected(error_of(UpdaterError::Kind::archive, "the archive cannot be opened"));
  }
  std::optional<std::string> found;
  archive_entry* entry = nullptr;
  int rc;
  while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    const char* raw = archive_entry_pathname(entry);
    std::string_view name = raw ? raw : "";
    if (!is_safe_entry_name(name)) {
      return std::unexpected(error_of(UpdaterError::Kind::archive, "an archive entry names a path outside the target"));
    }
    if (found || archive_entry_filetype(entry) != AE_IFREG || !name.ends_with(".AppImage")) continue;
    std::string bytes;
    char buf[1 << 16];
    la_ssize_t n;
    while ((n = archive_read_data(a.get(), buf, sizeof buf)) > 0) bytes.append(buf, size_t(n));
    if (n < 0) return std::unexpected(error_of(UpdaterError::Kind::archive, "the archive's AppImage is unreadable"));
    found = std::move(bytes);
  }
  if (rc != ARCHIVE_EOF) return std::unexpected(error_of(UpdaterError::Kind::archive, "the archive is unreadable"));
  if (!found) return std::unexpected(error_of(UpdaterError::Kind::unsupported, ""));
  return std::move(*found);
}

}  // namespace zarn::updater
