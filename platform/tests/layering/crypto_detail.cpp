// The TLS client's provider reaching into the crypto interface's internals: must not compile.
#include "crypto/interface/detail/lc_types.hpp"

int crypto_detail() { return 0; }
