// A unit of the library that reaches into another layer of the repository: must not compile.
#include "platform/base/fatal.hpp"

int library_unit_other_layer() { return 0; }
