// The tray's two icons, embedded in the program as multi-size ICO files, and their decoder.
//
// Pure functions over constant data; thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/host/desktop.hpp"
#include "src/ui/error.hpp"

namespace zarn::ui {

enum class TrayIcon { not_connected, connected };

// The icon file as embedded.
std::span<const std::uint8_t> tray_icon_file(TrayIcon icon);

// The 32 x 32 image of an ICO file, from its 32-bit bitmap entry, as straight RGBA rows from the
// top. Errors: what the file lacks or gets wrong (no such entry, a truncated or malformed bitmap).
[[nodiscard]] std::expected<ovx::host::Image, Error> decode_ico(std::span<const std::uint8_t> file, int size = 32);

}  // namespace zarn::ui
