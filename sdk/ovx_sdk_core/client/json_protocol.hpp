// The JSON protocol of the JSON clients: the request with its JSON body and default headers, the
// reader of one JSON object body (member by member, unknown members skipped, nothing after it),
// the value readers of its members, and the response deserializer of the JSON clients. Pure functions and stateless values; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/ovx_sdk_core/client/json_errors.hpp"
#include "sdk/ovx_sdk_core/client/operation.hpp"
#include "sdk/ovx_sdk_core/json.hpp"

namespace ovx_sdk_core::client::json_protocol {

using ovx_fernix_json::DeserializeError;
using ovx_fernix_runtime_api::http::Headers;
using json::TokenStream;
template <class T>
using Decoded = std::expected<T, DeserializeError>;

// A request of `method` to `uri` with the body, Content-Type "application/json" and its
// Content-Length, each header unless the bag's `DefaultHeaderPolicy` omits it.
[[nodiscard]] ovx_fernix_runtime_api::http::HttpRequest json_request(std::string_view method, std::string_view uri, std::string body,
                                                                   const ovx_fernix_types::ConfigBag& bag);
// A request of `method` to `uri` without a body or body headers.
[[nodiscard]] ovx_fernix_runtime_api::http::HttpRequest empty_request(std::string_view method, std::string_view uri);

// A text member: null gives none, a string its unescaped text, anything else
// "expected ValueString or ValueNull".
[[nodiscard]] Decoded<std::optional<std::string>> read_text(TokenStream& tokens);
// An integer member as a signed integer of `bits` (32 or 64) bits: null gives none; a number that
// is integral and in range gives it; every other value fails with the reader's invalid-number
// error.
[[nodiscard]] Decoded<std::optional<int64_t>> read_integer(TokenStream& tokens, int bits);

namespace detail {
// The first token of a body: it must open an object ("expected StartObject").
Decoded<void> open_body(TokenStream& tokens);
// The next member name, or none at the object's end; otherwise
// "expected object key or end object, found: " and the token.
Decoded<std::optional<std::string>> next_key(TokenStream& tokens);
// After the top-level object: nothing but white space may follow.
Decoded<void> close_body(TokenStream& tokens);
}  // namespace detail

// The members of the object whose opening token was just read: `member(name, tokens)` reads the
// value of a member it knows and answers true, or answers false and the value is skipped.
template <class Member>
Decoded<void> read_members(TokenStream& tokens, Member&& member) {
  for (;;) {
    auto key = detail::next_key(tokens);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return {};
    Decoded<bool> known = member(std::string_view(**key), tokens);
    if (!known) return std::unexpected(std::move(known.error()));
    if (!*known)
      if (auto skipped = json::skip_value(tokens); !skipped) return std::unexpected(std::move(skipped.error()));
  }
}

// A whole body holding one JSON object (an empty body reads as "{}").
template <class Member>
Decoded<void> read_object_body(std::string_view body, Member&& member) {
  TokenStream tokens(body.empty() ? std::string_view("{}") : body);
  if (auto opened = detail::open_body(tokens); !opened) return opened;
  if (auto read = read_members(tokens, member); !read) return read;
  return detail::close_body(tokens);
}

// The JSON clients' deserializer: error answers through the JSON error envelope.
template <class Output, class E, Decoded<Output> (*Read)(const Headers&, std::string_view)>
using JsonResponseDeserializer = operation::ResponseDeserializer<Output, E, Read, &json_errors::read_json_operation_error<E>>;

}  // namespace ovx_sdk_core::client::json_protocol
