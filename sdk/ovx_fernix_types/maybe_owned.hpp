// A text that is either a view of someone else's bytes or an owned copy: what the decoders hand out
// so that the common case (nothing to unescape) copies nothing.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace ovx_fernix_types {

// Either a view of the input or an owned result.
class MaybeOwned {
 public:
  MaybeOwned(std::string_view borrowed) : m_value(borrowed) {}
  MaybeOwned(std::string owned) : m_value(std::move(owned)) {}
  [[nodiscard]] std::string_view view() const {
    if (auto* s = std::get_if<std::string>(&m_value)) return *s;
    return std::get<std::string_view>(m_value);
  }
  [[nodiscard]] bool is_borrowed() const { return std::holds_alternative<std::string_view>(m_value); }
  operator std::string_view() const { return view(); }
  [[nodiscard]] std::string into_string() && {
    if (auto* s = std::get_if<std::string>(&m_value)) return std::move(*s);
    return std::string(std::get<std::string_view>(m_value));
  }

 private:
  std::variant<std::string_view, std::string> m_value;
};

}  // namespace ovx_fernix_types
