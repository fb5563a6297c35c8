#include "src/commands/studio_validation.hpp"

#include "platform/base/json_value.hpp"
#include "platform/base/log.hpp"
#include "platform/http/uri.hpp"
#include "src/commands/origin_guards.hpp"
#include "src/localization/localization.hpp"
#include "src/utils/url_utilities.hpp"

namespace zarn::commands {

std::expected<network::Url, Error> login_info_url(const network::Url& studio, const ovx::base::Environment& env) {
  auto endpoint = utils::resolve_keldrane_endpoint(studio, env);
  if (!endpoint) return std::unexpected(Error{.kind = Error::Kind::endpoint_not_derived, .cause = std::move(endpoint.error())});
  auto url = network::parse_url(endpoint->text() + std::string(login_info_query));
  if (!url) return std::unexpected(Error{.kind = Error::Kind::login_info_url_invalid, .cause = std::move(url.error())});
  return std::move(*url);
}

ovx::runtime::Task<Outcome> validate_studio(ValidateStudio input, std::shared_ptr<const Services> services) {
  auto studio = network::parse_absolute_url(input.url);
  if (!studio) co_return fail(std::string(untrusted_url_text));
  if (utils::is_localhost_url(*studio)) co_return true;
  // A studio whose endpoint cannot be derived is not one the service can know.
  auto login_info = login_info_url(*studio, *services->environment);
  if (!login_info) co_return fail(std::string(untrusted_url_text));
  auto uri = ovx::http::parse_uri(login_info->text());
  if (!uri) co_return fail(std::string(untrusted_url_text));

  const ovx::http::Client client(services->http_client_options());
  auto response = co_await client.send(ovx::http::Request("GET", std::move(*uri)));
  if (!response) {
    OVX_LOG_ERROR(target, "{}", response.error().display());
    co_return fail(localization::lookup_translation(localization::current_locale(), "error.network-unreachable"));
  }
  const uint16_t status = response->status;
  // The monitor's login information is a short document; a longer answer is refused unread.
  auto body = co_await response->body.read_all(1 << 20);
  if (!body) {
    OVX_LOG_ERROR(target, "{}", body.error().display());
    co_return fail(std::string(studio_error_text));
  }
  auto parsed = ovx::base::json::Value::parse(*body);
  if (!parsed) {
    OVX_LOG_ERROR(target, "{}", parsed.error().text());
    co_return fail(std::string(studio_error_text));
  }
  const ovx::base::json::Value& document = *parsed;
  if (status != 200) {
    OVX_LOG_ERROR(target, "{}", document.dump());
    co_return fail(std::string(studio_error_text));
  }
  co_return document["redirectUrl"].is_string();
}

Outcome is_url_trusted(const IsURLTrusted& input) {
  auto url = network::parse_absolute_url(input.url);
  if (!url) return fail(localization::lookup_translation(localization::current_locale(), "error.invalid-url"));
  if (auto trusted = validate_trusted_url(*url); !trusted) return fail(std::string(untrusted_url_text));
  return nullptr;
}

}  // namespace zarn::commands
