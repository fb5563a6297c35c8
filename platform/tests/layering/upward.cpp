// The platform reaching up into the SDK: must not compile.
#include "sdk/ovx_fernix_http_client/client.hpp"

int upward() { return 0; }
