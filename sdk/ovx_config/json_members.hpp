// The walk over the members of a document's top-level object that the credentials document, the
// single-sign-on token cache and the console-login token cache share. Each reader words the
// walk's failures through its own error type; what differs between them is in `MemberWalk`.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sdk/ovx_fernix_json/deserialize.hpp"
#include "sdk/ovx_fernix_types/error.hpp"
#include "sdk/ovx_sdk_core/json.hpp"

namespace ovx_config::json_members {

// One member's value skipped whole. Errors: the token reader's, or the plain texts "expected
// value" and "exceeded max recursion depth while skipping value" (a 513th level).
[[nodiscard]] std::expected<void, ovx_fernix_types::BoxError> skip_member_value(ovx_sdk_core::json::TokenStream& tokens);

struct MemberWalk {
  // A document that does not start with `{` is a JSON error of the reader's type rather than an
  // "other" one.
  bool start_fault_is_json_error = false;
  // Tokens after the closing brace fail the walk ("found more JSON tokens after completing
  // parsing"); otherwise they are never read.
  bool refuse_trailing_tokens = true;
};

// What a visitor did with the member's value.
enum class ValueUse {
  skipped,  // left it to the walk, which skips it
  consumed  // read it off the stream itself
};

namespace detail {

// A failure of the walk itself: a JSON error with its cause, or an "other" text.
struct WalkFault {
  bool is_json_error;
  ovx_fernix_types::BoxError cause;
  std::string text;
};

// nullopt from the visitor stops the walk; the caller keeps the visitor's own error.
using MemberStep =
    std::function<std::optional<ValueUse>(std::string_view name, const ovx_fernix_json::Token& value, ovx_sdk_core::json::TokenStream& tokens)>;

// The error is empty when the visitor stopped the walk.
[[nodiscard]] std::expected<void, std::optional<WalkFault>> walk(std::string_view document, MemberWalk how, const MemberStep& step);

}  // namespace detail

// Walks the top-level object of `document`. For each member with a value the visitor gets the
// decoded name, the value token (still the stream's next token) and the stream, and answers an
// `std::expected<ValueUse, E>`; an error ends the walk with that error. `E` provides
// `json_error(BoxError)` and `other(std::string)` for the walk's own failures: a reader error,
// a key whose escapes do not decode or a failed skip is a JSON error; a document that is not an
// object, "expected object key, found: None" / "...: Some(<token>)" and trailing tokens are
// "other" texts.
template <class E, class Visit>
[[nodiscard]] std::expected<void, E> walk_members(std::string_view document, MemberWalk how, Visit&& visit) {
  std::optional<E> stopped;
  auto walked = detail::walk(document, how,
                             [&](std::string_view name, const ovx_fernix_json::Token& value,
                                 ovx_sdk_core::json::TokenStream& tokens) -> std::optional<ValueUse> {
                               std::expected<ValueUse, E> used = visit(name, value, tokens);
                               if (used) return *used;
                               stopped.emplace(std::move(used.error()));
                               return std::nullopt;
                             });
  if (walked) return {};
  if (stopped) return std::unexpected(std::move(*stopped));
  detail::WalkFault& fault = *walked.error();
  if (fault.is_json_error) return std::unexpected(E::json_error(std::move(fault.cause)));
  return std::unexpected(E::other(std::move(fault.text)));
}

}  // namespace ovx_config::json_members
