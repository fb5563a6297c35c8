// The application's log file: one file per start, written through the logging facade.
//
// Lines that arrive before the start-up sequence calls `flush_queue` are kept in memory in
// arrival order and written in one go at that flush; an error record forces the flush at once.
// After the flush every line goes straight to the file. A start that ends before the flush (a
// hand-over to a running instance) leaves no file unless it logged an error; a command-line
// answer leaves none at all (`discard`). Only error, warning and information records are
// written. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/log.hpp"

namespace zarn::utils {

class QueueLogger final : public ovx::base::log::Sink {
 public:
  explicit QueueLogger(std::filesystem::path file) : m_path(std::move(file)) {}
  ~QueueLogger() override;

  ovx::base::log::Level max_level() const override { return ovx::base::log::Level::info; }
  void write(const ovx::base::log::Record& record) override;
  // Every line is already written straight to the file: nothing to do.
  void flush() override {}

  // Opens the file for appending (creating it; two starts in the same second share the name, and
  // neither may cut the other's lines off) and writes the queue out. Creating it first removes the
  // oldest log files of its directory beyond `kept_log_files`. A file that cannot be opened is
  // fatal here (the window's start), never at the flush an error record forces: its lines stay
  // queued. Calling it again keeps the open file.
  void flush_queue();

  // Drops the queued lines and every later one, and never creates the file: for a process that
  // ends on a command-line answer, which leaves no log (not even for an error logged before or
  // after it, such as a telemetry post that failed). A file that an error already made is removed
  // when this logger created it and it holds only this logger's lines; a file shared with another
  // start of the same second stays.
  void discard();

  const std::filesystem::path& path() const { return m_path; }

  // "2025-03-02 14:05:09.123 UTC -> ThreadId(1) INFO:zarn::logging -- message"; line breaks and
  // other control characters (not tabs) of the target and message are written as "\n", "\r" and
  // "\xNN", so one record stays one line.
  static std::string format_line(const ovx::base::log::Record& record, uint64_t thread_id);
  // Small numbers in the order threads first log, the first thread being 1.
  static uint64_t current_thread_id();

 private:
  void write_line_locked(const std::string& line);
  // Opens the file when none is open and writes the queue out; the reason the file cannot be
  // opened, if so (the queue then stays).
  std::optional<std::string> open_and_write_queue_locked();

  std::filesystem::path m_path;
  std::mutex m_mutex;
  std::deque<std::string> m_queue;
  int m_fd = -1;
  bool m_created = false;  // the file did not exist before this logger opened it
  uint64_t m_written = 0;  // bytes this logger wrote to it
  bool m_discarding = false;
};

// The name of a log file for a start at `start` (UTC): "%Y-%m-%dT%H-%M-%S.log".
std::string log_file_name(ovx::base::SystemTime start);

// How many log files a directory keeps, the one being created included.
inline constexpr size_t kept_log_files = 30;

// Removes the oldest files of `dir` whose names are log file names until at most `keep` of them
// are left; other files are not touched. Errors are ignored: pruning never fails a start.
void prune_log_files(const std::filesystem::path& dir, size_t keep);

}  // namespace zarn::utils
