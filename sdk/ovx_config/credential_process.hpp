// Credentials printed by an external command: `sh -c COMMAND` with this program's environment,
// working directory and standard input, its standard output and standard error piped and read to
// their ends while its exit is awaited. No time limit of its own applies: the caller's time-out
// bounds it.
//
// The command may carry secrets in its arguments: logs and diagnostics show only its first word.
// The command stays in this program's process group, so it can prompt at this program's terminal
// and an interrupt there reaches it too. It runs supervised (the platform's process facility): a
// load that is dropped before the command has ended and its output is read (the caller gave up)
// kills the command and everything it started, which could hold the output open for ever, and so
// does this program's end while a load runs, even by SIGKILL; every one of them is reaped, none is
// left a zombie. Its output is read into wiping storage.
//
// What is kept is bounded, so that a command that writes without end cannot exhaust memory: more
// than 1 MiB of standard output ends the command and fails the load; of standard error the last
// 64 KiB are kept (from a whole character on) and the rest is read and dropped.
#pragma once

#include <optional>
#include <string>

#include "sdk/ovx_credential_types/provider.hpp"

namespace ovx_config::sensitive_command {

// A command line whose display form is its text up to the first Unicode white space, followed by
// " ** arguments redacted **" (a text without white space is shown whole).
class SensitiveCommand {
 public:
  explicit SensitiveCommand(std::string text) : m_text(std::move(text)) {}
  [[nodiscard]] const std::string& unredacted() const { return m_text; }
  [[nodiscard]] std::string display() const;
  // The display form as a quoted string.
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;

 private:
  std::string m_text;
};

}  // namespace ovx_config::sensitive_command

namespace ovx_config::credential_process {

using sensitive_command::SensitiveCommand;

class CredentialProcessProvider final : public ovx_credential_types::CredentialsProvider {
 public:
  CredentialProcessProvider(std::string command, std::optional<std::string> profile_account_id)
      : m_command(std::move(command)), m_profile_account_id(std::move(profile_account_id)) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  // Runs the command when first awaited, once per call. Every failure is ProviderError: the
  // start, wait or a read failing; a failing exit status (with the child's standard error); an
  // output that is not UTF-8 or not a Version 1 document. The provider must outlive the future.
  [[nodiscard]] ovx_credential_types::ProvideCredentials credentials() const override;

 private:
  ovx::runtime::Task<ovx_credential_types::CredentialsResult> load() const;
  SensitiveCommand m_command;
  std::optional<std::string> m_profile_account_id;
};

}  // namespace ovx_config::credential_process
