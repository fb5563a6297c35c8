// The operation errors of the generated clients: modelled exception records, the catch-all
// `Unhandled`, and `OperationError`, the enumeration of one operation (its exceptions in order,
// `Unhandled` last). Errors are moved, never shared.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "sdk/ovx_fernix_runtime_api/client/retries.hpp"
#include "sdk/ovx_fernix_types/error.hpp"
#include "sdk/ovx_fernix_types/number.hpp"

namespace ovx_sdk_core::client::errors {

using ovx_fernix_types::BoxError;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::ErrorMetadata;
using ovx_fernix_types::WriteResult;
using RetryErrorKind = ovx_fernix_runtime_api::client::retries::ErrorKind;

// Error metadata as an error object: "Error" with its code, message and extras.
class MetadataError final : public ovx_fernix_types::StdError {
 public:
  explicit MetadataError(ErrorMetadata meta) : m_meta(std::move(meta)) {}
  [[nodiscard]] const ErrorMetadata& meta() const { return m_meta; }
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return m_meta.write_diagnostic(w); }

 private:
  ErrorMetadata m_meta;
};

struct Unhandled {
  BoxError source;  // never null
  ErrorMetadata meta;
  // The source as given, with empty metadata.
  static Unhandled from_source(BoxError source) { return Unhandled{std::move(source), ErrorMetadata()}; }
  // A copy of the metadata as the source, the metadata itself as `meta`.
  static Unhandled from_metadata(ErrorMetadata meta) {
    return Unhandled{ovx_fernix_types::box_error(MetadataError(meta)), std::move(meta)};
  }
  // "unhandled error", or "unhandled error (CODE)" when the metadata has a code.
  void display(std::string& out) const;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

// The members of a shape beyond its message: `Tag::Fields` when the tag names one.
struct NoFields {
  void write_fields(ovx_fernix_types::RecordBuilder&) const {}
};
template <class Tag>
struct FieldsOf {
  using type = NoFields;
};
template <class Tag>
  requires requires { typename Tag::Fields; }
struct FieldsOf<Tag> {
  using type = typename Tag::Fields;
};

// A modelled exception. `Tag` names it: `name` (record and variant), `display_text`, `code` (the
// service's error code), `retry_kind` (the modelled retry kind, or none) and, optionally,
// `Fields`, the shape's own members, written before the message by `write_fields`.
template <class Tag>
struct Exception {
  using tag = Tag;
  std::optional<std::string> message;
  ErrorMetadata meta;
  typename FieldsOf<Tag>::type fields{};
  void display(std::string& out) const {
    out += Tag::display_text;
    if (message) out += ": " + *message;
  }
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    auto r = w.record(Tag::name);
    fields.write_fields(r);
    return r.field("message", message).field("meta", meta).finish();
  }
};

// The record of an exception variant as an error object (the cause of the variant).
template <class Tag>
class ExceptionError final : public ovx_fernix_types::StdError {
 public:
  explicit ExceptionError(const Exception<Tag>& e) : m_e(&e) {}
  void display(std::string& out) const override { m_e->display(out); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return m_e->write_diagnostic(w); }

 private:
  const Exception<Tag>* m_e;
};

// `Name` gives the enumeration's `type_path`; `Tags` are its exceptions in variant order.
template <class Name, class... Tags>
class OperationError final : public ovx_fernix_types::StdError {
 public:
  static constexpr std::string_view type_path = Name::type_path;
  using Variant = std::variant<Exception<Tags>..., Unhandled>;

  template <class V>
    requires std::is_constructible_v<Variant, V>
  OperationError(V v) : m_value(std::move(v)) {}
  static OperationError unhandled_from_source(BoxError source) { return OperationError(Unhandled::from_source(std::move(source))); }
  static OperationError unhandled_from_metadata(ErrorMetadata meta) { return OperationError(Unhandled::from_metadata(std::move(meta))); }

  [[nodiscard]] const Variant& variant() const { return m_value; }
  template <class Tag>
  [[nodiscard]] const Exception<Tag>* as() const {
    return std::get_if<Exception<Tag>>(&m_value);
  }
  [[nodiscard]] const Unhandled* as_unhandled() const { return std::get_if<Unhandled>(&m_value); }
  [[nodiscard]] const ErrorMetadata& meta() const {
    return std::visit([](const auto& v) -> const ErrorMetadata& { return v.meta; }, m_value);
  }
  [[nodiscard]] const std::optional<std::string>& code() const { return meta().code(); }
  [[nodiscard]] std::optional<std::string_view> request_id() const { return meta().extra("ovx_request_id"); }
  [[nodiscard]] std::optional<RetryErrorKind> modeled_retry_kind() const {
    return std::visit(
        [](const auto& v) -> std::optional<RetryErrorKind> {
          if constexpr (requires { std::decay_t<decltype(v)>::tag::retry_kind; }) return std::decay_t<decltype(v)>::tag::retry_kind;
          else return std::nullopt;
        },
        m_value);
  }

  void display(std::string& out) const override {
    std::visit([&](const auto& v) { v.display(out); }, m_value);
  }
  const StdError* source() const override {
    if (const auto* u = as_unhandled()) return u->source.get();
    m_cause = std::visit(
        [](const auto& v) -> std::shared_ptr<const StdError> {
          if constexpr (requires { typename std::decay_t<decltype(v)>::tag; })
            return std::make_shared<ExceptionError<typename std::decay_t<decltype(v)>::tag>>(v);
          else return nullptr;
        },
        m_value);
    return m_cause.get();
  }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return std::visit(
        [&](const auto& v) {
          if constexpr (requires { typename std::decay_t<decltype(v)>::tag; })
            return w.tuple(std::decay_t<decltype(v)>::tag::name).value(v).finish();
          else return w.tuple("Unhandled").value(v).finish();
        },
        m_value);
  }

 private:
  Variant m_value;
  mutable std::shared_ptr<const StdError> m_cause;
};

// The first modelled variant of `E` (its alternatives before `Unhandled`, in order) whose tag
// `matches(std::type_identity<Tag>{})` accepts, made by `make(std::type_identity<Record>{})`;
// none when no tag matches. The protocols differ only in how a tag is matched and a record read.
template <class E, size_t I = 0, class Matches, class Make>
std::optional<E> find_modelled(const Matches& matches, const Make& make) {
  using Variant = typename E::Variant;
  if constexpr (I + 1 >= std::variant_size_v<Variant>) {
    return std::nullopt;
  } else {
    using Record = std::variant_alternative_t<I, Variant>;
    if (!matches(std::type_identity<typename Record::tag>{})) return find_modelled<E, I + 1>(matches, make);
    return make(std::type_identity<Record>{});
  }
}

}  // namespace ovx_sdk_core::client::errors
