// The events of an HTTP/2 session collected in wire order, for tests that drive a session
// themselves: data of one stream in a row joins one event, as a driver's queue joins it, and
// GOAWAY is an event of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/http/h2_session.hpp"

namespace ovx::http::h2 {

struct CollectedEvents final : EventSink {
  std::vector<Event> events;

  Event* add(int32_t stream_id, Event::Type type) override {
    if (type == Event::Type::data && !events.empty() && events.back().type == type &&
        events.back().stream_id == stream_id) {
      return &events.back();
    }
    Event& e = events.emplace_back();
    e.type = type;
    e.stream_id = stream_id;
    return &e;
  }
  void goaway(int32_t last_stream_id, uint32_t error_code) override {
    Event* e = add(last_stream_id, Event::Type::goaway);
    e->error_code = error_code;
  }
};

}  // namespace ovx::http::h2
