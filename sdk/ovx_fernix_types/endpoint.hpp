// Where one request goes: the endpoint URL, the headers it must carry, the properties the endpoint
// rules attach (the key "authSchemes" among them) and typed auth-scheme entries; the parameters an
// endpoint resolver reads; the resolver's error. Plain values; built endpoints are immutable.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/ovx_fernix_types/number.hpp"
#include "sdk/ovx_fernix_types/type_erasure.hpp"

namespace ovx_fernix_types::endpoint {

// An auth scheme's settings for one endpoint, such as a signing name or region.
class EndpointAuthScheme {
 public:
  EndpointAuthScheme(std::string name, std::vector<std::pair<std::string, Document>> properties)
      : m_name(std::move(name)), m_properties(std::move(properties)) {}
  [[nodiscard]] std::string_view name() const { return m_name; }
  // The first property whose name equals `name` exactly.
  [[nodiscard]] const Document* get(std::string_view name) const;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  std::string m_name;
  std::vector<std::pair<std::string, Document>> m_properties;
};

class EndpointBuilder;

class Endpoint {
 public:
  [[nodiscard]] static EndpointBuilder builder();
  [[nodiscard]] std::string_view url() const { return m_url; }
  [[nodiscard]] const std::map<std::string, std::vector<std::string>>& headers() const { return m_headers; }
  [[nodiscard]] const Document* property(std::string_view key) const;
  [[nodiscard]] const std::map<std::string, Document, std::less<>>& properties() const { return m_properties; }
  [[nodiscard]] const std::vector<EndpointAuthScheme>& auth_schemes() const { return m_auth_schemes; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  friend class EndpointBuilder;
  std::string m_url;
  std::map<std::string, std::vector<std::string>> m_headers;
  std::map<std::string, Document, std::less<>> m_properties;
  std::vector<EndpointAuthScheme> m_auth_schemes;
};

// The error of a resolver, and of applying its endpoint.
class ResolveEndpointError final : public StdError {
 public:
  static ResolveEndpointError message(std::string text) { return ResolveEndpointError(std::move(text)); }
  ResolveEndpointError with_source(BoxError source) && {
    m_source = std::move(source);
    return std::move(*this);
  }
  void display(std::string& out) const override { out += m_message; }
  const StdError* source() const override { return m_source.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  explicit ResolveEndpointError(std::string m) : m_message(std::move(m)) {}
  std::string m_message;
  BoxError m_source;
};

class EndpointBuilder {
 public:
  EndpointBuilder& url(std::string url) {
    m_endpoint.m_url = std::move(url);
    return *this;
  }
  EndpointBuilder& header(std::string name, std::string value) {
    m_endpoint.m_headers[std::move(name)].push_back(std::move(value));
    return *this;
  }
  EndpointBuilder& property(std::string key, Document value) {
    m_endpoint.m_properties.insert_or_assign(std::move(key), std::move(value));
    return *this;
  }
  EndpointBuilder& auth_scheme(EndpointAuthScheme scheme) {
    m_endpoint.m_auth_schemes.push_back(std::move(scheme));
    return *this;
  }
  // Errors: "URL was unset" when no URL (or an empty one) was given.
  [[nodiscard]] std::expected<Endpoint, ResolveEndpointError> build();

 private:
  Endpoint m_endpoint;
};

inline EndpointBuilder Endpoint::builder() { return EndpointBuilder(); }

// A generated client's resolver parameters (only that resolver knows their type), plus typed
// values added later, one per type.
class EndpointResolverParams {
 public:
  template <class T>
  static EndpointResolverParams make(T params) {
    return EndpointResolverParams(erase_value(std::move(params)));
  }
  template <class T>
  [[nodiscard]] const T* get() const {
    return m_inner.template downcast_ref<T>();
  }
  // Replaces an earlier value of the same type.
  template <class T>
  void set_property(T value) {
    m_property.insert_or_assign(type_key<T>(), erase_value(std::move(value)));
  }
  template <class T>
  [[nodiscard]] const T* get_property() const {
    const TypeErasedBox* box = m_property.find(type_key<T>());
    return box == nullptr ? nullptr : box->template downcast_ref<T>();
  }
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  explicit EndpointResolverParams(TypeErasedBox inner) : m_inner(std::move(inner)) {}
  TypeErasedBox m_inner;
  TypeKeyMap<TypeErasedBox> m_property;
};

}  // namespace ovx_fernix_types::endpoint
