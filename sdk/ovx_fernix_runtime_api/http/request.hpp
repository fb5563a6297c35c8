// The SDK's HTTP request: body, URI (text and parsed form), method, type-keyed extensions and
// headers, and the clone that the orchestrator keeps before the first attempt so that every retry
// starts from the same request (the checkpoint). Extensions travel with one attempt only: a clone
// has none. One owner at a time.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sdk/ovx_fernix_http/uri.hpp"
#include "sdk/ovx_fernix_runtime_api/http/headers.hpp"
#include "sdk/ovx_fernix_types/body.hpp"
#include "sdk/ovx_fernix_types/type_erasure.hpp"

namespace ovx_fernix_runtime_api::http {

using ovx_fernix_types::SdkBody;

// The URI as text and parsed; both always describe the same URI (the parsed form keeps its text).
class Uri {
 public:
  Uri() = default;
  explicit Uri(ovx_fernix_http::Uri parsed) : m_parsed(std::move(parsed)) {}
  // Errors: `InvalidUri` with the parse error as source.
  [[nodiscard]] static std::expected<Uri, HttpError> parse(std::string_view text);
  [[nodiscard]] std::string_view as_string() const { return m_parsed.text(); }
  [[nodiscard]] const ovx_fernix_http::Uri& parsed() const { return m_parsed; }
  [[nodiscard]] ovx_fernix_http::Uri into_parsed() && { return std::move(m_parsed); }
  bool operator==(const Uri&) const = default;
  // Uri { as_string: "...", parsed: H1(...) }
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  ovx_fernix_http::Uri m_parsed;
};

// A standard method or an extension token.
class Method {
 public:
  // GET, which every new request starts with: kept as no text of its own rather than a string
  // built for each request (a token is never empty).
  Method() = default;
  // Errors: `InvalidMethod` unless a token.
  [[nodiscard]] static std::expected<Method, HttpError> from_text(std::string_view text);
  [[nodiscard]] std::string_view as_str() const { return m_text.empty() ? std::string_view("GET") : m_text; }
  bool operator==(const Method& other) const { return as_str() == other.as_str(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write(as_str()); }

 private:
  explicit Method(std::string text) : m_text(std::move(text)) {}
  std::string m_text;
};

// One value per type. The first few are kept in the map itself: one exchange carries up to four
// (the orchestrator's two captures, the connection's path, the clock skew), so a request or a
// response seldom needs an array of its own. Every value stays in its own box, so the address that
// `get` gives holds while the map is moved or grows.
class Extensions {
 public:
  template <class T>
  void insert(T value) {
    m_map.insert_or_assign(ovx_fernix_types::type_key<T>(), ovx_fernix_types::erase_value(std::move(value)));
  }
  // Inserts a value that refers to `constant`, without allocating (TypeErasedBox::refer_to); the
  // first `get_mut` makes the map's own copy, which `get` then answers.
  template <class T>
  void insert_constant(const ovx_fernix_types::TypeErasedBox::Constant<T>& constant) {
    m_map.insert_or_assign(ovx_fernix_types::type_key<T>(), ovx_fernix_types::TypeErasedBox::refer_to(constant));
  }
  template <class T>
  [[nodiscard]] const T* get() const {
    const ovx_fernix_types::TypeErasedBox* box = m_map.find(ovx_fernix_types::type_key<T>());
    return box ? box->template downcast_ref<T>() : nullptr;
  }
  template <class T>
  [[nodiscard]] T* get_mut() {
    ovx_fernix_types::TypeErasedBox* box = m_map.find(ovx_fernix_types::type_key<T>());
    return box ? box->template downcast_mut<T>() : nullptr;
  }
  [[nodiscard]] size_t len() const { return m_map.size(); }
  // Extensions { extensions_1x: Extensions }: the values are not shown.
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("Extensions").field("extensions_1x", ovx_fernix_types::Verbatim{"Extensions"}).finish();
  }

 private:
  // A handful of values at most: searched in a row, not hashed.
  ovx_fernix_types::TypeKeyMap<ovx_fernix_types::TypeErasedBox, 4> m_map;
};

class HttpRequest {
 public:
  HttpRequest() : m_body(SdkBody::empty()) {}
  explicit HttpRequest(SdkBody body) : m_body(std::move(body)) {}
  HttpRequest(HttpRequest&&) noexcept = default;
  HttpRequest& operator=(HttpRequest&&) noexcept = default;

  [[nodiscard]] const SdkBody& body() const { return m_body; }
  [[nodiscard]] SdkBody& body_mut() { return m_body; }
  [[nodiscard]] SdkBody take_body() { return m_body.take(); }
  [[nodiscard]] const Uri& uri() const { return m_uri; }
  [[nodiscard]] Uri& uri_mut() { return m_uri; }
  // Errors: `InvalidUri`; the request is unchanged.
  [[nodiscard]] std::expected<void, HttpError> set_uri(std::string_view text);
  void set_uri(Uri uri) { m_uri = std::move(uri); }
  [[nodiscard]] const Method& method() const { return m_method; }
  void set_method(Method m) { m_method = std::move(m); }
  [[nodiscard]] const Headers& headers() const { return m_headers; }
  [[nodiscard]] Headers& headers_mut() { return m_headers; }
  [[nodiscard]] const Extensions& extensions() const { return m_extensions; }
  [[nodiscard]] Extensions& extensions_mut() { return m_extensions; }
  // Replaces an earlier value of the same type.
  template <class T>
  void add_extension(T value) {
    m_extensions.insert(std::move(value));
  }
  // A copy for a retry: none when the body cannot be copied; the copy has no extensions.
  [[nodiscard]] std::optional<HttpRequest> try_clone() const;

  // Request { body, uri, method, extensions, headers }.
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  SdkBody m_body;
  Uri m_uri;
  Method m_method;
  Extensions m_extensions;
  Headers m_headers;
};

}  // namespace ovx_fernix_runtime_api::http
