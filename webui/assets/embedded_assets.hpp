// The built web interface, compiled into the executable as one constant table of Brotli-compressed
// files, and the serving rules of the local scheme that the windows load it through.
// Everything here is constant or returns new buffers: safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::webui {

struct EmbeddedFile {
  std::string_view path;                    // absolute, as in "/index.html"
  std::span<const unsigned char> compressed;  // one Brotli stream holding the whole file
  std::size_t unpacked_size;
};

// The hashes of the inline scripts of one HTML file.
struct DocumentHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

struct EmbeddedAssets {
  std::span<const EmbeddedFile> files;  // sorted by path; the paths are the lookup keys
  // "'sha256-<base64>'" of every script file, in path order, for the content security policy.
  std::span<const std::string_view> script_hashes;
  std::span<const DocumentHashes> document_hashes;
};

// The table generated from the build of webui/app.
const EmbeddedAssets& embedded_asset_table();

// The unpacked bytes of the file whose key equals `path`, or nothing. Each call unpacks the whole
// file into a new buffer. A stream that does not unpack is a broken build and stops the process.
[[nodiscard]] std::optional<std::vector<unsigned char>> get(const EmbeddedAssets& assets, std::string_view path);

// The content type of a file kind, by extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

struct LocalResponse {
  std::string path;  // the key that answered
  std::string_view content_type;
  std::vector<unsigned char> body;
};

// Answers a request path of a local page (no query, no fragment): one trailing "/" is dropped, then
// the path, the path + ".html", the path + "/index.html" and finally "/index.html" are tried, so
// every route of the interface gets the start document. Nothing only if the start document is
// missing too.
[[nodiscard]] std::optional<LocalResponse> serve_local_request(const EmbeddedAssets& assets, std::string_view request_path);

}  // namespace zarn::webui
