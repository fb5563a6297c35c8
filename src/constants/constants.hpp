// Values of the application that belong to the deployment rather than to the code: the service's
// domains. Every value here is a test value; a release build replaces this file's values, and no
// test depends on anything but the names.
#pragma once

#include <string_view>

namespace zarn::constants {

// The domain suffix under which every monitor site lives: a trusted monitor host is
// "<at least one character>." + this.
inline constexpr std::string_view monitor_domain = "keldrane-zadud.example.test";

}  // namespace zarn::constants

namespace zarn::constants {

// The cloud provider's domain names that a no-proxy list must not exempt: its top-level domain
// label, its API domain, its sign-in domain, its main service domain, and the product's own
// service domain. Lower case, without a leading dot; the same domains as the local pages'
// content security policy (webui/context/service_domains.hpp).
inline constexpr std::string_view provider_top_level_label = "ovxcloud";
inline constexpr std::string_view provider_api_domain = "api.ovxcloud.example";
inline constexpr std::string_view provider_sign_in_domain = "signin.ovxcloud.example";
inline constexpr std::string_view provider_service_domain = "ovxcloud.example";
inline constexpr std::string_view product_service_domain = "keldrane.ovxcloud.example";

}  // namespace zarn::constants

namespace zarn::constants {

// The product's API and monitor hosts. A production API host is
// production_service_label "." region "." provider_service_domain; any other stage's is
// stage "." preproduction_service_label "." region "." provider_service_domain. A production
// monitor host is name "." region "." monitor_domain, whose third label is
// production_monitor_label.
inline constexpr std::string_view production_service_label = "keldrane";
inline constexpr std::string_view preproduction_service_label = "keldrane-preprod";
inline constexpr std::string_view production_monitor_label = monitor_domain.substr(0, monitor_domain.find('.'));

// First labels of a region's provider hosts (label "." region "." provider_service_domain): the
// single-sign-on token service, the sign-on portal (two labels), the identity store, the object
// storage and the log service. A region's console sign-in host is region "." provider_sign_in_domain.
inline constexpr std::string_view oidc_label = "oidc";
inline constexpr std::string_view portal_labels = "portal.sso";
inline constexpr std::string_view identity_store_label = "identitystore";
inline constexpr std::string_view storage_label = "storage";
inline constexpr std::string_view logs_label = "logs";

// The product's downloads site.
inline constexpr std::string_view downloads_url = "https://downloads.keldrane-zadud.example.test/";

// The provider's own domains that the diagnostics may probe when the page proposes them: its main
// service domain, API domain, sign-in domain, sign-on portal domain, developer domain, an internal
// domain and its content-delivery domain.
inline constexpr std::string_view trusted_domain_suffixes[] = {
    provider_service_domain, provider_api_domain, provider_sign_in_domain, "ovxapps.example",
    "ovxdev.example",        "ovx-internal.example", "ovxstatic.example"};

// The telemetry service: the app-monitor identifier of this build and the regional management
// host, "<prefix><region><suffix>".
inline constexpr std::string_view telemetry_app_monitor_id = "3f6b2c1e-8d4a-4e7b-9a51-0c2d7e6f1a90";
inline constexpr std::string_view management_host_prefix = "management.";
inline constexpr std::string_view management_host_suffix = ".keldrane.ovxcloud.example";

// What tells the service's own TLS and edge answers apart from an intercepting proxy's: the names
// of the service maker's certificate authority and of the root that cross-signs it (matched as
// substrings of an issuer's organisation or common name), and the "server" header values of the
// maker's content-delivery network and storage service.
inline constexpr std::string_view maker_ca_words[] = {"Orvane Trust Services", "Orvane Root Authority"};
inline constexpr std::string_view service_server_names[] = {"OrvaneEdge", "OrvaneStore"};

}  // namespace zarn::constants
