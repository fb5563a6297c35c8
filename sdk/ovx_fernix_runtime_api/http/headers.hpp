// The header map of the SDK's requests and responses: lower-case names, several values per name in
// insertion order, byte values with a sensitivity flag. Values that enter through `insert` and
// `append` are UTF-8 text without control characters; values received from a peer
// (`append_received`) keep whatever bytes the peer sent.
//
// The diagnostic text never shows the value of a sensitive header (cookies, authorization, session
// tokens, customer keys): it shows its length. A plain value type; one owner at a time.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/ovx_fernix_runtime_api/http/error.hpp"

namespace ovx_fernix_runtime_api::http {

// A name that is a constant of the program: used as it is, and must already be a valid lower-case
// header name (a broken one stops the program).
struct StaticName {
  std::string_view text;
  explicit consteval StaticName(const char* t) : text(t) {}
};

// A value as the platform keeps it: bytes and a sensitivity flag.
struct HeaderValue {
  std::string bytes;
  bool sensitive = false;
  bool operator==(const HeaderValue&) const = default;
};

class Headers {
 public:
  Headers() = default;
  Headers(const Headers&) = default;
  Headers(Headers&&) noexcept = default;
  // Both assignments, like the destructor, wipe the sensitive values they replace.
  Headers& operator=(const Headers& other);
  Headers& operator=(Headers&& other) noexcept;
  // Wipes the sensitive values (a session token, a cookie), so no freed block keeps them.
  ~Headers();

  // Replaces every value of the name; answers the first earlier value, if any. On error the map is
  // unchanged.
  [[nodiscard]] std::expected<std::optional<std::string>, HttpError> insert(std::string name, std::string_view value);
  [[nodiscard]] std::expected<std::optional<std::string>, HttpError> insert(StaticName name, std::string_view value);
  // A value given as platform bytes: refused with `NonUtf8Header` unless UTF-8.
  [[nodiscard]] std::expected<std::optional<std::string>, HttpError> insert_value(std::string name, HeaderValue value);
  // Adds a value after the name's others. On error the map is unchanged.
  [[nodiscard]] std::expected<void, HttpError> append(std::string name, std::string_view value);
  [[nodiscard]] std::expected<void, HttpError> append(StaticName name, std::string_view value);
  // The value moved in; refused as `insert_value` refuses one.
  [[nodiscard]] std::expected<void, HttpError> append(StaticName name, HeaderValue&& value);
  // A value as received from a peer, taken over unchanged (the connector's path; no checks). The
  // name is lowered where it is: a connector hands over the string it received, moved in once
  // rather than through a parameter of its own. Answers the name as kept (lowered) and the value,
  // valid until the map changes, so that a connector reading a field compares the lowered name.
  std::pair<std::string_view, std::string_view> append_received(std::string&& name, HeaderValue&& value);
  // Removes every value of the name; answers the first of them.
  std::optional<std::string> remove(std::string_view name);

  // The first value of a name, when it is UTF-8.
  [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;
  [[nodiscard]] bool contains(std::string_view name) const;
  // Every (name, value) whose value is UTF-8: names in map order, each name's values in order.
  [[nodiscard]] std::vector<std::pair<std::string_view, std::string_view>> iter() const;
  // Every stored value with its flag, invalid UTF-8 included.
  template <class F>
  void for_each_raw(F&& f) const {
    for (const auto& e : m_entries) f(std::string_view(e.name), e.value);
  }
  [[nodiscard]] size_t len() const { return m_entries.size(); }
  [[nodiscard]] bool is_empty() const { return m_entries.empty(); }
  bool operator==(const Headers&) const = default;

  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  // One entry per value; the values of one name sit next to each other, in their order. A request
  // carries a dozen headers or so, each a name and a value, so this is one array and no more.
  struct Entry {
    std::string name;
    HeaderValue value;
    bool operator==(const Entry&) const = default;
  };
  using Entries = std::vector<Entry>;
  // Overwrites the bytes of every sensitive value in place, before they are released.
  void wipe_sensitive();
  // The fields of most messages, in a block (about 1 KiB) small enough for the allocator's
  // per-thread cache: a response with a handful of fields makes one quick allocation.
  static constexpr size_t initial_capacity = 14;
  std::expected<std::string, HttpError> checked_name(std::string name) const;
  // The first entry of the name and the end of its run, or end() twice.
  std::pair<Entries::iterator, Entries::iterator> run_of(std::string_view name);
  const Entry* find(std::string_view name) const;
  // Takes its arguments by reference to move each string once, into the entry.
  std::optional<std::string> put(std::string&& name, HeaderValue&& value, bool replace);
  // A value after the others of its name, whose run is [first, last).
  Entry& add(Entries::iterator first, Entries::iterator last, std::string&& name, HeaderValue&& value);
  Entries m_entries;
};

// True for the names whose values diagnostic texts never show (ASCII case ignored).
[[nodiscard]] bool is_sensitive_header(std::string_view name);
// A header value that `insert` accepts: tab, visible ASCII and bytes of non-ASCII characters.
[[nodiscard]] bool is_valid_header_value(std::string_view value);
// An HTTP token (header names, methods).
[[nodiscard]] bool is_token(std::string_view text);

}  // namespace ovx_fernix_runtime_api::http
