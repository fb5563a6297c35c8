// A user of the origin guards (as the network module is): their header compiles.
#include "src/commands/origin_guards.hpp"

int guards_user() { return 0; }
