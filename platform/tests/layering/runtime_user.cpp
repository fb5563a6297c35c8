// A user of the runtime and the host: their public headers compile, detail/ parts included.
#include "platform/host/headless.hpp"
#include "platform/runtime/main_thread.hpp"
#include "platform/runtime/wait_list.hpp"

int runtime_user() { return 0; }
