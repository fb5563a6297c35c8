#include "webui/assets/embedded_assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"

namespace zarn::webui {

namespace {

const EmbeddedFile* find(const EmbeddedAssets& assets, std::string_view path) {
  auto it = std::lower_bound(assets.files.begin(), assets.files.end(), path,
                             [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
  return it != assets.files.end() && it->path == path ? &*it : nullptr;
}

std::vector<unsigned char> unpack(const EmbeddedFile& file) {
  std::vector<unsigned char> out(file.unpacked_size);
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &size, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != file.unpacked_size) {
    ovx::base::fatal("embedded web file does not unpack: " + std::string(file.path));
  }
  return out;
}

}  // namespace

std::optional<std::vector<unsigned char>> get(const EmbeddedAssets& assets, std::string_view path) {
  const EmbeddedFile* file = find(assets, path);
  if (file == nullptr) return std::nullopt;
  return unpack(*file);
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".yml", "application/yaml"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".mp4", "video/mp4"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [extension, type] : types) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

std::optional<LocalResponse> serve_local_request(const EmbeddedAssets& assets, std::string_view request_path) {
  std::string path(request_path);
  if (path.ends_with('/')) path.pop_back();
  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    if (const EmbeddedFile* file = find(assets, candidate)) {
      return LocalResponse{candidate, content_type_for(candidate), unpack(*file)};
    }
    OVX_LOG_DEBUG("zarn::webui", "no embedded file {}", candidate);
  }
  return std::nullopt;
}

}  // namespace zarn::webui
