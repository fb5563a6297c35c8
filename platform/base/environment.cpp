/*
 * Offers one set of operations over two stores: the variables of the running process, reached
 * through the C library on each call, and a map held by FixedEnvironment itself. get_non_empty is
 * written on top of get, so it works the same for both.
 */
#include "platform/base/environment.hpp"

#include <stdlib.h>
#include <unistd.h>  // environ

#include <algorithm>
#include <cstring>

namespace ovx::base {
namespace {

// A variable's name as the C string getenv takes: on the stack for any usual name, so that a read
// (several per SDK call) costs no allocation for the name.
class CName {
 public:
  explicit CName(std::string_view name) {
    // Strictly smaller, to leave room for the terminating NUL: names of up to 127 bytes stay in
    // the buffer.
    if (name.size() < sizeof m_short) {
      std::memcpy(m_short, name.data(), name.size());
      m_short[name.size()] = '\0';
    } else {
      m_long.assign(name);
    }
  }
  // m_long is empty exactly when the short buffer was filled. The pointer lives only as long as
  // this object.
  const char* c_str() const { return m_long.empty() ? m_short : m_long.c_str(); }

 private:
  char m_short[128];
  std::string m_long;
};

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    const char* v = ::getenv(CName(name).c_str());
    if (v == nullptr) return std::nullopt;
    // Copied at once, because a later change of the environment may invalidate what getenv
    // returned.
    return std::string(v);
  }
  void set(std::string_view name, std::string_view value) override {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
  }
  void unset(std::string_view name) override { ::unsetenv(CName(name).c_str()); }
  std::vector<std::pair<std::string, std::string>> all() const override {
    std::vector<std::pair<std::string, std::string>> vars;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      size_t eq = entry.find('=');
      // Skips entries without a name or without '='. The first '=' splits, so "A=b=c" is "A" with
      // the value "b=c".
      if (eq == std::string_view::npos || eq == 0) continue;
      vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    // environ has no defined order; sorting makes the result independent of it.
    std::sort(vars.begin(), vars.end());
    return vars;
  }
};

}  // namespace

std::optional<std::string> Environment::get_non_empty(std::string_view name) const {
  auto v = get(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

Environment& process_environment() {
  // Created on the first call, and every caller shares this one object.
  static ProcessEnvironment env;
  return env;
}

std::optional<std::string> FixedEnvironment::get(std::string_view name) const {
  auto it = m_vars.find(name);
  if (it == m_vars.end()) return std::nullopt;
  return it->second;
}

void FixedEnvironment::set(std::string_view name, std::string_view value) {
  m_vars.insert_or_assign(std::string(name), std::string(value));
}

void FixedEnvironment::unset(std::string_view name) {
  auto it = m_vars.find(name);
  if (it != m_vars.end()) m_vars.erase(it);
}

std::vector<std::pair<std::string, std::string>> FixedEnvironment::all() const {
  return {m_vars.begin(), m_vars.end()};
}

}  // namespace ovx::base
