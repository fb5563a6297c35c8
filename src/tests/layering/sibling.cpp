// A user of the origin guards reaching a header of the commands library beside them, which it does
// not link (the network module, below the commands): must not compile.
#include "src/commands/capabilities.hpp"

int sibling() { return 0; }
