// The permission manifests of the host's own operations and of its plugins.
//
// Each operation "plugin:<plugin>|<operation>" has an allow permission "allow-<operation>" with
// "_" written "-" in its plugin's manifest; "default" is the set a plugin grants when asked for
// plainly. The application adds its own manifest under `app_manifest_key`.
#pragma once

#include "platform/host/permissions.hpp"

namespace ovx::host {

Manifests plugin_manifests();

}  // namespace ovx::host
