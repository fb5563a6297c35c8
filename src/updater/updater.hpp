// The updater: what the web-view framework's updater plugin would do, built here. It asks one
// endpoint for the manifest with the signed headers, downloads the package the manifest names,
// checks its minisign signature against the configured public key, and replaces the running
// AppImage with it.
//
// Safety rules that hold whatever the manifest says: the package must come over https; the signed
// headers go only to the endpoint's own origin; the package is streamed to a private file under a
// size cap (a host that never ends its body must not fill the memory), verified from there, and
// the new AppImage is written to a new file beside the old one and renamed over it only after the
// signature verified and the whole file was written and flushed, so a failed, cut or refused
// update leaves the old file byte for byte and no package file.
//
// An `Updater` is used by one task at a time; every operation runs on the runtime its task runs on.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/system_time.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/http/error.hpp"
#include "platform/http/stream.hpp"
#include "platform/runtime/task.hpp"
#include "src/updater/minisign.hpp"

namespace zarn::updater {

// The updater's failures. Each kind has a name for the compact summaries (`kind_name`).
struct UpdaterError {
  enum class Kind {
    io,           // a file operation failed: `os`
    network,      // the HTTP client failed: `http`
    status,       // the download answered `status` outside 200-299
    manifest,     // the manifest is not usable: `message`
    insecure_url, // the download URL is not https
    signature,    // the package's signature: `minisign`
    archive,      // the compressed package is unreadable or names a path outside the target
    unsupported,  // neither an AppImage nor a compressed AppImage
    url,          // the endpoint is not a URL: `message`
    too_large,    // the package is announced or runs larger than the cap: `message`
  };
  Kind kind;
  std::string message;
  std::error_code os;
  std::optional<ovx::http::Error> http;
  uint16_t status = 0;
  std::optional<MinisignError> minisign;
  bool in_body = false;  // network: the failure came while the body was read

  std::string_view kind_name() const;
  // The text for logs: never a URL or header value.
  std::string display() const;
};

// Well above a real package (an AppImage of the application and its web engine is some 100 MiB).
inline constexpr uint64_t default_max_package_size = uint64_t(512) << 20;

struct UpdaterOptions {
  std::vector<std::string> endpoints;
  std::vector<std::pair<std::string, std::string>> headers;
  ovx::base::Duration timeout = ovx::base::Duration::seconds(120);
  std::string public_key;  // base64 of a minisign public-key file
  std::string current_version;
  std::filesystem::path appimage;  // the file to replace; the package is kept in its directory
  uint64_t max_package_size = default_max_package_size;  // announced or received, in bytes
  std::shared_ptr<ovx::http::StreamLayer> tls;  // null: the system's roots
};

// The update a manifest offers for Linux on x86_64.
struct Update {
  std::string version;
  std::string download_url;
  std::string signature;  // base64 of a minisign signature file
};

// A downloaded package: a file of its own (0600) that has no name from the moment it is made, so
// no failure, crash or kill leaves it behind; it goes away with its last descriptor. Move-only;
// one user at a time.
class PackageFile {
 public:
  // In `directory`. Errors: the system's, of creating or removing the name.
  [[nodiscard]] static std::expected<PackageFile, std::error_code> create(const std::filesystem::path& directory);

  [[nodiscard]] std::expected<void, std::error_code> append(std::string_view bytes);
  uint64_t size() const { return m_size; }
  // Calls `piece` with the content in order, in blocks. Errors: the reads'.
  [[nodiscard]] std::expected<void, std::error_code> read(const std::function<void(std::string_view)>& piece) const;
  int fd() const { return m_fd.get(); }

 private:
  PackageFile(ovx::base::UniqueFd fd) : m_fd(std::move(fd)) {}
  ovx::base::UniqueFd m_fd;
  uint64_t m_size = 0;
};

using ChunkCallback = std::function<void(size_t chunk, std::optional<uint64_t> content_length)>;

class Updater {
 public:
  explicit Updater(UpdaterOptions options) : m_options(std::move(options)) {}
  const UpdaterOptions& options() const { return m_options; }

  // None when the endpoint answers 204 or offers a version that is not newer.
  ovx::runtime::Task<std::expected<std::optional<Update>, UpdaterError>> check() const;
  // The package in a `PackageFile` beside the AppImage; `on_chunk` sees each piece as it arrives.
  // A package announced or received larger than `max_package_size` fails (too_large) at once.
  ovx::runtime::Task<std::expected<PackageFile, UpdaterError>> download(const Update& update,
                                                                        ChunkCallback on_chunk) const;
  // Verifies `package` and puts its AppImage in place of the running one.
  std::expected<void, UpdaterError> install(const Update& update, const PackageFile& package) const;

 private:
  UpdaterOptions m_options;
};

// The announced length: the decimal Content-Length when it is visible ASCII and fits 64 bits
// (a leading "+" is accepted).
std::optional<uint64_t> announced_length(std::optional<std::string_view> content_length);

// Writes the AppImage inside `package` over `target` (atomically, a program's permission bits):
// the package itself when it is an AppImage, else the one regular file named "*.AppImage" of a
// gzip-compressed tar archive. An archive entry with an absolute name or a ".." component is
// refused. On any failure `target` is unchanged.
std::expected<void, UpdaterError> install_appimage_of_package(const PackageFile& package,
                                                              const std::filesystem::path& target);


}  // namespace zarn::updater
