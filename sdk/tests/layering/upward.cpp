// The SDK reaching up into the application: must not compile.
#include "src/constants/constants.hpp"

int upward() { return 0; }
