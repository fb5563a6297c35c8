// Makes the application the desktop's handler of its URL scheme, by the XDG conventions: a
// desktop entry declaring "x-scheme-handler/<scheme>" in the user's applications directory, the
// desktop database rebuilt, `mimeapps.list` created when missing, and `xdg-mime` making the entry
// the default. A failed registration never stops the start-up.
//
// Runs once on the main thread during start-up; it blocks while each desktop tool runs.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/environment.hpp"
#include "src/utils/io_error.hpp"

namespace zarn::protocol {

inline constexpr std::string_view platform_target = "zarn::protocol::platform_impl";

// Inside a not-found error: the desktop tool named in the text is not installed.
class MissingTool final : public utils::IoErrorPayload {
 public:
  explicit MissingTool(std::string message) : m_message(std::move(message)) {}
  const std::string& message() const { return m_message; }

 private:
  std::string m_message;
};

// True when the error carries a MissingTool inside it.
bool is_error_of_type(const utils::IoError& error);

using Result = std::expected<void, utils::IoError>;

// Seven lines joined by "\n", no final line feed.
std::string desktop_entry_text(std::string_view exec_program, std::string_view scheme);
// The program quoted by the Desktop Entry rules when it holds a reserved character.
std::string quote_exec_program(std::string_view program);

Result register_scheme_handler(std::string_view scheme, const ovx::base::Environment& env);
Result ensure_mimeapps_list(const ovx::base::Environment& env);
Result update_desktop_database(const std::filesystem::path& directory);
Result run_xdg_mime_default(std::string_view desktop_file_name, std::string_view mime_type);
Result run_desktop_tool(std::string_view program, const std::vector<std::string>& args, std::string_view description,
                        std::string_view package);
Result combine_tool_errors(std::optional<utils::IoError> first, std::optional<utils::IoError> second);

}  // namespace zarn::protocol
