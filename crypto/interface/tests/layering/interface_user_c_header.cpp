// A user of the interface layer that reaches for the library's C interface: must not compile.
#include "ovxlc/hmac.h"

int interface_user_c_header() { return 0; }
