// The HTTP client reaching into the TLS client's DER reader: must not compile.
#include "platform/tls/detail/der.hpp"

int tls_detail() { return 0; }
