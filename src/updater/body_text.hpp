// The text of an answer body: a byte-order mark decides the encoding first (and is dropped), then
// the charset parameter of the Content-Type, looked up among the Encoding Standard's labels; UTF-8
// otherwise. Malformed input becomes U+FFFD. Pure functions, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn::updater {

// The encoding's name for a label ("latin1" gives "windows-1252"), or none when no encoding has
// it. Labels are compared without surrounding ASCII white space and without regard to ASCII case.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type value, or none when the value is not visible ASCII, is
// not a media type, or has no charset.
std::optional<std::string> charset_of_content_type(std::string_view content_type);

// The body as UTF-8.
std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace zarn::updater
