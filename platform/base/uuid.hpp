// UUID version 4 (RFC 9562 section 5.4): 122 random bits, text in the lower-case 8-4-4-4-12 form.
// Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ovx::base {

class Uuid {
 public:
  // From the kernel's random source (getrandom). A failing source is fatal.
  static Uuid random_v4();
  // Sets the version and variant bits over caller-supplied random bytes (injected randomness).
  static Uuid v4_from_bytes(std::array<uint8_t, 16> random);
  // Parses the 8-4-4-4-12 form in either case; any version.
  static std::expected<Uuid, std::string_view> parse(std::string_view text);

  std::string to_string() const;
  const std::array<uint8_t, 16>& bytes() const { return m_bytes; }
  bool operator==(const Uuid&) const = default;

 private:
  std::array<uint8_t, 16> m_bytes{};
};

}  // namespace ovx::base
