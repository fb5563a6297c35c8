/*
 * Runs the token reader over arbitrary bytes up to the end or the first error and aborts when a
 * promise is broken, passing decoded strings and numbers on to the writer and the f64 conversion
 * so that those run on the same input.
 */
#include "sdk/ovx_fernix_json/tests/fuzz/fuzz_entry.hpp"

#include <cstdlib>
#include <string>

#include "platform/base/encoding.hpp"
#include "sdk/ovx_fernix_json/deserialize.hpp"
#include "sdk/ovx_fernix_json/serialize.hpp"

namespace ovx_fernix_json {

namespace {
// Calls abort instead of assert, so the checks stay active when NDEBUG is defined.
void require(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

int fuzz_json_token_reader(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  JsonTokenReader reader(input);
  std::string rewritten;
  for (;;) {
    TokenResult t = reader.next();
    // The result has two layers: no outer value is an error, and an outer value holding nothing is
    // the end of the stream.
    if (!t) {
      (void)t.error().to_string();
      // After an error the reader only reports the end.
      auto after = reader.next();
      require(after.has_value() && !after->has_value());
      break;
    }
    if (!*t) break;
    const Token& token = **t;
    require(token.offset < size);
    if (token.kind == Token::Kind::value_string || token.kind == Token::Kind::object_key) {
      require(ovx::base::is_valid_utf8(token.text.text));
      // A string token may still hold a bad escape, so a refusal is a normal outcome here.
      if (auto text = json_unescape(token.text.text)) {
        require(ovx::base::is_valid_utf8(text->view()));
        // Escaping and unescaping again gives the same text back.
        auto again = json_unescape(json_escape(text->view()).view());
        require(again.has_value() && again->view() == text->view());
        JsonValueWriter(rewritten).string(text->view());
      } else {
        (void)text.error().to_string();
      }
    }
    if (token.kind == Token::Kind::value_number) JsonValueWriter(rewritten).number(token.number);
    (void)json_expect_string_or_number_as_f64(*t);
  }
  return 0;
}

}  // namespace ovx_fernix_json
