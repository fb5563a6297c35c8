/*
 * Fetches, verifies and installs an AppImage update in three steps that share one set of options.
 * The check reads the endpoint's manifest and yields an update only for a newer version; the
 * download streams its package into a file that has no name on disk; the install verifies the
 * signature over that file and only then lets the target be replaced. The package travels between
 * the last two steps as an open descriptor, read by position so that readers do not disturb each
 * other. Failures come back as an error value whose kind tells which of its other fields are
 * filled.
 */
#include "src/updater/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "crypto/interface/blake2b.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/encoding.hpp"
#include "platform/base/json_value.hpp"
#include "platform/base/log.hpp"
#include "platform/base/uuid.hpp"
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
    // A refused status shares its name with transport failures; code that must tell them apart has
    // to look at `kind`.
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
    case Kind::too_large:
      return "PackageTooLarge";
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
      // Dereferenced without a test: whoever builds an error of this kind must set `minisign`, as
      // `refuse` in `install` does.
      return std::string(display_text(*minisign));
    case Kind::unsupported:
      return "the update is neither an AppImage nor a compressed AppImage";
    default:
      return message;
  }
}

namespace {

constexpr std::string_view user_agent = "keldrane-deriz-oreviro-updater/1";

// The fields are filled by position, so this list must follow the declaration order of
// `UpdaterError`. Details such as `os`, `http` or `status` are set afterwards by the caller.
UpdaterError error_of(UpdaterError::Kind kind, std::string message) {
  return UpdaterError{kind, std::move(message), {}, std::nullopt, 0, std::nullopt, false};
}
// `in_body` separates a failure while the body was being read from one before any response was
// there. The message stays empty because `display` takes its text from `http`.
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
  // The search resumes behind the inserted text, so a value that itself contains `from` is not
  // replaced again and the loop ends.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

std::string endpoint_for(std::string endpoint, std::string_view current_version) {
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", current_version}, {"target", "linux"}, {"arch", "x86_64"}, {"bundle_type", "appimage"}};
  for (auto [name, value] : values) {
    // In the format string each doubled brace prints one, so "target" gives the placeholder
    // {{target}}. The next line handles the same placeholder with its braces percent-encoded, in
    // upper-case hex only. Values are inserted as they are, without escaping.
    replace_all(endpoint, fmt::format("{{{{{}}}}}", name), value);
    replace_all(endpoint, fmt::format("%7B%7B{}%7D%7D", name), value);
  }
  return endpoint;
}

// Scheme, host and port all take part, so the same host on another port counts as another origin.
std::string origin_of(const ovx::http::Uri& uri) { return uri.scheme + "://" + uri.host + ":" + std::to_string(uri.port); }

// The one timeout is used for connecting and for reading; `check` and `download` put the same span
// around their whole exchange as well, so a slow but steady transfer is bounded too.
ovx::http::Client client_for(const UpdaterOptions& options) {
  ovx::http::ClientOptions client_options;
  client_options.tls = options.tls ? options.tls : telemetry::telemetry_tls_layer();
  client_options.connect_timeout = options.timeout;
  client_options.read_timeout = options.timeout;
  client_options.proxy = proxy_from_environment();
  return ovx::http::Client(std::move(client_options));
}

// With `signed_headers` false the request carries nothing from the options, just accept and
// user-agent. An "accept" among the options' headers takes precedence over the argument, so the
// request never gets a second one from here; the match is exact and expects lower case.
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

// An empty optional means the manifest is readable but offers nothing newer; an error means it
// cannot be used.
std::expected<std::optional<Update>, UpdaterError> read_manifest(std::string_view body, std::string_view current) {
  auto json = ovx::base::json::Value::parse(body);
  if (!json || !json->is_object()) {
    return std::unexpected(error_of(UpdaterError::Kind::manifest, "the manifest is not a JSON object"));
  }
  const std::string* version = json->at("version").string_if();
  if (!version) return std::unexpected(error_of(UpdaterError::Kind::manifest, "the manifest names no version"));
  Update update;
  update.version = *version;
  // Decided before the package is looked up, so a manifest for the current version is no error
  // even when it lacks a package for this platform. Versions that cannot be compared also end
  // here.
  if (compare_version_strings(update.version, current) != VersionComparison::greater) return std::nullopt;
  // Two layouts are accepted: without a "platforms" object the url and signature are taken from
  // the top level. Once that object exists, its linux-x86_64 entry is required and the top level
  // is no longer consulted.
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

// An unusable value counts as no announcement rather than as a failure; the download then relies
// on counting the bytes that arrive.
std::optional<uint64_t> announced_length(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  for (char c : *value) {
    // Holds whether `char` is signed or not: a byte from 0x80 up is either negative, and so below
    // 32, or at least 127.
    if ((c < 32 && c != '\t') || c >= 127) return std::nullopt;
  }
  std::string_view digits = *value;
  // `from_chars` accepts no plus sign, so one is dropped here: "+42" gives 42, while "++42" still
  // fails.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Covers a number too large for 64 bits (`ec`), trailing characters as in "12abc" (`end`), and
  // an empty text.
  if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return n;
}

ovx::runtime::Task<std::expected<std::optional<Update>, UpdaterError>> Updater::check() const {
  // Just the first endpoint is asked; further entries are not tried when it fails.
  if (m_options.endpoints.empty()) co_return std::unexpected(error_of(UpdaterError::Kind::url, "no endpoint"));
  auto uri = ovx::http::parse_uri(endpoint_for(m_options.endpoints.front(), m_options.current_version));
  if (!uri) co_return std::unexpected(error_of(UpdaterError::Kind::url, "the endpoint is not a URL"));
  ovx::http::Client client = client_for(m_options);
  // The lambda captures locals by reference. That holds because this coroutine awaits it to its
  // end or its timeout before the locals go.
  auto exchange = [&]() -> ovx::runtime::Task<std::expected<std::optional<Update>, UpdaterError>> {
    auto response = co_await client.send(
        ovx::http::Request("GET", *uri, request_headers(m_options, true, "application/json")));
    if (!response) co_return std::unexpected(network_error(std::move(response.error())));
    if (response->status == 204) co_return std::nullopt;
    // Read before the status is judged, so a refused request whose body breaks off is reported as
    // a network error in the body, not as a status error.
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
  // The outer result is empty only when the time ran out; failures of the exchange itself sit in
  // the inner result. A timeout is given the shape of a read timeout so that it is handled like
  // other network errors.
  if (!result) {
    co_return std::unexpected(network_error(ovx::http::timeout_error(ovx::http::TimeoutPhase::read, m_options.timeout)));
  }
  co_return std::move(*result);
}

ovx::runtime::Task<std::expected<PackageFile, UpdaterError>> Updater::download(const Update& update,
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
    // Expanded with the same placeholders as in `check`, so the origins compared are those really
    // contacted. An endpoint that does not parse leaves `same_origin` false, and the headers stay
    // behind.
    auto endpoint = ovx::http::parse_uri(endpoint_for(m_options.endpoints.front(), m_options.current_version));
    same_origin = endpoint && origin_of(*endpoint) == origin_of(*uri);
  }
  ovx::http::Client client = client_for(m_options);
  auto exchange = [&]() -> ovx::runtime::Task<std::expected<PackageFile, UpdaterError>> {
    auto response = co_await client.send(
        ovx::http::Request("GET", *uri, request_headers(m_options, same_origin, "application/octet-stream")));
    if (!response) co_return std::unexpected(network_error(std::move(response.error())));
    if (response->status < 200 || response->status > 299) {
      UpdaterError e = error_of(UpdaterError::Kind::status, "");
      e.status = response->status;
      co_return std::unexpected(std::move(e));
    }
    const std::optional<uint64_t> length = announced_length(response->headers.get("content-length"));
    const uint64_t cap = m_options.max_package_size;
    const auto too_large = [cap] {
      return error_of(UpdaterError::Kind::too_large, fmt::format("the update package is larger than {} bytes", cap));
    };
    // An announced length over the cap ends the download before a file is created. A missing or
    // too small announcement is caught by the count in the loop.
    if (length && *length > cap) co_return std::unexpected(too_large());
    // The file lies in the AppImage's directory, so a directory that cannot be written to fails
    // here, before any of the body is read.
    auto package = PackageFile::create(m_options.appimage.parent_path());
    if (!package) co_return std::unexpected(io_error("creating the package file failed", package.error()));
    for (;;) {
      auto chunk = co_await response->body.next();
      if (!chunk) co_return std::unexpected(network_error(std::move(chunk.error()), true));
      // An empty chunk marks the end of the body.
      if (chunk->empty()) break;
      // Called before the size check and the write, so the bytes reported can include a chunk that
      // is then refused.
      if (on_chunk) on_chunk(chunk->size(), length);
      // Written as a subtraction because `size()` never exceeds `cap` here, so it cannot wrap,
      // while adding the chunk to the size could. With a cap of 100 and 90 bytes stored, a chunk
      // of 10 fits and one of 11 is refused.
      if (chunk->size() > cap - package->size()) co_return std::unexpected(too_large());
      if (auto written = package->append(*chunk); !written) {
        co_return std::unexpected(io_error("writing the package file failed", written.error()));
      }
    }
    co_return std::move(*package);
  };
  // The limit spans the entire transfer, not one chunk. When it strikes, the partial package goes
  // with the exchange, and its unnamed file with the descriptor.
  auto result = co_await ovx::runtime::timeout(ovx::runtime::Nanos(m_options.timeout.total_nanos()), exchange());
  if (!result) {
    co_return std::unexpected(network_error(ovx::http::timeout_error(ovx::http::TimeoutPhase::read, m_options.timeout)));
  }
  co_return std::move(*result);
}

std::expected<void, UpdaterError> Updater::install(const Update& update, const PackageFile& package) const {
  auto refuse = [](MinisignError why) {
    UpdaterError e = error_of(UpdaterError::Kind::signature, "");
    e.minisign = why;
    return std::unexpected(std::move(e));
  };
  // Key and signature are decoded first, so a malformed one is refused without reading the
  // package.
  auto key = decode_public_key(m_options.public_key);
  if (!key) return refuse(key.error());
  auto signature = decode_signature(update.signature);
  if (!signature) return refuse(signature.error());
  // A prehashed signature covers the BLAKE2b-512 digest, which can be computed piece by piece;
  // memory use stays at one buffer whatever the package size.
  if (signature->prehashed) {
    ovx::lc::Blake2b512 digest;
    auto read = package.read([&](std::string_view piece) { digest.update(ovx::base::as_bytes(piece)); });
    if (!read) return std::unexpected(io_error("reading the package file failed", read.error()));
    if (auto verified = verify_prehashed(*key, *signature, std::move(digest).finish()); !verified) {
      return refuse(verified.error());
    }
  } else {
    // A legacy signature covers the package itself, which Ed25519 needs whole: it is mapped, so
    // the pages stay the file's and are not copied into the process.
    const size_t size = size_t(package.size());
    // mmap refuses a length of zero, so an empty package skips it and reaches `verify` as an empty
    // span.
    void* mapped = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, package.fd(), 0) : nullptr;
    if (mapped == MAP_FAILED) return std::unexpected(io_error("reading the package file failed", ovx::base::last_os_error()));
    auto verified = verify(*key, *signature, std::span(static_cast<const uint8_t*>(mapped), size));
    // Unmapped before the verdict is looked at, so the refusal path does not leak the mapping.
    if (mapped) ::munmap(mapped, size);
    if (!verified) return refuse(verified.error());
  }
  // Reached only after a signature check has passed. The bytes are read through the same
  // descriptor that was verified, not through a path that could by now name another file.
  return install_appimage_of_package(package, m_options.appimage);
}

std::expected<PackageFile, std::error_code> PackageFile::create(const std::filesystem::path& directory) {
  // The name lives only until the unlink below; its random part keeps it from meeting another's.
  const std::filesystem::path path =
      (directory.empty() ? std::filesystem::path(".") : directory) /
      (".update-package." + ovx::base::Uuid::random_v4().to_string());
  // O_EXCL and O_NOFOLLOW make an existing file or symbolic link of that name an error instead of
  // something to write into. Mode 0600 keeps other users out while the name exists, and O_CLOEXEC
  // keeps the descriptor out of programs started meanwhile.
  ovx::base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(ovx::base::last_os_error());
  // From here the descriptor alone keeps the file alive: closing it, or the end of the process,
  // frees the disk space without any clean-up.
  if (::unlink(path.c_str()) != 0) return std::unexpected(ovx::base::last_os_error());
  return PackageFile(std::move(fd));
}

std::expected<void, std::error_code> PackageFile::append(std::string_view bytes) {
  if (auto written = ovx::base::write_all(m_fd.get(), bytes); !written) return written;
  // Counted only after the whole piece is written. After a failure the file may hold more than
  // `m_size` says, so a package whose append failed must not be continued; `download` drops it.
  m_size += bytes.size();
  return {};
}

// The view handed to `piece` points into a buffer that the next round overwrites, so the callback
// must use or copy the bytes before it returns.
std::expected<void, std::error_code> PackageFile::read(const std::function<void(std::string_view)>& piece) const {
  std::string buffer(size_t(1) << 16, '\0');
  for (uint64_t at = 0; at < m_size;) {
    // Reading by position leaves the offset that `append` writes at untouched. A short read is
    // fine, since `at` advances by what really came.
    const ssize_t n = ::pread(m_fd.get(), buffer.data(), buffer.size(), off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ovx::base::last_os_error());
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));  // shorter than written
    piece(std::string_view(buffer.data(), size_t(n)));
    at += uint64_t(n);
  }
  return {};
}

namespace {

// Eleven bytes reach just past the mark at offsets 8 to 10. The literal is split after \x7f
// because the E would otherwise be read as another hex digit.
bool is_appimage(std::string_view bytes) {
  // ELF, then the AppImage type-2 mark in the identification padding.
  return bytes.size() >= 11 && bytes.starts_with("\x7f" "ELF") && bytes.substr(8, 3) == std::string_view("AI\x02", 3);
}

// Refuses absolute names and any component that is exactly "..": "a/../b" fails, "a..b" passes.
// The names are never used to create files here; a bad one condemns the whole archive.
bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.starts_with('/')) return false;
  size_t start = 0;
  // The bound includes `name.size()` so that the piece after a final slash is looked at too; the
  // last step sets `start` to size + 1 and ends the loop.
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

// Feeds the one "*.AppImage" regular file of the gzip-compressed tar `package` to `write`, after
// checking every entry's name.
std::expected<void, UpdaterError> extract_appimage(const PackageFile& package,
                                                   const std::function<void(std::string_view)>& write) {
  // Read by position, so the package file's own offset (where it is appended to) stays as it is.
  struct Source {
    int fd;
    off_t at = 0;
    // libarchive works directly on this memory until it asks for the next block, so the buffer
    // belongs to `source`, which is declared before the reader and outlives it.
    std::vector<char> buffer = std::vector<char>(size_t(1) << 16);
  } source{package.fd()};
  auto read = [](archive* a, void* data, const void** out) -> la_ssize_t {
    auto* s = static_cast<Source*>(data);
    ssize_t n;
    do {
      n = ::pread(s->fd, s->buffer.data(), s->buffer.size(), s->at);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      archive_set_error(a, errno, "reading the package file failed");
      return -1;
    }
    s->at += n;
    *out = s->buffer.data();
    // Zero tells libarchive that the input has ended.
    return n;
  };
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  // Only gzip and tar are enabled, so input in another format is rejected instead of being
  // unpacked by some other reader.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open(a.get(), &source, nullptr, read, nullptr) != ARCHIVE_OK) {
    return std::unexpected(error_of(UpdaterError::Kind::archive, "the archive cannot be opened"));
  }
  bool found = false;
  archive_entry* entry = nullptr;
  int rc;
  // Anything but ARCHIVE_OK leaves the loop, a warning included, and whatever is not the end of
  // the archive is then an error below.
  while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    const char* raw = archive_entry_pathname(entry);
    // An entry without a path becomes the empty name, which the check below refuses.
    std::string_view name = raw ? raw : "";
    if (!is_safe_entry_name(name)) {
      return std::unexpected(error_of(UpdaterError::Kind::archive, "an archive entry names a path outside the target"));
    }
    // After the match the loop goes on, so the names of later entries are checked too; a second
    // AppImage is passed over.
    if (found || archive_entry_filetype(entry) != AE_IFREG || !name.ends_with(".AppImage")) continue;
    std::vector<char> buf(size_t(1) << 16);
    la_ssize_t n;
    while ((n = archive_read_data(a.get(), buf.data(), buf.size())) > 0) write(std::string_view(buf.data(), size_t(n)));
    if (n < 0) return std::unexpected(error_of(UpdaterError::Kind::archive, "the archive's AppImage is unreadable"));
    found = true;
  }
  // Applies even when the AppImage was already found: an archive that breaks off later is refused
  // as a whole. By then `write` has received bytes, so the caller must not keep them unless this
  // function succeeds.
  if (rc != ARCHIVE_EOF) return std::unexpected(error_of(UpdaterError::Kind::archive, "the archive is unreadable"));
  if (!found) return std::unexpected(error_of(UpdaterError::Kind::unsupported, ""));
  return {};
}

}  // namespace

// Does not look at any signature; `install` calls it after verification. The kind of package is
// judged by its first bytes, not by a file name.
std::expected<void, UpdaterError> install_appimage_of_package(const PackageFile& package,
                                                              const std::filesystem::path& target) {
  std::string head(11, '\0');
  const ssize_t got = ::pread(package.fd(), head.data(), head.size(), 0);
  if (got < 0) return std::unexpected(io_error("reading the package file failed", ovx::base::last_os_error()));
  // A package shorter than 11 bytes leaves a shorter head, which `is_appimage` rejects by its
  // size.
  head.resize(size_t(got));
  // The new program replaces the old one whole (the old one may be running): the target's own
  // bits, 0755 for a new one, never a set-id bit from a download.
  auto file = ovx::base::AtomicFile::create(target, ovx::base::FileMode::executable());
  if (!file) return std::unexpected(io_error("replacing the AppImage failed", file.error()));
  std::error_code write_error;
  // The callback has no way to report a failure to its caller, so the first error is kept and
  // later pieces are dropped; reading runs on to its end.
  auto write = [&](std::string_view piece) {
    if (write_error) return;
    if (auto written = file->write(piece); !written) write_error = written.error();
  };
  if (is_appimage(head)) {
    if (auto read = package.read(write); !read) return std::unexpected(io_error("reading the package file failed", read.error()));
  } else {
    // These two bytes open every gzip stream; a package with neither this nor the AppImage mark is
    // unsupported.
    if (!head.starts_with("\x1f\x8b")) return std::unexpected(error_of(UpdaterError::Kind::unsupported, ""));
    if (auto extracted = extract_appimage(package, write); !extracted) return extracted;
  }
  // Must stand before the commit: reading can succeed although a write failed, and the target
  // would then receive a truncated program.
  if (write_error) return std::unexpected(io_error("replacing the AppImage failed", write_error));
  if (auto committed = file->commit(); !committed) {
    return std::unexpected(io_error("replacing the AppImage failed", committed.error()));
  }
  return {};
}

}  // namespace zarn::updater
