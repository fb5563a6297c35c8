// Environment variables behind an interface, so code that reads them can be tested with a fixed
// map. The process environment is shared by the whole process: setting or removing a variable
// while another thread reads the environment is unsafe (getenv is not synchronised), so the
// application changes it only during start-up, before other threads run.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovx::base {

class Environment {
 public:
  virtual ~Environment() = default;
  // The value, which may be empty; nullopt when the variable is not set.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
  virtual void set(std::string_view name, std::string_view value) = 0;
  virtual void unset(std::string_view name) = 0;
  // Every variable, sorted by name.
  virtual std::vector<std::pair<std::string, std::string>> all() const = 0;

  // The value when set and not empty.
  std::optional<std::string> get_non_empty(std::string_view name) const;
};

// The real process environment.
Environment& process_environment();

// A private map, for tests and for building a child's environment.
class FixedEnvironment final : public Environment {
 public:
  FixedEnvironment() = default;
  FixedEnvironment(std::initializer_list<std::pair<const std::string, std::string>> vars) : m_vars(vars) {}

  std::optional<std::string> get(std::string_view name) const override;
  void set(std::string_view name, std::string_view value) override;
  void unset(std::string_view name) override;
  std::vector<std::pair<std::string, std::string>> all() const override;

 private:
  std::map<std::string, std::string, std::less<>> m_vars;
};

}  // namespace ovx::base
