#include "sdk/ovx_config/credential_process.hpp"

#include <array>
#include <cstddef>

#include "platform/base/encoding.hpp"
#include "platform/base/log.hpp"
#include "platform/base/secret.hpp"
#include "platform/runtime/combinators.hpp"
#include "platform/runtime/process.hpp"
#include "sdk/ovx_config/json_credentials.hpp"
#include "sdk/ovx_runtime/env_config/detail_text.hpp"

namespace ovx_config::sensitive_command {

std::string SensitiveCommand::display() const {
  // The first white-space code point ends the shown part.
  for (size_t end = 1; end <= m_text.size(); ++end) {
    if (ovx_runtime::env_config::detail::whitespace_before(m_text, end)) {
      size_t start = end;
      while (start > 0 && (static_cast<unsigned char>(m_text[start - 1]) & 0xC0) == 0x80) --start;
      return m_text.substr(0, start - 1) + " ** arguments redacted **";
    }
  }
  return m_text;
}

ovx_fernix_types::WriteResult SensitiveCommand::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return ovx_fernix_types::write_value(w, display());
}

}  // namespace ovx_config::sensitive_command

namespace ovx_config::credential_process {

namespace {

constexpr std::string_view target = "ovx_config::credential_process";
using ovx_credential_types::CredentialsError;

CredentialsError provider_error(std::string text) { return CredentialsError::provider_error(ovx_fernix_types::message_error(std::move(text))); }

std::string status_text(const ovx::runtime::ExitStatus& status) {
  if (status.code()) return "exit status: " + std::to_string(*status.code());
  if (status.signal()) return "signal: " + std::to_string(*status.signal());
  return "exit status: unknown";
}

// What is kept of the command's output: far more than any credential document, and the end of
// its error text, which says why it failed.
constexpr size_t output_limit = 1 << 20;
constexpr size_t error_text_kept = 64 << 10;

// Until the command has ended and its output is read, dropping the load (the caller's time-out)
// kills the command and everything it started: a command that never exits, or whose own child
// keeps the output open, would otherwise run on with nobody reading.
struct KillTreeUnlessEnded {
  const ovx::runtime::Child& child;
  bool ended = false;
  ~KillTreeUnlessEnded() {
    if (!ended) (void)child.kill();
  }
};

// Reads the output up to the limit; output beyond it ends the command (it may never stop).
ovx::runtime::Task<std::expected<ovx::base::SecretString, std::error_code>> read_output(ovx::runtime::Pipe& out,
                                                                                      const ovx::runtime::Child& child) {
  auto text = co_await out.read_secret_to_end(output_limit);
  if (!text && text.error() == std::errc::file_too_large) (void)child.kill();
  co_return text;
}

// The end of a longer error text, from its first whole character: the cut may fall inside one (of
// up to four bytes, whose three last are kept beyond the end's size to see where it starts).
ovx::runtime::Task<std::expected<std::string, std::error_code>> read_error_text(ovx::runtime::Pipe& err) {
  auto text = co_await err.read_to_end_keeping_last(error_text_kept + 3);
  if (text && text->size() > error_text_kept) {
    size_t start = text->size() - error_text_kept;
    for (int i = 0; i < 3 && (static_cast<unsigned char>((*text)[start]) & 0xC0) == 0x80; ++i) ++start;
    text->erase(0, start);
  }
  co_return text;
}

}  // namespace

ovx_fernix_types::WriteResult CredentialProcessProvider::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("CredentialProcessProvider").field("command", m_command).field("profile_account_id", m_profile_account_id).finish();
}

ovx_credential_types::ProvideCredentials CredentialProcessProvider::credentials() const {
  return ovx_credential_types::ProvideCredentials(load());
}

ovx::runtime::Task<ovx_credential_types::CredentialsResult> CredentialProcessProvider::load() const {
  namespace log = ovx::base::log;
  if (log::enabled(log::Level::debug, target))
    log::write(log::Level::debug, target, "loading credentials from external process", {{"command", m_command.display()}});
  ovx::runtime::Command command("sh");
  command.arg("-c").arg(m_command.unredacted());
  command.set_stdout(ovx::runtime::Stdio::pipe).set_stderr(ovx::runtime::Stdio::pipe).supervise();
  auto child = command.spawn();
  if (!child) co_return std::unexpected(provider_error("Error retrieving credentials from external process: " + child.error().message()));
  KillTreeUnlessEnded kill_on_drop{*child};
  ovx::runtime::Pipe out = *child->take_stdout();
  ovx::runtime::Pipe err = *child->take_stderr();
  auto [stdout_text, stderr_text, status] = co_await ovx::runtime::join(read_output(out, *child), read_error_text(err), child->wait());
  kill_on_drop.ended = true;
  if (log::enabled(log::Level::trace, target))
    log::write(log::Level::trace, target, "executed command (unredacted)",
               {{"command", ovx_fernix_types::diagnostic_text(m_command)}, {"status", status_text(status)}});
  if (!stdout_text && stdout_text.error() == std::errc::file_too_large)
    co_return std::unexpected(provider_error("Error retrieving credentials from external process: the output exceeds " +
                                             std::to_string(output_limit) + " bytes"));
  if (!stdout_text) co_return std::unexpected(provider_error("Error retrieving credentials from external process: " + stdout_text.error().message()));
  if (!stderr_text) co_return std::unexpected(provider_error("Error retrieving credentials from external process: " + stderr_text.error().message()));
  if (!status.success()) {
    std::string message = ovx::base::is_valid_utf8(*stderr_text) ? *stderr_text : std::string("could not decode stderr as UTF-8");
    co_return std::unexpected(provider_error("Error retrieving credentials: external process exited with code " + status_text(status) +
                                             ". Stderr: " + message));
  }
  if (!ovx::base::is_valid_utf8(stdout_text->reveal()))
    co_return std::unexpected(provider_error(
        "Error retrieving credentials from external process: could not decode output as UTF-8: invalid utf-8 sequence"));
  std::optional<std::string_view> account;
  if (m_profile_account_id) account = *m_profile_account_id;
  auto parsed = json_credentials::parse_credential_process_output(stdout_text->reveal(), account);
  if (!parsed)
    co_return std::unexpected(provider_error("Error retrieving credentials from external process, could not parse response: " +
                                             parsed.error().to_string()));
  parsed->features_mut().push_back(ovx_credential_types::CredentialFeature::credentials_process);
  co_return std::move(*parsed);
}

}  // namespace ovx_config::credential_process
