// The update check's judgement of the version endpoint's answer, the version comparison, and the
// filters that keep URLs and signing header names out of texts that reach logs, telemetry and
// dialogs. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zarn::updater {

struct NoUpdate {
  bool operator==(const NoUpdate&) const = default;
};
struct UpdateAvailable {
  std::string version;  // exactly as the answer gives it
  bool operator==(const UpdateAvailable&) const = default;
};
struct Invalid {
  std::string message;  // for the log and telemetry
  bool operator==(const Invalid&) const = default;
};
using UpdateCheckOutcome = std::variant<NoUpdate, UpdateAvailable, Invalid>;

// Status 204 or an empty body (after trimming Unicode white space): no update; a status outside
// 200-299: Invalid "Unexpected status code: N"; a body that is not JSON: Invalid; no string member
// "version": no update; a valid version newer than `current_version`: UpdateAvailable; a version
// that is not one: Invalid naming its cleaned text when that is displayable.
UpdateCheckOutcome parse_update_response(uint16_t status, const std::optional<std::string>& body,
                                         std::string_view current_version);

enum class VersionComparison { less, equal, greater, not_comparable };

// Parts are the runs of ASCII digits and of ASCII letters; every other character separates them.
// Numbers compare by value, texts by their upper-case bytes; at one position a number ranks above
// a text. When one side runs out, the other's remaining zeros change nothing, a non-zero number
// makes it greater and a text part makes it smaller (1.3.1-beta < 1.3.1 = 1.3.1.0). A side without
// any part is not comparable.
VersionComparison compare_version_strings(std::string_view a, std::string_view b);

// 1 to 64 characters, each an ASCII letter or digit, "+", "-" or ".".
bool is_valid_version_text(std::string_view text);

// False when the text, with ASCII letters in lower case, holds "://" or "x-vqz-".
bool is_displayable_error_text(std::string_view text);

// Up to 200 bytes unchanged; a longer text is cut after 197 bytes (moved back to a character
// start) and "..." appended.
std::string truncate_for_display(std::string_view text);

// Every character outside ASCII letters, digits, "+", "-" and "." becomes "_", then the result is
// cut by `truncate_for_display`.
std::string clean_version_text(std::string_view text);

}  // namespace zarn::updater
