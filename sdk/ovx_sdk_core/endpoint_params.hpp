// The endpoint parameters every generated client's rules take, their builder with the region's
// host-label check, and the build error. Plain values.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_sdk_core {

using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

// Which client's parameters these are: the fields each client's rules know, and so the fields
// and their order in the text form.
enum class ParamsForm {
  with_global_endpoint,  // region, use_dual_stack, use_fips, endpoint, use_global_endpoint
  regional,              // region, use_dual_stack, use_fips, endpoint
  console,               // use_dual_stack, use_fips, endpoint, region, is_control_plane, is_o_auth_endpoint
};

struct Params {
  ParamsForm form = ParamsForm::with_global_endpoint;
  std::optional<std::string> region;
  bool use_dual_stack = false;
  bool use_fips = false;
  std::optional<std::string> endpoint;
  bool use_global_endpoint = false;  // set by no operation; only a caller building its own parameters
  // Of the console sign-in rules only: the control-plane and OAuth hosts (unset counts as false).
  std::optional<bool> is_control_plane;
  std::optional<bool> is_o_auth_endpoint;
  bool operator==(const Params&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

class InvalidParams final : public ovx_fernix_types::StdError {
 public:
  enum class Kind { missing_field, invalid_value };
  static InvalidParams invalid_value(std::string field, std::string message) {
    return InvalidParams(Kind::invalid_value, std::move(field), std::move(message));
  }
  [[nodiscard]] Kind kind() const { return m_kind; }
  [[nodiscard]] const std::string& field() const { return m_field; }
  // "invalid value for field: `region` - must be a valid host label"
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  InvalidParams(Kind k, std::string f, std::string m) : m_kind(k), m_field(std::move(f)), m_message(std::move(m)) {}
  Kind m_kind;
  std::string m_field;
  std::string m_message;
};

class ParamsBuilder {
 public:
  ParamsBuilder& set_form(ParamsForm f) { m_params.form = f; return *this; }
  ParamsBuilder& set_region(std::optional<std::string> v) { m_params.region = std::move(v); return *this; }
  ParamsBuilder& set_use_dual_stack(std::optional<bool> v) { m_dual_stack = v; return *this; }
  ParamsBuilder& set_use_fips(std::optional<bool> v) { m_fips = v; return *this; }
  ParamsBuilder& set_endpoint(std::optional<std::string> v) { m_params.endpoint = std::move(v); return *this; }
  ParamsBuilder& set_use_global_endpoint(std::optional<bool> v) { m_global = v; return *this; }
  ParamsBuilder& set_is_control_plane(std::optional<bool> v) { m_params.is_control_plane = v; return *this; }
  ParamsBuilder& set_is_o_auth_endpoint(std::optional<bool> v) { m_params.is_o_auth_endpoint = v; return *this; }
  // Unset flags are false. A set region must be a host label (dots allowed); a set endpoint must
  // not be empty (its form is not checked here).
  [[nodiscard]] std::expected<Params, InvalidParams> build() const;

 private:
  Params m_params;
  std::optional<bool> m_dual_stack, m_fips, m_global;
};

}  // namespace ovx_sdk_core
