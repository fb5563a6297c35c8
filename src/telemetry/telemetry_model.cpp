/*
 * Turns the telemetry records into compact JSON for the post body and into debug text for log
 * lines. The public functions create a local `Writer` or `Debug`, fill it and take its text, so
 * calls share no state. Nested records go through the `write` and `debug` helpers, which append to
 * the caller's object instead of starting a new document. Details and metadata are serialized
 * first, stored as strings in an `Event`, and escaped again when the payload is written. The order
 * of the calls is the order of the members in the output.
 */
#include "src/telemetry/telemetry_model.hpp"

#include "platform/base/json_writer.hpp"

namespace zarn::telemetry {
namespace {

using ovx::base::json::Writer;

// Writes one complete object as a value, so it fits at the top level, after a key or as an array
// element. `metadata` and `details` go through `string`, not in as nested objects: the reader must
// parse them a second time.
void write(Writer& w, const Event& e) {
  w.begin_object();
  w.key("type").string(e.name);
  w.key("id").string(e.id);
  w.key("timestamp").unsigned_integer(e.timestamp);
  w.key("metadata").string(e.metadata);
  w.key("details").string(e.details);
  w.end_object();
}

void write(Writer& w, const AppDadudiv& a) {
  w.begin_object();
  w.key("id").string(a.id);
  w.key("version").string(a.version);
  w.end_object();
}

void write(Writer& w, const UserDetails& u) {
  w.begin_object();
  w.key("userId").string(u.user_id);
  w.key("appSessionId").string(u.app_session_id);
  w.key("sessionId").string(u.session_id);
  w.end_object();
}

// Debug renderings: a record name, then "field: value" pairs, one line each when multi-line.
class Debug {
 public:
  explicit Debug(bool multi_line) : m_multi(multi_line) {}

  // Pushes a "no field yet" flag for the new level. Keeping one flag per level lets an outer
  // record resume its commas correctly after a nested one closes. Each `open` needs its `close`,
  // since `field` and `close` read the top flag and must not find the stack empty.
  Debug& open(std::string_view name) {
    m_out += std::string(name) + " {";
    ++m_depth;
    m_first.push_back(true);
    return *this;
  }
  Debug& close() {
    // Lowered before `indent` is used, so the brace lines up with the line that opened the record:
    // closing a record at depth 2 indents by 4 spaces, not 8.
    --m_depth;
    bool empty = m_first.back();
    m_first.pop_back();
    if (m_multi) {
      if (!empty) m_out += "\n" + indent();
    } else if (!empty) {
      m_out += " ";
    }
    m_out += "}";
    return *this;
  }
  // Separators are written ahead of a field, never after a value, so no trailing comma needs
  // removing. Two fields on one line give "X { a: 1, b: 2 }"; a record without fields gives "X
  // {}".
  Debug& field(std::string_view name) {
    if (m_multi) {
      if (!m_first.back()) m_out += ",";
      m_out += "\n" + indent();
    } else {
      m_out += m_first.back() ? " " : ", ";
    }
    m_first.back() = false;
    m_out += std::string(name) + ": ";
    return *this;
  }
  // Quoting as JSON turns a line break inside a value into an escape, so a one-line rendering
  // stays on one line.
  Debug& text(std::string_view value) {
    m_out += ovx::base::json::quote(value);
    return *this;
  }
  Debug& raw(std::string_view value) {
    m_out += value;
    return *this;
  }
  // Moves the text out, so the object is finished after this call.
  std::string take() { return std::move(m_out); }

 private:
  std::string indent() const { return std::string(4 * static_cast<size_t>(m_depth), ' '); }
  bool m_multi;
  int m_depth = 0;
  std::vector<bool> m_first;
  std::string m_out;
};

void debug(Debug& d, const AppDadudiv& a) {
  d.open("AppDadudiv").field("id").text(a.id).field("version").text(a.version).close();
}

void debug(Debug& d, const UserDetails& u) {
  d.open("UserDetails")
      .field("user_id")
      .text(u.user_id)
      .field("app_session_id")
      .text(u.app_session_id)
      .field("session_id")
      .text(u.session_id)
      .close();
}

void debug(Debug& d, const Event& e) {
  d.open("Event")
      .field("name")
      .text(e.name)
      .field("id")
      .text(e.id)
      .field("timestamp")
      .raw(std::to_string(e.timestamp))
      .field("metadata")
      .text(e.metadata)
      .field("details")
      .text(e.details)
      .close();
}

}  // namespace

std::string to_json(const Event& event) {
  Writer w;
  write(w, event);
  return w.take();
}

std::string to_json(const Metadata& m) {
  Writer w;
  w.begin_object();
  w.key("service").string(m.service);
  w.key("stage").string(m.stage);
  w.key("os").string(m.os);
  w.key("osVersion").string(m.os_version);
  w.key("buildArchitecture").string(m.build_architecture);
  w.key("webviewVersion").string(m.webview_version);
  w.key("kcmVersion").string(m.kcm_version);
  w.key("version").string(m.version);
  w.key("userType").string(m.user_type);
  w.key("dadudivId").string(m.dadudiv_id);
  w.key("keldraneVersion").string(m.keldrane_version);
  // Tests whether a value is present, not whether it is true: a known false is still written as
  // "appImage":false.
  if (m.app_image) w.key("appImage").boolean(*m.app_image);
  w.end_object();
  return w.take();
}

std::string to_json(const AppDadudiv& app) {
  Writer w;
  write(w, app);
  return w.take();
}

std::string to_json(const UserDetails& user) {
  Writer w;
  write(w, user);
  return w.take();
}

std::string to_json(const Payload& p) {
  Writer w;
  w.begin_object();
  w.key("BatchId").string(p.batch_id);
  // A key without a value yet; the `write` call that follows must supply exactly one, or the
  // document is malformed.
  w.key("AppDadudivDetails");
  write(w, p.app_dadudiv_details);
  w.key("UserDetails");
  write(w, p.user_details);
  w.key("PqzEvents").begin_array();
  for (const Event& e : p.pqz_events) write(w, e);
  w.end_array();
  w.end_object();
  return w.take();
}

std::string to_json(const ErrorEventInternal& d) {
  Writer w;
  w.begin_object();
  w.key("type").string(d.name);
  w.key("message").string(d.message);
  w.key("version").string(d.version);
  w.end_object();
  return w.take();
}

std::string to_json(const LogEventInternal& d) {
  Writer w;
  w.begin_object();
  w.key("type").string(d.name);
  w.key("message").string(d.message);
  w.end_object();
  return w.take();
}

std::string debug_text(const Payload& p, bool multi_line) {
  Debug d(multi_line);
  d.open("Payload").field("batch_id").text(p.batch_id).field("app_dadudiv_details");
  debug(d, p.app_dadudiv_details);
  d.field("user_details");
  debug(d, p.user_details);
  // The list is put together from raw pieces, so its elements are separated by ", " in multi-line
  // mode too, and only the fields inside them start new lines. An empty list renders as "[]".
  d.field("pqz_events").raw("[");
  for (size_t i = 0; i < p.pqz_events.size(); ++i) {
    if (i > 0) d.raw(", ");
    debug(d, p.pqz_events[i]);
  }
  d.raw("]").close();
  return d.take();
}

std::string debug_text(const Metadata& m) {
  Debug d(false);
  d.open("Metadata");
  // Holds pointers to the strings in `m`, which avoids copying them; the table is used only within
  // this call, while `m` is alive.
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"service", &m.service},           {"stage", &m.stage},
      {"os", &m.os},                     {"os_version", &m.os_version},
      {"build_architecture", &m.build_architecture}, {"webview_version", &m.webview_version},
      {"kcm_version", &m.kcm_version},   {"version", &m.version},
      {"user_type", &m.user_type},       {"dadudiv_id", &m.dadudiv_id},
      {"keldrane_version", &m.keldrane_version}};
  for (const auto& [name, value] : texts) d.field(name).text(*value);
  // Both branches convert to one temporary string, which lives until the statement ends; `raw` has
  // copied its characters by then. The results are "Some(true)", "Some(false)" or "None".
  d.field("app_image").raw(m.app_image ? std::string("Some(") + (*m.app_image ? "true" : "false") + ")" : "None");
  d.close();
  return d.take();
}

uint64_t event_timestamp(ovx::base::SystemTime now) {
  // The sign is checked before the cast, because converting -5 to unsigned would wrap to
  // 18446744073709551611.
  return now.unix_seconds() < 0 ? 0 : static_cast<uint64_t>(now.unix_seconds());
}

}  // namespace zarn::telemetry
