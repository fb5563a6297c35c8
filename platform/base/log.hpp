// The logging facade that the application and the SDK write through. Thread-safe.
//
// A record has a level, a target (the namespace path of the code that logs, such as
// "zarn::commands"), a message and optional named fields. Sinks decide where records go: the
// application's log file, standard error, a capture for tests. With no sink accepting a level,
// `enabled` is one relaxed atomic load and OVX_LOG formats nothing.
//
// A span names a stretch of work (a level, a target, a name and fields). While it is current,
// every event records the path of the spans around it, and sinks that ask for spans also get a
// record when one opens and when it closes. The task runtime keeps the current span per task,
// so a span held across an await is current exactly while its task runs: entered on every
// resumption, left at every suspension.
//
// Secrets never go into a message or a field: log their state and length instead.
#pragma once

#include <fmt/core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/base/system_time.hpp"

namespace ovx::base::log {

// Ordered from most to least severe; a sink that accepts a level accepts every more severe one.
enum class Level : int { error = 0, warning = 1, info = 2, debug = 3, trace = 4 };
// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

struct Field {
  std::string name;
  std::string value;
  bool operator==(const Field&) const = default;
};

enum class RecordKind : unsigned char {
  event,
  span_open,   // message: the span's name; fields: the span's fields
  span_close,  // as span_open
};

struct Record {
  Level level = Level::info;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  SystemTime time;
  std::string thread;  // the thread's name, or its id when it has none
  RecordKind kind = RecordKind::event;
  // The enclosing spans, outermost first: "try_op:try_attempt{attempt=1}"; empty outside spans.
  // A span's own records carry the path of its parents.
  std::string spans;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // The most verbose level this sink wants; records above it are not built for it.
  virtual Level max_level() const = 0;
  // A finer filter by target; called only for levels within max_level().
  virtual bool accepts(Level, std::string_view /*target*/) const { return true; }
  // Called under the facade's lock, one record at a time. Records a sink logs itself go to
  // standard error instead of the sinks.
  virtual void write(const Record& record) = 0;
  virtual void flush() {}
  // Whether span_open and span_close records go to write() too; events always do.
  virtual bool wants_spans() const { return false; }
};

// Adds a sink; records are delivered to sinks in the order they were added.
void add_sink(std::shared_ptr<Sink> sink);
// Removes a sink by identity; nothing happens when it is not registered.
void remove_sink(const Sink* sink);
// Recomputes the fast check after a sink changed its max_level().
void refresh_levels();
void flush();

namespace detail {
extern std::atomic<int> g_max_level;  // -1 when no sink is registered
}

inline bool enabled(Level level) {
  return static_cast<int>(level) <= detail::g_max_level.load(std::memory_order_relaxed);
}
bool enabled(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string message, std::vector<Field> fields = {});

// Opens the span and makes it current on construction; leaves and closes it on destruction,
// which makes the span that was current before current again. A span whose level no sink takes
// for its target costs one check and records nothing. Spans nest in scope order; two branches
// raced inside one task must not both hold spans across their awaits.
class Span {
 public:
  Span(Level level, std::string_view target, std::string_view name) : Span(level, target, name, [] { return std::vector<Field>{}; }) {}
  // `fields` is called only when the span is on, so a disabled span builds no field texts.
  template <class FieldsFn>
    requires std::is_invocable_r_v<std::vector<Field>, FieldsFn&>
  Span(Level level, std::string_view target, std::string_view name, FieldsFn fields) {
    if (enabled(level, target)) open(level, target, name, fields());
  }
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  bool is_open() const { return m_open; }
  // This span's path: its parents' path, ':', then "name" or "name{field=value field=value}".
  const std::string& path() const { return m_path; }

 private:
  void open(Level level, std::string_view target, std::string_view name, std::vector<Field> fields);

  bool m_open = false;
  Level m_level = Level::trace;
  std::string m_target;
  std::string m_name;
  std::vector<Field> m_fields;
  std::string m_path;
  size_t m_parents_size = 0;
  const Span* m_previous = nullptr;
};

namespace detail {
// The thread's current span; the task runtime swaps it in and out around each resumption of a task.
const Span* exchange_current_span(const Span* span) noexcept;
}  // namespace detail

// A URL query for a log line: names stay, every value becomes "<redacted>" ("a=1&b" -> "a=<redacted>&b").
// Query values often carry signatures and tokens, so no log line shows them.
std::string redacted_query(std::string_view query);

// Keeps every record it accepts, for tests.
class CaptureSink : public Sink {
 public:
  explicit CaptureSink(Level max = Level::trace, bool spans = false) : m_max(max), m_spans(spans) {}
  Level max_level() const override { return m_max; }
  void write(const Record& record) override;
  bool wants_spans() const override { return m_spans; }

  std::vector<Record> records() const;
  // True when some record has this level and target and its message contains `text`.
  bool contains(Level level, std::string_view target, std::string_view text) const;
  void clear();

 private:
  Level m_max;
  bool m_spans;
  mutable std::mutex m_mutex;
  std::vector<Record> m_records;
};

// Adds a sink on construction and removes it on destruction (tests).
class ScopedSink {
 public:
  explicit ScopedSink(std::shared_ptr<Sink> sink) : m_sink(std::move(sink)) { add_sink(m_sink); }
  ~ScopedSink() { remove_sink(m_sink.get()); }
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  std::shared_ptr<Sink> m_sink;
};

}  // namespace ovx::base::log

// OVX_LOG(level, target, format, args...): formats and writes only when some sink takes the level.
#define OVX_LOG(level, target, ...)                                                             \
  do {                                                                                          \
    if (::ovx::base::log::enabled((level), (target)))                                          \
      ::ovx::base::log::write((level), (target), ::fmt::format(__VA_ARGS__));                   \
  } while (0)
#define OVX_LOG_ERROR(target, ...) OVX_LOG(::ovx::base::log::Level::error, target, __VA_ARGS__)
#define OVX_LOG_WARN(target, ...) OVX_LOG(::ovx::base::log::Level::warning, target, __VA_ARGS__)
#define OVX_LOG_INFO(target, ...) OVX_LOG(::ovx::base::log::Level::info, target, __VA_ARGS__)
#define OVX_LOG_DEBUG(target, ...) OVX_LOG(::ovx::base::log::Level::debug, target, __VA_ARGS__)
#define OVX_LOG_TRACE(target, ...) OVX_LOG(::ovx::base::log::Level::trace, target, __VA_ARGS__)
