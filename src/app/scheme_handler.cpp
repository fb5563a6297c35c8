/*
 * Registers a URL scheme with the desktop by writing a desktop entry for the running program and
 * then calling two external tools. Control starts in `register_scheme_handler`: the directory, the
 * executable's name and the entry file must succeed in that order, and a failure there returns at
 * once. After that the tool steps all run, whatever the earlier ones gave. Both tools go through
 * `run_desktop_tool`, which turns a failed spawn or exit into an `IoError`, and
 * `combine_tool_errors` folds their results into one. A `MissingTool` payload travels inside the
 * error, so a caller can tell an absent tool from one that failed.
 */
#include "src/app/scheme_handler.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "platform/base/encoding.hpp"
#include "platform/base/log.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/runtime/process.hpp"
#include "src/profiles/shared_config.hpp"
#include "src/utils/app_runtime.hpp"

namespace zarn::protocol {
namespace {

namespace fs = std::filesystem;
using utils::IoError;

IoError not_found(std::string text) {
  return IoError(std::make_error_code(std::errc::no_such_file_or_directory), std::move(text));
}

IoError missing_tool(std::string text) {
  // The payload takes a copy of the text, so this must come before the line that moves the text
  // into the error.
  auto payload = std::make_shared<MissingTool>(text);
  return IoError(std::make_error_code(std::errc::no_such_file_or_directory), std::move(text), std::move(payload));
}

// XDG_<name>_HOME when it holds an absolute path, else `fallback` under the home directory.
std::optional<fs::path> user_dir(const ovx::base::Environment& env, std::string_view variable, std::string_view fallback) {
  // A relative value is ignored, not resolved: XDG_DATA_HOME=data with HOME=/home/u gives
  // /home/u/.local/share.
  if (auto value = env.get_non_empty(variable); value && fs::path(*value).is_absolute()) return fs::path(*value);
  if (auto home = env.get_non_empty("HOME")) return fs::path(*home) / fallback;
  return std::nullopt;
}

Result create_dirs(const fs::path& dir) {
  std::error_code ec;
  // A directory that already exists is no error here, so repeated registrations pass.
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(IoError(ec));
  return {};
}

Result write_text(int fd, std::string_view text) {
  if (auto written = ovx::base::write_all(fd, text); !written) return std::unexpected(IoError(written.error()));
  return {};
}

std::string describe(const ovx::runtime::ExitStatus& status) {
  if (auto code = status.code()) return "exit status: " + std::to_string(*code);
  if (auto signal = status.signal()) return "signal: " + std::to_string(*signal);
  return "an unknown status";
}

}  // namespace

// An error with no payload gives a null pointer, which the cast passes on as null, so the answer
// is false.
bool is_error_of_type(const IoError& error) { return dynamic_cast<const MissingTool*>(error.inner()) != nullptr; }

// Percent signs are doubled first, and doubling adds no reserved character, so it can't cause
// quoting by itself: /opt/50%/app becomes /opt/50%%/app without quotes, while /opt/my app becomes
// "/opt/my app" with them.
std::string quote_exec_program(std::string_view program) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string text;
  for (char c : program) {
    if (c == '%') {
      text += "%%";  // a lone % would start a field code
    } else {
      text += c;
    }
  }
  if (text.find_first_of(reserved) == std::string::npos) return text;
  // Inside quotes ", `, $ and \ take a backslash; the string-value escaping then doubles every
  // backslash once more, as the Desktop Entry rules apply it before the quoting.
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$') {
      // Two backslashes go before the character: reading the string value halves them to one, and
      // that one escapes the character inside the quotes.
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      // One backslash becomes four: the string value reading leaves two, and the quoting rule
      // reads those as one.
      quoted += "\\\\\\\\";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// The %u must stay outside the quoted program, because the launcher replaces it with the URL.
// Percent signs of the program itself are already doubled, so this is the single field code on the
// line.
std::string desktop_entry_text(std::string_view exec_program, std::string_view scheme) {
  return "[Desktop Entry]\nType=Application\nName=Keldrane Deriz Oreviro\nExec=" + quote_exec_program(exec_program) +
         " handle-url --url %u\nTerminal=false\nMimeType=x-scheme-handler/" + std::string(scheme) +
         ";\nNoDisplay=true";
}

Result run_desktop_tool(std::string_view program, const std::vector<std::string>& args, std::string_view description,
                        std::string_view package) {
  ovx::runtime::Command command{std::string(program)};
  command.args(args);
  auto child = command.spawn();
  if (!child) {
    // Only this spawn error gets the `MissingTool` payload and the package hint; other spawn
    // failures, such as a refused permission, stay plain errors.
    if (child.error() == std::errc::no_such_file_or_directory) {
      return std::unexpected(missing_tool(std::string(description) + ": " + std::string(program) +
                                          " is not installed or not on PATH (provided by " + std::string(package) + ")"));
    }
    return std::unexpected(IoError(child.error(), std::string(description) + ": could not run " + std::string(program) +
                                                      ". Error: " + child.error().message()));
  }
  ovx::runtime::ExitStatus status = utils::app_runtime().block_on(child->wait());
  // A tool that ran and failed yields a plain io_error, for example "... exited with exit status:
  // 3", so `is_error_of_type` is false for it.
  if (!status.success()) {
    return std::unexpected(IoError(std::make_error_code(std::errc::io_error),
                                   std::string(description) + ": " + std::string(program) + " exited with " +
                                       describe(status)));
  }
  return {};
}

Result update_desktop_database(const fs::path& directory) {
  return run_desktop_tool("update-desktop-database", {directory.string()}, "Failed to build cache database of MIME types",
                          "desktop-file-utils");
}

Result run_xdg_mime_default(std::string_view desktop_file_name, std::string_view mime_type) {
  return run_desktop_tool("xdg-mime", {"default", std::string(desktop_file_name), std::string(mime_type)},
                          "Failed to make Keldrane Zadud monitor the default for this MIME type", "xdg-utils");
}

// A single error passes through unchanged and keeps its payload. Two are joined with "; ", and the
// result counts as a missing tool only when both were missing: one absent and one failed tool give
// a plain io_error.
Result combine_tool_errors(std::optional<IoError> first, std::optional<IoError> second) {
  if (!first && !second) return {};
  if (!second) return std::unexpected(std::move(*first));
  if (!first) return std::unexpected(std::move(*second));
  std::string text = first->display_text() + "; " + second->display_text();
  if (is_error_of_type(*first) && is_error_of_type(*second)) return std::unexpected(missing_tool(std::move(text)));
  return std::unexpected(IoError(std::make_error_code(std::errc::io_error), std::move(text)));
}

Result ensure_mimeapps_list(const ovx::base::Environment& env) {
  auto dir = user_dir(env, "XDG_CONFIG_HOME", ".config");
  if (!dir) return std::unexpected(not_found("config directory not found."));
  if (auto made = create_dirs(*dir); !made) return made;
  // O_EXCL makes the existence check and the creation one step, so a list the user already has is
  // neither truncated nor written to.
  ovx::base::UniqueFd file(::open((*dir / "mimeapps.list").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!file) {
    if (errno == EEXIST) return {};
    IoError error = IoError::last();
    return std::unexpected(IoError(error.code(), "Failed to initialize mimeapps.list. Error: " + error.display_text()));
  }
  return write_text(file.get(), "[Default Applications]\n");
}

Result register_scheme_handler(std::string_view scheme, const ovx::base::Environment& env) {
  auto data = user_dir(env, "XDG_DATA_HOME", ".local/share");
  if (!data) return std::unexpected(not_found("data directory not found."));
  const fs::path applications = *data / "applications";
  if (auto made = create_dirs(applications); !made) return made;

  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(IoError(ec));
  if (!self.has_filename()) return std::unexpected(not_found("Couldn't get file name of current executable."));

  // For an executable /opt/bin/foo the entry is foo-handler.desktop. The same bare name goes to
  // xdg-mime below, so the file and the registered default must keep using this one variable.
  const std::string desktop_name = ovx::base::to_utf8_lossy(self.filename().string()) + "-handler.desktop";
  const fs::path desktop_path = applications / desktop_name;
  const std::string mime_type = "x-scheme-handler/" + std::string(scheme);

  // O_TRUNC replaces the entry of an earlier registration, so a program that has moved gets its
  // new path.
  ovx::base::UniqueFd file(::open(desktop_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) {
    IoError error = IoError::last();
    std::string text = "Failed to create file " + desktop_path.string() + " Error: " + error.display_text();
    OVX_LOG_ERROR(platform_target, "Error registering scheme handler: {}", text);
    return std::unexpected(not_found(std::move(text)));
  }
  std::string exec = ovx::base::to_utf8_lossy(profiles::current_executable_path(env).string());
  if (auto written = write_text(file.get(), desktop_entry_text(exec, scheme)); !written) return written;

  // From here on failures are collected instead of returned, so a broken database rebuild doesn't
  // keep the default from being set.
  std::optional<IoError> first, second;
  if (auto built = update_desktop_database(applications); !built) {
    OVX_LOG_ERROR(platform_target, "Error registering scheme handler: {} Directory: {}", built.error().display_text(),
                  applications.string());
    first = built.error();
  }
  // This failure is only logged and left out of the result, because xdg-mime is still tried
  // without the prepared file.
  if (auto prepared = ensure_mimeapps_list(env); !prepared) {
    OVX_LOG_ERROR(platform_target, "Could not pre-create mimeapps.list, attempting registration anyway: {}",
                  prepared.error().display_text());
  }
  if (auto made_default = run_xdg_mime_default(desktop_name, mime_type); !made_default) {
    OVX_LOG_ERROR(platform_target, "Error registering scheme handler: {} Desktop file: {}",
                  made_default.error().display_text(), desktop_name);
    second = made_default.error();
  }
  return combine_tool_errors(std::move(first), std::move(second));
}

}  // namespace zarn::protocol
