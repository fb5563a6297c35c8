/*
 * Checks that a GET response delivers as many bytes as it declared. The work is split over two
 * hooks that share state only through the config bag: before transmit a marker is stored for a
 * GET, and before deserialization that marker decides whether the headers are read and the body is
 * wrapped. The wrapper then counts data as the reader polls, so a mismatch surfaces while the body
 * is read and not in the hook.
 */
#include "sdk/ovx_fernix_runtime/client/http/body/content_length_enforcement.hpp"

#include <memory>

#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_runtime_api/client/interceptors/context.hpp"

namespace ovx_fernix_runtime::client::http::body::content_length_enforcement {

namespace log = ovx::base::log;
using ovx_fernix_types::SdkBody;
using ovx_fernix_types::body::Frame;
using ovx_fernix_types::body::PollContext;
using ovx_fernix_types::body::PollFrame;

namespace {

constexpr std::string_view log_target = "ovx_fernix_runtime::client::http::body::content_length_enforcement";

class LengthCheckedBody final : public ovx_fernix_types::body::HttpBody {
 public:
  LengthCheckedBody(SdkBody inner, uint64_t expected) : m_inner(std::move(inner)), m_expected(expected) {}
  PollFrame poll_frame(const PollContext& cx) override {
    PollFrame p = m_inner.poll_frame(cx);
    // Only data frames count; trailers pass through without adding to the total.
    if (p.is_ready() && p.value().is_data()) m_received += p.value().data_ref()->size();
    // Compared at the end alone, so the data has already reached the reader by then: with 10
    // declared and 7 received, the 7 bytes are handed on and the end becomes the error. A failure
    // of the inner body is passed on as it is.
    if (p.is_end() && m_received != m_expected)
      return PollFrame::failed(ovx_fernix_types::box_error(ContentLengthError(m_expected, m_received)));
    return p;
  }
  bool is_end_stream() const override { return m_inner.is_end_stream(); }
  ovx_fernix_types::body::SizeHint size_hint() const override { return m_inner.size_hint(); }

 private:
  SdkBody m_inner;
  uint64_t m_expected;
  uint64_t m_received = 0;
};

// Folds ASCII case by setting bit 0x20: 'C' (0x43) becomes 'c' (0x63), while '-' (0x2D) already
// has the bit. The size test keeps the index within both views.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

}  // namespace

void ContentLengthError::display(std::string& out) const {
  out += "Invalid Content-Length: Expected " + std::to_string(m_expected) + " bytes but " + std::to_string(m_received) +
         " bytes were received";
}

SdkBody length_checked(SdkBody body, uint64_t expected) {
  return SdkBody::from_body(std::make_unique<LengthCheckedBody>(std::move(body), expected));
}

std::expected<uint64_t, std::string> parse_content_length(std::string_view text) {
  // Drops a single sign: "+42" gives 42, "++42" fails on the second plus, and "+" alone ends up in
  // the empty case.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    auto d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently. With v at
    // 1844674407370955161, a digit 5 still fits and gives UINT64_MAX, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::unexpected(std::string("number too large to fit in target type"));
    v = v * 10 + d;
  }
  return v;
}

HookResult EnforceContentLengthInterceptor::read_before_transmit(ovx_fernix_runtime_api::client::interceptors::BeforeTransmitView& v,
                                                                 const RuntimeComponents&, ConfigBag& bag) const {
  // Other methods get no marker; a HEAD response, for one, may declare a length yet has no body.
  if (v.request().method().as_str() == "GET") bag.top_layer_mut().put(EnableContentLengthEnforcement{});
  return {};
}

HookResult EnforceContentLengthInterceptor::modify_before_deserialization(
    ovx_fernix_runtime_api::client::interceptors::BeforeDeserializationMutView& v, const RuntimeComponents&, ConfigBag& bag) const {
  if (bag.load<EnableContentLengthEnforcement>() == nullptr) return {};
  auto& response = v.response_mut();
  // Collects every match instead of taking the first, so that repeated headers can be noticed.
  std::vector<std::string_view> values;
  for (const auto& [name, value] : response.headers().iter())
    if (iequals(name, "content-length")) values.push_back(value);
  if (values.empty() || !response.headers().get("content-length")) {
    if (log::enabled(log::Level::trace, log_target))
      log::write(log::Level::trace, log_target, "No content length header was set. Will not validate content length");
    return {};
  }
  // Repeated headers are refused even when their values agree.
  std::expected<uint64_t, std::string> length =
      values.size() > 1 ? std::unexpected(std::string("Found multiple content length headers. This is invalid"))
                        : parse_content_length(values.front());
  // A bad header does not fail the request: the body goes on unwrapped and unchecked.
  if (!length) {
    log::write(log::Level::warning, log_target, "could not parse content length from content-length header. This header will be ignored",
               {{"err", length.error()}});
    return {};
  }
  if (log::enabled(log::Level::trace, log_target))
    log::write(log::Level::trace, log_target, "Wrapping response body in content-length enforcement.",
               {{"expected_length", std::to_string(*length)}});
  uint64_t expected = *length;
  response.body_mut().map([expected](SdkBody body) { return length_checked(std::move(body), expected); });
  return {};
}

// The interceptor is registered once here; runtime_components then lends out this same builder, so
// the plugin has to outlive that use.
EnforceContentLengthRuntimePlugin::EnforceContentLengthRuntimePlugin() : m_components("EnforceContentLength") {
  m_components.push_interceptor(
      ovx_fernix_runtime_api::client::interceptors::SharedInterceptor::make(EnforceContentLengthInterceptor{}));
}

}  // namespace ovx_fernix_runtime::client::http::body::content_length_enforcement
