// A unit of the library: its private headers are reachable from the crypto/ tree.
#include "crypto/internal.h"

int library_unit() { return 0; }
