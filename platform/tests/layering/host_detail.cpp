// A user of the host reaching into its command bridge's core: must not compile.
#include "platform/host/detail/bridge_core.hpp"

int host_detail() { return 0; }
