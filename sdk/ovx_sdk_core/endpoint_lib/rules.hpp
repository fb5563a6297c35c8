// The evaluation engine of a generated client's endpoint rules, and the resolver's one-entry cache.
//
// A rule set is a decision diagram: a list of conditions over an evaluation context, nodes that
// each name a condition and the next node (or result) for true and for false, and the results.
// A condition runs only when a node on the walked path needs it, and at most once per evaluation
// (its answer is kept), so a condition may leave facts in the context (the partition lookup does).
//
// `EndpointCache` keeps the last parameters that resolved and their endpoint as one immutable
// entry; a reader takes a counted reference to it and compares outside any lock, a store swaps the
// whole entry. The slot itself is guarded by a mutex held only for the pointer copy or swap: this
// toolchain's atomic shared pointer guards its pointer with a lock bit that the thread sanitizer
// cannot see, so it would hide real races behind false ones. Safe for any number of threads.
#pragma once

#include <array>
#include <mutex>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "sdk/ovx_fernix_types/endpoint.hpp"

namespace ovx_sdk_core::endpoint_lib {

using ovx_fernix_types::endpoint::Endpoint;
using ovx_fernix_types::endpoint::ResolveEndpointError;
using EndpointResult = std::expected<Endpoint, ResolveEndpointError>;

// A node's branch target: another node, a result, or the end of a path without a result.
struct Target {
  enum class Kind : uint8_t { node, result, no_match };
  Kind kind;
  uint8_t index;
  static constexpr Target node(uint8_t i) { return {Kind::node, i}; }
  static constexpr Target result(uint8_t i) { return {Kind::result, i}; }
  static constexpr Target no_match() { return {Kind::no_match, 0}; }
};

struct DiagramNode {
  uint8_t condition;
  Target if_true;
  Target if_false;
};

template <class Context>
struct RuleSet {
  using Condition = bool (*)(Context&);
  using Result = EndpointResult (*)(const Context&);
  std::span<const Condition> conditions;
  std::span<const DiagramNode> nodes;
  std::span<const Result> results;

  // Walks from node 0. A path that ends without a result, or a diagram that loops, gives
  // "No endpoint rule matched".
  [[nodiscard]] EndpointResult evaluate(Context& context) const {
    std::array<int8_t, 64> known;  // -1 not yet evaluated, else the answer
    known.fill(-1);
    Target at = Target::node(0);
    for (size_t steps = 0; at.kind == Target::Kind::node && steps <= nodes.size(); ++steps) {
      const DiagramNode& n = nodes[at.index];
      int8_t& answer = known[n.condition];
      if (answer < 0) answer = conditions[n.condition](context) ? 1 : 0;
      at = answer != 0 ? n.if_true : n.if_false;
    }
    if (at.kind != Target::Kind::result) return std::unexpected(ResolveEndpointError::message("No endpoint rule matched"));
    return results[at.index](context);
  }
};

template <class Params>
class EndpointCache {
 public:
  // The cached endpoint when `params` equal the cached ones; otherwise `evaluate(params)`, whose
  // success replaces the entry. Failures are returned and leave the entry as it was.
  template <class Evaluate>
  [[nodiscard]] EndpointResult get_or_resolve(const Params& params, Evaluate&& evaluate) const {
    if (std::shared_ptr<const Entry> entry = load(); entry && entry->params == params) return entry->endpoint;
    EndpointResult result = evaluate(params);
    if (result) {
      auto fresh = std::make_shared<const Entry>(Entry{params, *result});
      std::lock_guard lock(m_mutex);
      m_slot.swap(fresh);  // the old entry is released outside the lock, by `fresh`
    }
    return result;
  }

 private:
  struct Entry {
    Params params;
    Endpoint endpoint;
  };
  std::shared_ptr<const Entry> load() const {
    std::lock_guard lock(m_mutex);
    return m_slot;
  }
  mutable std::mutex m_mutex;
  mutable std::shared_ptr<const Entry> m_slot;
};

}  // namespace ovx_sdk_core::endpoint_lib
