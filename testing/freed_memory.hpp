// A search of freed memory for secrets. An executable that links this has its global allocation
// functions replaced: while a search runs, every block handed back through operator delete is
// searched for the needles before it is freed, so a copy that a plain buffer left behind when it
// grew or was dropped is found where it would stay readable after the free. Blocks freed with
// free() (by C libraries) are not seen. Test support only; one search at a time.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ovx::testing {

// Runs `body` with the search armed for `needles` (at most four; empty ones are skipped); the
// number of freed blocks that held one of them. The needles must outlive the call.
[[nodiscard]] int freed_blocks_holding(std::initializer_list<std::string_view> needles, const std::function<void()>& body);

struct Needle {
  std::string name;   // what the report calls it
  std::string bytes;  // what is searched for; empty ones are skipped
};

// For needles that are known only once the body has run (a key it generated): every block freed
// while `body` runs is kept aside, with the calls that freed it, and searched afterwards for the
// needles that `needles` then gives. The report has a line for each needle found (the number of
// freed blocks holding it) followed by where the first of them was freed; it is empty when no
// freed block held a needle. Keeps a copy of everything freed in the meantime: for a body of
// bounded size, such as one sign-in.
[[nodiscard]] std::string freed_blocks_report(const std::function<void()>& body,
                                              const std::function<std::vector<Needle>()>& needles);

}  // namespace ovx::testing
