// A user of the SDK core reaching a service client it does not link: must not compile.
#include "sdk/ovx_sdk_quarn/client.hpp"

int unlinked() { return 0; }
