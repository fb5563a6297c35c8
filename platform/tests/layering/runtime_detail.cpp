// The HTTP client reaching into the runtime's internals: must not compile.
#include "platform/runtime/detail/one_shot.hpp"

int runtime_detail() { return 0; }
