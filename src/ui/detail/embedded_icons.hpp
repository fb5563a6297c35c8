// The icon files' bytes, written into the build tree from icons/*.ico.
#pragma once

#include <cstdint>
#include <span>

namespace zarn::ui::detail {
std::span<const std::uint8_t> not_connected_icon();
std::span<const std::uint8_t> connected_icon();
}  // namespace zarn::ui::detail
