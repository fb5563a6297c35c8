/*
 * Turns a host name into address strings by handing the lookup to the blocking pool and converting
 * its result, or its error, once the awaiting task resumes.
 */
#include "sdk/ovx_fernix_runtime/client/dns.hpp"

#include "platform/runtime/blocking.hpp"
#include "platform/runtime/resolve.hpp"

namespace ovx_fernix_runtime::client::dns {

using ovx_fernix_runtime_api::client::runtime_components::ResolveDnsError;

ovx::runtime::Task<std::expected<std::vector<std::string>, ResolveDnsError>> RuntimeDnsResolver::resolve(std::string name) const {
  // The closure owns the name, so a lookup already running on the pool can still read it after the
  // task was dropped.
  auto lookup = [name = std::move(name)] { return ovx::runtime::resolve_tcp(name, 0); };
  auto found = co_await ovx::runtime::spawn_blocking(std::move(lookup));
  if (!found) co_return std::unexpected(ResolveDnsError(ovx_fernix_types::message_error(std::move(found.error()))));
  std::vector<std::string> addresses;
  addresses.reserve(found->size());
  for (const auto& endpoint : *found) addresses.push_back(endpoint.address().to_string());
  co_return addresses;
}

}  // namespace ovx_fernix_runtime::client::dns
