// A user of the window module reaching into its menu data: must not compile.
#include "src/ui/detail/menu_items.hpp"

int ui_detail() { return 0; }
