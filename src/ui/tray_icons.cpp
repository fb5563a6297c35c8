/*
 * Picks an embedded tray icon file and decodes an ICO file into RGBA pixels. decode_ico checks the
 * header and directory, looks for a square entry of the requested size, then checks its bitmap
 * before copying pixels. Each length is tested before the bytes it covers are read, because the
 * little-endian readers do no bounds checks.
 */
#include "src/ui/tray_icons.hpp"

#include "src/ui/detail/embedded_icons.hpp"

namespace zarn::ui {
namespace {

std::uint32_t le16(std::span<const std::uint8_t> b, size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t le32(std::span<const std::uint8_t> b, size_t at) {
  // The top byte is widened first, since 128 or more shifted by 24 would not fit a signed int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

}  // namespace

std::span<const std::uint8_t> tray_icon_file(TrayIcon icon) {
  return icon == TrayIcon::connected ? detail::connected_icon() : detail::not_connected_icon();
}

std::expected<ovx::host::Image, Error> decode_ico(std::span<const std::uint8_t> file, int size) {
  auto fault = [size](Error::Kind kind) { return std::unexpected(Error{.kind = kind, .size = size}); };
  if (file.size() < 6 || le16(file, 0) != 0 || le16(file, 2) != 1) return fault(Error::Kind::not_an_icon);
  const size_t count = le16(file, 4);
  // The directory is 16 bytes per entry after a 6-byte header, so two entries need 38 bytes.
  if (file.size() < 6 + 16 * count) return fault(Error::Kind::truncated_icon_directory);
  for (size_t n = 0; n < count; ++n) {
    const size_t entry = 6 + 16 * n;
    // 0 in the size bytes means 256.
    const int width = file[entry] == 0 ? 256 : file[entry];
    const int height = file[entry + 1] == 0 ? 256 : file[entry + 1];
    if (width != size || height != size) continue;
    const size_t length = le32(file, entry + 8), offset = le32(file, entry + 12);
    // Subtracting avoids overflow in offset + length. With 1000 bytes and offset 900, a length of
    // 200 fails against the 100 left.
    if (offset > file.size() || length > file.size() - offset) return fault(Error::Kind::truncated_icon_image);
    std::span<const std::uint8_t> bitmap = file.subspan(offset, length);
    // A PNG entry needs a PNG decoder; the small sizes are bitmaps.
    if (bitmap.size() < 40 || le32(bitmap, 0) != 40) continue;
    const auto bmp_width = static_cast<std::int32_t>(le32(bitmap, 4));
    const auto bmp_height = static_cast<std::int32_t>(le32(bitmap, 8));
    // An icon bitmap's height also counts the mask rows, so size 16 is stored as 32.
    if (bmp_width != size || bmp_height != 2 * size || le16(bitmap, 12) != 1 || le16(bitmap, 14) != 32 ||
        le32(bitmap, 16) != 0) {
      return fault(Error::Kind::unsupported_bitmap);
    }
    const size_t pixels = static_cast<size_t>(size) * static_cast<size_t>(size);
    // The mask after the pixels is neither required nor read: size 16 needs 40 + 1024 bytes.
    if (bitmap.size() < 40 + 4 * pixels) return fault(Error::Kind::truncated_icon_bitmap);
    ovx::host::Image image{size, size, std::vector<std::uint8_t>(4 * pixels)};
    // Rows are stored bottom-up as BGRA.
    for (int y = 0; y < size; ++y) {
      // For size 16, output row 0 reads from byte 1000 and row 15 from byte 40.
      const size_t from = 40 + 4 * static_cast<size_t>(size - 1 - y) * static_cast<size_t>(size);
      for (int x = 0; x < size; ++x) {
        const size_t in = from + 4 * static_cast<size_t>(x);
        const size_t out = 4 * (static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x));
        image.rgba[out] = bitmap[in + 2];
        image.rgba[out + 1] = bitmap[in + 1];
        image.rgba[out + 2] = bitmap[in];
        image.rgba[out + 3] = bitmap[in + 3];
      }
    }
    return image;
  }
  // Reached when the directory is empty or no entry of this size holds a plain bitmap.
  return fault(Error::Kind::no_icon_bitmap);
}

}  // namespace zarn::ui
