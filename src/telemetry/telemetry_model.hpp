// The telemetry records and the exact JSON the telemetry service reads: one `Payload` per post,
// carrying one `Event`, whose `metadata` and `details` are compact JSON documents carried as JSON
// strings (so their quotation marks are escaped once more in the body). Plain data; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/system_time.hpp"

namespace zarn::telemetry {

inline constexpr std::string_view nil_uuid = "00000000-0000-0000-0000-000000000000";
inline constexpr std::string_view details_version = "1.0.0";

inline constexpr std::string_view error_event_type = "com.orvane.pqz.js_error_event";
inline constexpr std::string_view log_event_type = "com.orvane.pqz.app_log_event";
inline constexpr std::string_view app_start_event_type = "com.orvane.pqz.app_start_event";
inline constexpr std::string_view app_login_event_type = "com.orvane.pqz.app_login_event";

struct Event {
  std::string name;  // "type"
  std::string id;
  uint64_t timestamp = 0;
  std::string metadata;  // compact JSON text
  std::string details;   // compact JSON text
  bool operator==(const Event&) const = default;
};

struct Metadata {
  std::string service;
  std::string stage;
  std::string os;
  std::string os_version;
  std::string build_architecture;
  std::string webview_version;
  std::string kcm_version;
  std::string version;
  std::string user_type;
  std::string dadudiv_id;
  std::string keldrane_version;
  std::optional<bool> app_image;  // the member is left out while unknown
  bool operator==(const Metadata&) const = default;
};

struct AppDadudiv {
  std::string id;
  std::string version;
  bool operator==(const AppDadudiv&) const = default;
};

struct UserDetails {
  std::string user_id;
  std::string app_session_id;
  std::string session_id;
  bool operator==(const UserDetails&) const = default;
};

struct Payload {
  std::string batch_id;
  AppDadudiv app_dadudiv_details;
  UserDetails user_details;
  std::vector<Event> pqz_events;
};

struct ErrorEventInternal {
  std::string name;
  std::string message;
  std::string version;
};

struct LogEventInternal {
  std::string name;
  std::string message;
};

// Compact JSON texts, members in declaration order.
std::string to_json(const Event& event);
std::string to_json(const Metadata& metadata);
std::string to_json(const AppDadudiv& app);
std::string to_json(const UserDetails& user);
std::string to_json(const Payload& payload);
std::string to_json(const ErrorEventInternal& details);
std::string to_json(const LogEventInternal& details);

// Debug renderings for log lines: "Payload { batch_id: \"...\", ... }", or one field a line with
// four spaces of indentation per level when `multi_line`.
std::string debug_text(const Payload& payload, bool multi_line = false);
std::string debug_text(const Metadata& metadata);

// Whole seconds since the Unix epoch; 0 for a clock before it.
uint64_t event_timestamp(ovx::base::SystemTime now);

}  // namespace zarn::telemetry
