/*
 * Routes log records and span events from any thread to a shared list of sinks. A record is first
 * tested against a cached maximum level, then delivered under the registry lock, where each sink's
 * own level and filter decide. Spans form a chain per thread through t_current_span, and the path
 * of the innermost one is stamped on each event. Sinks run with the registry lock held, so one
 * sink never gets two records at once through this route, and a slow sink delays every other
 * logging thread.
 */
#include "platform/base/log.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <thread>
#include <utility>

namespace ovx::base::log {
namespace detail {
// The highest level any sink takes, or -1 while there are no sinks.
std::atomic<int> g_max_level{-1};
}

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<Sink>> sinks;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: threads may log during static destruction
  return *r;
}

// The caller holds r.mutex. Relaxed order is enough because the level guards no other data: a
// thread that briefly sees an old value is still checked against each sink in deliver.
void refresh_locked(Registry& r) {
  int max = -1;
  for (const auto& s : r.sinks) max = std::max(max, static_cast<int>(s->max_level()));
  detail::g_max_level.store(max, std::memory_order_relaxed);
}

std::string current_thread_name() {
  char name[32] = {};
  // A thread with no name, or whose name cannot be read, is identified by its id instead.
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0') return name;
  std::ostringstream id;
  id << std::this_thread::get_id();
  return id.str();
}

// Set while this thread runs inside a sink. A sink that logs (or fails fatally and has its
// failure logged) would otherwise deadlock on the registry lock; such records go to stderr.
thread_local bool t_in_sink = false;

void write_to_stderr(const Record& r) {
  std::string line = fmt::format("{} {} -- {}\n", level_name(r.level), r.target, r.message);
  // The line is built first and written in one call, so lines from several threads do not mix.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

thread_local const Span* t_current_span = nullptr;

// Delivers a record to every sink that takes it; span records only to sinks that ask for spans.
void deliver(const Record& record) {
  // Tested before locking, because this thread already holds the mutex. Span records are dropped
  // here; only events reach stderr.
  if (t_in_sink) {
    if (record.kind == RecordKind::event) write_to_stderr(record);
    return;
  }
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  t_in_sink = true;
  for (const auto& s : r.sinks) {
    if (record.kind != RecordKind::event && !s->wants_spans()) continue;
    if (record.level <= s->max_level() && s->accepts(record.level, record.target)) s->write(record);
  }
  t_in_sink = false;
}

std::string current_path() { return t_current_span ? t_current_span->path() : std::string(); }

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warning: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  return "UNKNOWN";
}

// Takes the registry lock, so it must not be called from a sink's write, which already runs under
// it.
void add_sink(std::shared_ptr<Sink> sink) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.sinks.push_back(std::move(sink));
  refresh_locked(r);
}

// Deliveries hold the same lock, so once this returns no record is being written to the removed
// sink through the registry.
void remove_sink(const Sink* sink) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.sinks, [sink](const auto& s) { return s.get() == sink; });
  refresh_locked(r);
}

// The maximum is cached, so a sink whose level changes after it was added takes effect only after
// this call.
void refresh_levels() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  refresh_locked(r);
}

void flush() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& s : r.sinks) s->flush();
}

bool enabled(Level level, std::string_view target) {
  if (!enabled(level)) return false;
  // Inside a sink the lock is already held by this thread, and the record would go to stderr
  // whatever the sinks accept.
  if (t_in_sink) return true;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return std::any_of(r.sinks.begin(), r.sinks.end(), [&](const auto& s) {
    return level <= s->max_level() && s->accepts(level, target);
  });
}

void write(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
  if (!enabled(level)) return;
  deliver(Record{level, std::string(target), std::move(message), std::move(fields), SystemTime::now(), current_thread_name(),
                 RecordKind::event, current_path()});
}

// With a current span whose path is "a", opening "load" with id 7 and user x gives "a:load{id=7
// user=x}". The size of the parent part, here 1, is kept so that the closing record can report "a"
// again without touching the parent.
void Span::open(Level level, std::string_view target, std::string_view name, std::vector<Field> fields) {
  m_open = true;
  m_level = level;
  m_target = target;
  m_name = name;
  m_fields = std::move(fields);
  std::string parents = current_path();
  m_path = parents;
  m_parents_size = parents.size();
  if (!m_path.empty()) m_path += ':';
  m_path += name;
  if (!m_fields.empty()) {
    m_path += '{';
    for (size_t i = 0; i < m_fields.size(); ++i) m_path += fmt::format("{}{}={}", i ? " " : "", m_fields[i].name, m_fields[i].value);
    m_path += '}';
  }
  // The name and fields are copied rather than moved, since the destructor sends them again.
  deliver(Record{level, m_target, m_name, m_fields, SystemTime::now(), current_thread_name(), RecordKind::span_open, std::move(parents)});
  // The span becomes current only after its opening record is delivered, and remembers the one it
  // replaces.
  m_previous = std::exchange(t_current_span, this);
}

Span::~Span() {
  if (!m_open) return;
  // Out of scope order (a raced branch) the current span is left alone rather than rewound.
  if (t_current_span == this) t_current_span = m_previous;
  deliver(Record{m_level, m_target, std::move(m_name), std::move(m_fields), SystemTime::now(), current_thread_name(),
                 RecordKind::span_close, m_path.substr(0, m_parents_size)});
}

namespace detail {
// Returns the span that was current, so the caller can put it back later; the thread keeps only a
// pointer and does not own the span.
const Span* exchange_current_span(const Span* span) noexcept { return std::exchange(t_current_span, span); }
}  // namespace detail

// Has its own lock because tests of the records do not go through the registry lock that deliver
// holds.
void CaptureSink::write(const Record& record) {
  std::lock_guard lock(m_mutex);
  m_records.push_back(record);
}

// Returns a copy, which later writes and clear() do not affect.
std::vector<Record> CaptureSink::records() const {
  std::lock_guard lock(m_mutex);
  return m_records;
}

bool CaptureSink::contains(Level level, std::string_view target, std::string_view text) const {
  std::lock_guard lock(m_mutex);
  return std::any_of(m_records.begin(), m_records.end(), [&](const Record& r) {
    return r.level == level && r.target == target && r.message.find(text) != std::string::npos;
  });
}

void CaptureSink::clear() {
  std::lock_guard lock(m_mutex);
  m_records.clear();
}

// Keeps the names and hides the values: in "a=1&b&c=2" the 1 and the 2 are replaced, while b,
// having no equals sign, stays as it is. Only the first equals sign of a pair separates, so a
// value containing another is hidden whole.
std::string redacted_query(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  while (true) {
    size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    size_t equals = pair.find('=');
    out += pair.substr(0, equals);
    if (equals != std::string_view::npos) out += "=<redacted>";
    if (end == std::string_view::npos) break;
    out += '&';
    query.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace ovx::base::log
