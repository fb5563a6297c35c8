// sdk-credentials: asks the credential sources in the default chain's order, with this process's
// environment and files, and prints the first credentials found as the credential-process JSON
// document (Version 1) on standard output. When no source answers, or one fails, the error text
// goes to standard error and the exit code is 1.
//
// Log lines go to standard error, at the level SDK_CREDENTIALS_LOG names (error, warn, info,
// debug, trace; warn by default). The secret key and the session token are written to standard
// output only.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/environment.hpp"
#include "platform/base/json_writer.hpp"
#include "platform/base/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_config/credential_process.hpp"
#include "sdk/ovx_config/environment.hpp"
#include "sdk/ovx_config/nmqs/credentials.hpp"
#include "sdk/ovx_config/qcx.hpp"
#include "sdk/ovx_config/web_identity_token.hpp"

namespace {

namespace log = ovx::base::log;
using ovx_credential_types::CredentialsError;
using ovx_credential_types::CredentialsResult;

class StderrSink final : public log::Sink {
 public:
  explicit StderrSink(log::Level level) : m_level(level) {}
  log::Level max_level() const override { return m_level; }
  void write(const log::Record& r) override {
    std::string line = std::string(log::level_name(r.level)) + " " + r.target + " -- " + r.message;
    for (const auto& f : r.fields) line += " " + f.name + "=" + f.value;
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

 private:
  log::Level m_level;
};

log::Level level_from_env() {
  auto text = ovx::base::process_environment().get("SDK_CREDENTIALS_LOG").value_or("warn");
  if (text == "error") return log::Level::error;
  if (text == "info") return log::Level::info;
  if (text == "debug") return log::Level::debug;
  if (text == "trace") return log::Level::trace;
  return log::Level::warning;
}

// The profile's own credential source, as far as this tool knows one: a `credential_process`.
class ProfileProcessSource final : public ovx_credential_types::CredentialsProvider {
 public:
  explicit ProfileProcessSource(ovx_config::provider_config::ProviderConfig config) : m_config(std::move(config)) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("Profile"); }
  ovx_credential_types::ProvideCredentials credentials() const override { return ovx_credential_types::ProvideCredentials(load()); }

 private:
  ovx::runtime::Task<CredentialsResult> load() const {
    const auto* loaded = co_await m_config.load_profile_files();
    if (!loaded->has_value())
      co_return std::unexpected(CredentialsError::invalid_configuration(ovx_fernix_types::box_error(loaded->error())));
    auto command = (*loaded)->selected_property("credential_process");
    if (!command)
      co_return std::unexpected(CredentialsError::not_loaded(ovx_fernix_types::message_error(
          "profile `" + (*loaded)->selected_profile() + "` has no credential_process")));
    ovx_config::credential_process::CredentialProcessProvider process(std::string(*command), std::nullopt);
    auto f = process.credentials();
    co_return co_await f;
  }
  ovx_config::provider_config::ProviderConfig m_config;
};

struct Entry {
  std::string_view name;
  std::shared_ptr<const ovx_credential_types::CredentialsProvider> provider;
};

// The first source's credentials; a source that is not configured lets the next one try, any
// other failure ends the search.
ovx::runtime::Task<std::expected<ovx_credential_types::Credentials, std::string>> first_credentials(const std::vector<Entry>& chain) {
  std::string attempts;
  for (const Entry& e : chain) {
    auto f = e.provider->credentials();
    CredentialsResult got = co_await f;
    if (got) co_return std::move(*got);
    if (got.error().kind() != ovx_credential_types::ProviderErrorKind::not_loaded)
      co_return std::unexpected(ovx_fernix_types::error_chain_text(got.error()));
    attempts += "\n  " + std::string(e.name) + ": " + ovx_fernix_types::error_chain_text(got.error());
  }
  co_return std::unexpected(chain.empty() ? std::string("no providers were configured in the chain")
                                          : "no credentials found in chain. Attempted:" + attempts);
}

std::string document(const ovx_credential_types::Credentials& c) {
  ovx::base::json::Writer w(ovx::base::json::Writer::Style::pretty);
  w.begin_object().key("Version").integer(1).key("AccessKeyId").string(c.access_key_id()).key("SecretAccessKey").string(c.secret_access_key());
  if (auto token = c.session_token()) w.key("SessionToken").string(*token);
  if (c.expiry()) {
    if (auto text = ovx::base::format_rfc3339(*c.expiry())) w.key("Expiration").string(*text);
  }
  if (c.account_id()) w.key("AccountId").string(c.account_id()->inner);
  w.end_object();
  return w.take() + "\n";
}

}  // namespace

int main() {
  log::add_sink(std::make_shared<StderrSink>(level_from_env()));
  ovx::runtime::Runtime runtime({.workers = 1});
  auto config = ovx_config::provider_config::new_provider_config();
  std::vector<Entry> chain;
  chain.push_back({"Environment", std::make_shared<ovx_config::environment::EnvironmentVariableCredentialsProvider>(config.env())});
  chain.push_back({"Profile", std::make_shared<ProfileProcessSource>(config)});
  {
    auto b = ovx_config::web_identity_token::WebIdentityTokenCredentialsProvider::builder();
    b.configure(config);
    chain.push_back({"WebIdentityToken", std::make_shared<ovx_config::web_identity_token::WebIdentityTokenCredentialsProvider>(std::move(b).build())});
  }
  {
    auto b = ovx_config::qcx::QcxCredentialsProvider::builder();
    b.configure(config);
    chain.push_back({"QcxContainer", std::make_shared<ovx_config::qcx::QcxCredentialsProvider>(std::move(b).build())});
  }
  {
    auto b = ovx_config::nmqs::credentials::NmqsCredentialsProvider::builder();
    b.configure(config);
    chain.push_back({"Zb7InstanceMetadata", std::make_shared<ovx_config::nmqs::credentials::NmqsCredentialsProvider>(std::move(b).build())});
  }
  auto got = runtime.block_on(first_credentials(chain));
  log::flush();
  if (!got) {
    std::string text = got.error() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  }
  std::string out = document(*got);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
