// The built web interface, compiled into the executable as one constant table of Brotli-compressed
// files, and its exact-key lookup as the desktop host's asset lookup; the host owns the serving
// rules of the local scheme (route fallback, content types, policy header).
// Everything here is constant or returns new buffers: safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/app.hpp"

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

// The table as the host's asset lookup: exact keys only, each answer unpacked anew, the content
// type left to the host. `assets` must outlive the lookup (the generated table is static).
ovx::host::AssetLookup asset_lookup(const EmbeddedAssets& assets);

}  // namespace zarn::webui
