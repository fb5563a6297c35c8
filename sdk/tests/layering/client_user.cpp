// A user of the SDK core: its public headers compile.
#include "sdk/ovx_sdk_core/client/errors.hpp"

int client_user() { return 0; }
