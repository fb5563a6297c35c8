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

// The operation error of an error answer: the variant whose shape name is the code, else
// `Unhandled`; the request id joins the metadata.
template <class E>
E read_json_operation_error(const Headers& headers, std::string_view body) {
  auto builder = read_error_envelope(body, headers);
  if (!builder) return E::unhandled_from_source(ovx_fernix_types::box_error(std::move(builder.error())));
  ovx_types::request_id::apply_request_id(*builder, headers);
  ovx_fernix_types::ErrorMetadata meta = builder->build();
  if (!meta.code()) return E::unhandled_from_source(ovx_fernix_types::box_error(errors::MetadataError(meta)));
  const std::string_view code = *meta.code();
  auto modelled = errors::find_modelled<E>([&]<class Tag>(std::type_identity<Tag>) { return code == Tag::name; },
                                           [&]<class Record>(std::type_identity<Record>) -> E {
                                             using Tag = typename Record::tag;
                                             Record record{std::nullopt, meta};
                                             // A shape with members of its own reads them from the same body.
                                             if constexpr (requires { Tag::read_members(body, record); }) {
                                               if (auto read = Tag::read_members(body, record); !read)
                                                 return E::unhandled_from_source(ovx_fernix_types::box_error(std::move(read.error())));
                                             }
                                             if (!record.message) record.message = meta.message();
                                             return E(std::move(record));
                                           });
  if (modelled) return std::move(*modelled);
  return E::unhandled_from_metadata(std::move(meta));
}

}  // namespace ovx_sdk_core::client::json_errors
