/*
 * Looks up a file in the sorted asset table by binary search and decompresses it with Brotli into
 * a buffer of its own. The host's lookup is a thin wrapper that calls get() for each path.
 */
#include "webui/assets/embedded_assets.hpp"

#include <algorithm>
#include <utility>

#include <brotli/decode.h>

#include "platform/base/fatal.hpp"

namespace zarn::webui {

namespace {

const EmbeddedFile* find(const EmbeddedAssets& assets, std::string_view path) {
  // Gives the first key not less than path, which may be a different key, hence the comparison
  // after it.
  auto it = std::lower_bound(assets.files.begin(), assets.files.end(), path,
                             [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
  return it != assets.files.end() && it->path == path ? &*it : nullptr;
}

std::vector<unsigned char> unpack(const EmbeddedFile& file) {
  std::vector<unsigned char> out(file.unpacked_size);
  std::size_t size = out.size();
  // size goes in as the buffer's capacity and comes back as the bytes written, so a stream that
  // decodes to fewer bytes than recorded is also refused.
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

ovx::host::AssetLookup asset_lookup(const EmbeddedAssets& assets) {
  return [&assets](std::string_view path) -> std::optional<ovx::host::Asset> {
    std::optional<std::vector<unsigned char>> bytes = get(assets, path);
    if (!bytes) return std::nullopt;
    return ovx::host::Asset{std::move(*bytes), {}};
  };
}

}  // namespace zarn::webui
