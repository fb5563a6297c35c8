// The waker and the wait list the runtime's primitives are built from, for awaitables of other
// layers that park coroutines the same way (the HTTP/2 connection's streams and writers). Not
// thread-safe: the owner guards a list with its own mutex; see detail/wait_list.hpp.
#pragma once

#include "detail/wait_list.hpp"
