// A search of freed memory for secrets. An executable that links this has its global allocation
// functions replaced: while a search runs, every block handed back through operator delete is
// searched for the needles before it is freed, so a copy that a plain buffer left behind when it
// grew or was dropped is found where it would stay readable after the free. Blocks freed with
// free() (by C libraries) are not seen. Test support only; one search at a time.
#pragma once

#include <functional>
#include <initializer_list>
#include <string_view>

namespace ovx::testing {

// Runs `body` with the search armed for `needles` (at most four; empty ones are skipped); the
// number of freed blocks that held one of them. The needles must outlive the call.
[[nodiscard]] int freed_blocks_holding(std::initializer_list<std::string_view> needles, const std::function<void()>& body);

}  // namespace ovx::testing
