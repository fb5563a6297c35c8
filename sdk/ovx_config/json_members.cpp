/*
 * Steps through the top-level object of a JSON document one token at a time, offering each member
 * to a callback and skipping whatever the callback leaves unread. Failures come back as a
 * WalkFault, which the walk_members template turns into the caller's error type; an empty error
 * means that the callback itself stopped the walk.
 */
#include "sdk/ovx_config/json_members.hpp"

#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_config::json_members {

std::expected<void, ovx_fernix_types::BoxError> skip_member_value(ovx_sdk_core::json::TokenStream& tokens) {
  auto skipped = ovx_sdk_core::json::skip_value(tokens);
  if (skipped) return {};
  // The skip's own failures are plain texts, not a parse error of the reader.
  if (skipped.error().kind() == ovx_fernix_json::DeserializeError::Kind::custom)
    return std::unexpected(ovx_fernix_types::message_error(std::string(skipped.error().message())));
  return std::unexpected(ovx_fernix_types::box_error(std::move(skipped.error())));
}

namespace detail {

namespace {

using Kind = ovx_fernix_json::Token::Kind;

// Faults are always wrapped in an engaged optional, because walk_members dereferences the error
// whenever its visitor recorded none.
std::unexpected<std::optional<WalkFault>> json_fault(ovx_fernix_types::BoxError cause) {
  return std::unexpected(std::optional<WalkFault>(WalkFault{true, std::move(cause), {}}));
}

std::unexpected<std::optional<WalkFault>> other_fault(std::string text) {
  return std::unexpected(std::optional<WalkFault>(WalkFault{false, nullptr, std::move(text)}));
}

}  // namespace

std::expected<void, std::optional<WalkFault>> walk(std::string_view document, MemberWalk how, const MemberStep& step) {
  ovx_sdk_core::json::TokenStream s(document);
  ovx_fernix_json::TokenResult first = s.next();
  if (!first) return json_fault(ovx_fernix_types::box_error(std::move(first.error())));
  // An empty token, as from a document with no content, takes the same path as a document starting
  // with an array.
  if (!*first || (*first)->kind != Kind::start_object) {
    constexpr std::string_view not_object = "expected a JSON document starting with `{`";
    if (how.start_fault_is_json_error) return json_fault(ovx_fernix_types::message_error(std::string(not_object)));
    return other_fault(std::string(not_object));
  }
  for (;;) {
    ovx_fernix_json::TokenResult t = s.next();
    if (!t) return json_fault(ovx_fernix_types::box_error(std::move(t.error())));
    if (*t && (*t)->kind == Kind::end_object) break;
    if (!*t || (*t)->kind != Kind::object_key)
      return other_fault("expected object key, found: " + (*t ? "Some(" + ovx_fernix_types::diagnostic_text(**t) + ")" : std::string("None")));
    const ovx_fernix_json::Token key = **t;
    const ovx_fernix_json::TokenResult& value = s.peek();
    // When the peek shows a reader error or no token, the callback is not called and the skip
    // below reports the failure.
    if (value && *value) {
      auto name = key.text.to_unescaped();
      if (!name) return json_fault(ovx_fernix_types::box_error(std::move(name.error())));
      // The callback may advance s, so it gets its own copy of the token rather than the peeked
      // one.
      const ovx_fernix_json::Token copy = **value;
      std::optional<ValueUse> used = step(name->view(), copy, s);
      if (!used) return std::unexpected(std::optional<WalkFault>());
      // The value is already off the stream; a skip now would start at the next key or at the
      // closing brace.
      if (*used == ValueUse::consumed) continue;
    }
    if (auto skipped = skip_member_value(s); !skipped) return json_fault(std::move(skipped.error()));
  }
  if (!how.refuse_trailing_tokens) return {};
  ovx_fernix_json::TokenResult after = s.next();
  // A reader error after the closing brace gives the same text as an extra token, so both {} {}
  // and malformed trailing text are refused alike.
  if (!after || *after) return other_fault("found more JSON tokens after completing parsing");
  return {};
}

}  // namespace detail

}  // namespace ovx_config::json_members
