// JSON reading the generated clients share: a token stream with one token of look-ahead over the
// token reader, and skipping one complete value. The input must outlive the stream.
#pragma once

#include <optional>
#include <string_view>

#include "sdk/ovx_fernix_json/deserialize.hpp"

namespace ovx_sdk_core::json {

class TokenStream {
 public:
  explicit TokenStream(std::string_view input) : m_reader(input) {}
  ovx_fernix_json::TokenResult next() {
    if (m_peeked) {
      auto t = std::move(*m_peeked);
      m_peeked.reset();
      return t;
    }
    return m_reader.next();
  }
  const ovx_fernix_json::TokenResult& peek() {
    if (!m_peeked) m_peeked = m_reader.next();
    return *m_peeked;
  }

 private:
  ovx_fernix_json::JsonTokenReader m_reader;
  std::optional<ovx_fernix_json::TokenResult> m_peeked;
};

// One complete value, at most 512 nested arrays or objects deep ("exceeded max recursion depth
// while skipping value" beyond); "expected value" when the input ends first; reader errors as
// they come.
[[nodiscard]] std::expected<void, ovx_fernix_json::DeserializeError> skip_value(TokenStream& tokens);

}  // namespace ovx_sdk_core::json
