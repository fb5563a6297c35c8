// A user of the TLS client reaching a header of the loopback library beside it, which it does not
// link: must not compile.
#include "platform/tls/tests/loopback.hpp"

int sibling() { return 0; }
