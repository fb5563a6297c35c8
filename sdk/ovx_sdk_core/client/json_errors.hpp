// The JSON error envelope of the JSON-protocol clients: the code and message of an error answer
// from its body and headers, the code's trim, and the choice of the operation error's variant.
// Pure functions; any thread.
#pragma once

#include <expected>
#include <string_view>
#include <variant>

#include "sdk/ovx_fernix_json/deserialize.hpp"
#include "sdk/ovx_fernix_runtime_api/http/headers.hpp"
#include "sdk/ovx_sdk_core/client/errors.hpp"
#include "sdk/ovx_types/types.hpp"

namespace ovx_sdk_core::client::json_errors {

using ovx_fernix_json::DeserializeError;
using ovx_fernix_runtime_api::http::Headers;

// Before the first ':', then after the first '#': "a.b#Code:extra" gives "Code".
[[nodiscard]] std::string_view trim_error_code(std::string_view code);

// The code ("x-vlqe-errortype" header, else the body's "code", else its "__type", trimmed) and
// message ("message", "Message" or "errorMessage", the later member winning). A body that is no
// JSON object contributes nothing; a body object followed by more, or broken JSON, is an error.
[[nodiscard]] std::expected<ovx_fernix_types::ErrorMetadataBuilder, DeserializeError> read_error_envelope(std::string_view body,
                                                                                                       const Headers& headers);

namespace detail {
template <class E, size_t I = 0>
std::optional<E> modelled(std::string_view code, std::string_view body, const ovx_fernix_types::ErrorMetadata& meta) {
  using Variant = typename E::Variant;
  if constexpr (I + 1 >= std::variant_size_v<Variant>) {
    return std::nullopt;
  } else {
    using Record = std::variant_alternative_t<I, Variant>;
    using Tag = typename Record::tag;
    if (code != Tag::name) return modelled<E, I + 1>(code, body, meta);
    Record record{std::nullopt, meta};
    // A shape with members of its own reads them from the same body.
    if constexpr (requires { Tag::read_members(body, record); }) {
      if (auto read = Tag::read_members(body, record); !read) return E::unhandled_from_source(ovx_fernix_types::box_error(std::move(read.error())));
    }
    if (!record.message) record.message = meta.message();
    return E(std::move(record));
  }
}
}  // namespace detail

// The operation error of an error answer: the variant whose shape name is the code, else
// `Unhandled`; the request id joins the metadata.
template <class E>
E read_json_operation_error(const Headers& headers, std::string_view body) {
  auto builder = read_error_envelope(body, headers);
  if (!builder) return E::unhandled_from_source(ovx_fernix_types::box_error(std::move(builder.error())));
  ovx_types::request_id::apply_request_id(*builder, headers);
  ovx_fernix_types::ErrorMetadata meta = builder->build();
  if (!meta.code()) return E::unhandled_from_source(ovx_fernix_types::box_error(errors::MetadataError(meta)));
  if (auto e = detail::modelled<E>(*meta.code(), body, meta)) return std::move(*e);
  return E::unhandled_from_metadata(std::move(meta));
}

}  // namespace ovx_sdk_core::client::json_errors
