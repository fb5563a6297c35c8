/*
 * Fills the plugin's component set once, at construction, with an identity resolver and a scheme
 * for requests without credentials.
 */
#include "sdk/ovx_fernix_runtime/client/auth/no_auth.hpp"

namespace ovx_fernix_runtime::client::auth::no_auth {

using ovx_fernix_runtime_api::client::identity::IdentityCachePartition;
using ovx_fernix_runtime_api::client::identity::NoAuthIdentityResolver;
using ovx_fernix_runtime_api::client::identity::SharedIdentityResolver;

NoAuthRuntimePlugin::NoAuthRuntimePlugin() : m_components("NoAuthRuntimePlugin") {
  // NoAuthScheme looks its resolver up under this same id, so registering it under another would
  // leave the scheme without this one.
  m_components.set_identity_resolver(ovx_fernix_runtime_api::client::auth::no_auth_scheme_id,
                                     SharedIdentityResolver(std::make_shared<const NoAuthIdentityResolver>(), IdentityCachePartition::new_partition()));
  m_components.push_auth_scheme(ovx_fernix_runtime_api::client::auth::SharedAuthScheme::make(NoAuthScheme()));
}

}  // namespace ovx_fernix_runtime::client::auth::no_auth
