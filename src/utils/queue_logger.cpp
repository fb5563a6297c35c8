#include "src/utils/queue_logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/base/fatal.hpp"

namespace zarn::utils {
using ovx::base::log::Level;
using ovx::base::log::Record;

QueueLogger::~QueueLogger() {
  if (m_fd >= 0) ::close(m_fd);
}

uint64_t QueueLogger::current_thread_id() {
  static std::atomic<uint64_t> next{1};
  thread_local uint64_t id = next.fetch_add(1);
  return id;
}

namespace {

// A record is one line of the file whatever its fields hold: a line break or another control
// character in a logged value (a profile name from a link, a server's text) is written escaped, so
// it cannot end the line early and forge the lines after it, nor drive a terminal that shows the
// file. A tab stays as it is.
std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::string QueueLogger::format_line(const Record& record, uint64_t thread_id) {
  ovx::base::CivilTime u = ovx::base::civil_time_from_unix(record.time.unix_seconds());
  uint32_t ns = record.time.subsec_nanos();
  std::string fraction;
  if (ns == 0) {
    fraction = "";
  } else if (ns % 1'000'000 == 0) {
    fraction = fmt::format(".{:03}", ns / 1'000'000);
  } else if (ns % 1000 == 0) {
    fraction = fmt::format(".{:06}", ns / 1000);
  } else {
    fraction = fmt::format(".{:09}", ns);
  }
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{} UTC -> ThreadId({}) {}:{} -- {}", u.date.year,
                     u.date.month, u.date.day, u.hour, u.minute, u.second, fraction, thread_id,
                     ovx::base::log::level_name(record.level), escape_controls(record.target),
                     escape_controls(record.message));
}

void QueueLogger::write_line_locked(const std::string& line) {
  std::string with_nl = line + '\n';
  std::string_view rest = with_nl;
  while (!rest.empty()) {
    ssize_t n = ::write(m_fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed write is dropped: logging never fails its callers
    m_written += static_cast<uint64_t>(n);
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

void QueueLogger::write(const Record& record) {
  if (record.level > Level::info) return;
  std::string line = format_line(record, current_thread_id());
  std::lock_guard lock(m_mutex);
  if (m_discarding) return;
  if (m_fd >= 0) {
    write_line_locked(line);
    return;
  }
  m_queue.push_back(std::move(line));
  // A file that cannot be opened here keeps the lines queued: a command that has its answer
  // must not end on its log (a read-only home). The start-up sequence's own flush is the one that
  // fails the start.
  if (record.level == Level::error) (void)open_and_write_queue_locked();
}

void QueueLogger::discard() {
  std::lock_guard lock(m_mutex);
  m_discarding = true;
  m_queue.clear();
  if (m_fd < 0) return;
  struct stat st {};
  if (m_created && ::fstat(m_fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == m_written) ::unlink(m_path.c_str());
  ::close(m_fd);
  m_fd = -1;
}

std::optional<std::string> QueueLogger::open_and_write_queue_locked() {
  if (m_fd < 0) {
    // A path that cannot be looked at (a directory without search permission, a name past
    // PATH_MAX) is a file that cannot be opened; nothing here may throw into the caller's task.
    std::error_code ec;
    const bool exists = std::filesystem::exists(m_path, ec);
    if (ec) return "could not open the log file " + m_path.string() + ": " + ec.message();
    if (!exists) prune_log_files(m_path.parent_path(), kept_log_files - 1);
    // Exclusive first, so the logger knows whether the file is its own.
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
    m_created = m_fd >= 0;
    if (m_fd < 0 && errno == EEXIST) m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (m_fd < 0) return "could not open the log file " + m_path.string() + ": " + std::strerror(errno);
  }
  while (!m_queue.empty()) {
    write_line_locked(m_queue.front());
    m_queue.pop_front();
  }
  return std::nullopt;
}

void QueueLogger::flush_queue() {
  std::unique_lock lock(m_mutex);
  if (m_discarding) return;
  if (auto failed = open_and_write_queue_locked()) {
    lock.unlock();  // the fatal path may log; it must not find this lock held
    ovx::base::fatal(*failed);
  }
}

std::string log_file_name(ovx::base::SystemTime start) {
  ovx::base::CivilTime u = ovx::base::civil_time_from_unix(start.unix_seconds());
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.log", u.date.year, u.date.month, u.date.day, u.hour,
                     u.minute, u.second);
}

namespace {

// "%Y-%m-%dT%H-%M-%S.log": digits where the format has fields, its separators elsewhere.
bool is_log_file_name(std::string_view name) {
  constexpr std::string_view shape = "0000-00-00T00-00-00.log";
  if (name.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = name[i] >= '0' && name[i] <= '9';
    if (shape[i] == '0' ? !digit : name[i] != shape[i]) return false;
  }
  return true;
}

}  // namespace

void prune_log_files(const std::filesystem::path& dir, size_t keep) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_log_file_name(name) && it->is_regular_file(ec)) names.push_back(std::move(name));
  }
  if (names.size() <= keep) return;
  // The names sort by their start time.
  std::sort(names.begin(), names.end());
  for (size_t i = 0; i + keep < names.size(); ++i) std::filesystem::remove(dir / names[i], ec);
}

}  // namespace zarn::utils
