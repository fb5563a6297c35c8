// Reading the security-token service's answers: the status rule, the frame of a result document,
// the shared shapes `Credentials` and `AssumedRoleUser`, the error document's metadata and a
// modelled exception's members, and the operation error readers. Pure functions over a body in
// memory; no state, any thread.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_http/query_writer.hpp"
#include "sdk/ovx_fernix_runtime_api/client/ser_de.hpp"
#include "sdk/ovx_fernix_xml/decode.hpp"
#include "sdk/ovx_sdk_core/client/operation.hpp"
#include "sdk/ovx_sdk_quarn/error.hpp"
#include "sdk/ovx_sdk_quarn/types.hpp"
#include "sdk/ovx_types/types.hpp"

namespace ovx_sdk_quarn::protocol {

using ovx_fernix_runtime_api::http::Headers;
using ovx_fernix_types::ErrorMetadata;
using ovx_fernix_xml::XmlDecodeError;
using ovx_fernix_xml::XmlDocument;
using ovx_fernix_xml::XmlElementScope;
template <class T>
using Decoded = std::expected<T, XmlDecodeError>;

// The code and message of the error document's "Error" children of the root (later ones win).
[[nodiscard]] Decoded<ovx_fernix_types::ErrorMetadataBuilder> read_error_metadata(std::string_view body);
// The lower-case "message" of the first "Error" child of an "ErrorResponse" root; an empty body
// gives none.
[[nodiscard]] Decoded<std::optional<std::string>> read_exception_message(std::string_view body);

// The credentials element. All four members must be there and the three texts non-empty: an
// answer that cuts them off is a failed read, never credentials with empty keys.
[[nodiscard]] Decoded<types::Credentials> read_credentials(XmlElementScope& scope, size_t depth);
[[nodiscard]] Decoded<types::AssumedRoleUser> read_assumed_role_user(XmlElementScope& scope, size_t depth);
// A signed 32-bit decimal text ("+7", "-3"), else the custom error `expected`.
[[nodiscard]] Decoded<int32_t> read_i32(XmlElementScope& scope, std::string_view expected);
[[nodiscard]] Decoded<std::string> read_text(XmlElementScope& scope);

// Reads the result element of a result document, handing each child to `member(name, scope)`,
// which returns false for a child it does not know (that child is skipped).
template <class Member>
Decoded<void> read_result(std::string_view body, std::string_view response, std::string_view result, Member&& member) {
  auto doc = ovx_fernix_xml::xml_document_new(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto root = ovx_fernix_xml::xml_root_element(*doc);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!ovx_fernix_xml::xml_start_el_matches(root->start_el(), response))
    return std::unexpected(XmlDecodeError::custom(fmt::format("invalid root, expected {} got {}", response,
                                                              ovx_fernix_types::diagnostic_text(root->start_el()))));
  auto inner = ovx_fernix_xml::xml_next_tag(*root);
  if (!inner) return std::unexpected(XmlDecodeError::custom(fmt::format("expected {} tag", result)));
  if (!ovx_fernix_xml::xml_start_el_matches(inner->start_el(), result))
    return std::unexpected(XmlDecodeError::custom(fmt::format("invalid result, expected {} got {}", result,
                                                              ovx_fernix_types::diagnostic_text(inner->start_el()))));
  while (auto child = ovx_fernix_xml::xml_next_tag(*inner)) {
    auto handled = member(child->start_el().name.local, *child);
    if (!handled) return std::unexpected(std::move(handled.error()));
  }
  return {};
}

// The operation error of an error response. Without modelled exceptions (GetCallerIdentity) every
// answer is `Unhandled` from its metadata.
template <class E>
E read_operation_error(const Headers& headers, std::string_view body) {
  auto builder = read_error_metadata(body);
  if (!builder) return E::unhandled_from_source(ovx_fernix_types::box_error(std::move(builder.error())));
  ovx_types::request_id::apply_request_id(*builder, headers);
  ErrorMetadata meta = builder->build();
  if constexpr (std::variant_size_v<typename E::Variant> == 1) {
    return E::unhandled_from_metadata(std::move(meta));
  } else {
    if (!meta.code()) return E::unhandled_from_source(ovx_fernix_types::box_error(ovx_sdk_core::client::errors::MetadataError(meta)));
    const std::string_view code = *meta.code();
    auto modelled = ovx_sdk_core::client::errors::find_modelled<E>(
        [&]<class Tag>(std::type_identity<Tag>) { return code == Tag::code; },
        [&]<class Record>(std::type_identity<Record>) -> E {
          auto message = read_exception_message(body);
          if (!message) return E::unhandled_from_source(ovx_fernix_types::box_error(std::move(message.error())));
          Record record{std::move(*message), meta};
          if (!record.message) record.message = meta.message();
          return E(std::move(record));
        });
    if (modelled) return std::move(*modelled);
    return E::unhandled_from_metadata(std::move(meta));
  }
}

// An operation's response deserializer: `Read(headers, body)` reads a 200-299 answer.
template <class Output, class E, Decoded<Output> (*Read)(const Headers&, std::string_view)>
using QueryResponseDeserializer = ovx_sdk_core::client::operation::ResponseDeserializer<Output, E, Read, &read_operation_error<E>>;

}  // namespace ovx_sdk_quarn::protocol

namespace ovx_sdk_quarn::protocol {

// POST "/" with the form body, its Content-Type and, with `content_length`, its Content-Length,
// each unless the bag's `DefaultHeaderPolicy` omits it.
[[nodiscard]] ovx_fernix_runtime_api::http::HttpRequest form_request(std::string body, const ovx_fernix_types::ConfigBag& bag,
                                                                   bool content_length);

}  // namespace ovx_sdk_quarn::protocol

namespace ovx_sdk_quarn::protocol {

// A set list: its entries under "<prefix>.member.N", or the prefix with an empty value when it has
// none; `write(entry_writer, item)` writes one entry's members.
template <class T, class Write>
void write_list(const ovx_fernix_http::FormParamWriter& param, const std::optional<std::vector<T>>& list, Write&& write) {
  if (!list) return;
  auto writer = param.list(false, std::nullopt);
  for (const T& item : *list) write(writer.entry(), item);
  std::move(writer).finish();
}
inline void write_text(const ovx_fernix_http::FormParamWriter& param, const std::optional<std::string>& v) {
  if (v) ovx_fernix_http::FormParamWriter(param).string(*v);
}
inline void write_number(const ovx_fernix_http::FormParamWriter& param, const std::optional<int32_t>& v) {
  if (v) ovx_fernix_http::FormParamWriter(param).string(std::to_string(*v));
}
void write_policy_qrns(const ovx_fernix_http::QueryWriter& writer, const std::optional<std::vector<types::PolicyDescriptorType>>& list);

// The members that AssumeRole's and AssumeRoleWithWebIdentity's results share. Answers false for
// a child it does not know.
template <class Output>
Decoded<bool> read_role_member(std::string_view name, XmlElementScope& scope, Output& out) {
  auto into = [](auto& slot, auto decoded) -> Decoded<bool> {
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    slot = std::move(*decoded);
    return true;
  };
  if (name == "Credentials") return into(out.credentials, read_credentials(scope, 1));
  if (name == "AssumedRoleUser") return into(out.assumed_role_user, read_assumed_role_user(scope, 1));
  if (name == "PackedPolicySize")
    return into(out.packed_policy_size, read_i32(scope, "expected (integer: `com.orvaneovx.quarn#nonNegativeIntegerType`)"));
  if (name == "SourceIdentity") return into(out.source_identity, read_text(scope));
  if (name == "SessionTokenUtilization")
    return into(out.session_token_utilization, read_i32(scope, "expected (integer: `com.orvaneovx.quarn#sessionTokenUtilizationType`)"));
  if (name == "SessionTokenSize")
    return into(out.session_token_size, read_i32(scope, "expected (integer: `com.orvaneovx.quarn#sessionTokenSizeType`)"));
  return false;
}

}  // namespace ovx_sdk_quarn::protocol
