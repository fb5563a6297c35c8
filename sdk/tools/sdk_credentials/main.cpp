// sdk-credentials: runs the default credentials chain with this process's environment and files
// (OVX_PROFILE selects the profile) and prints the credentials it answers as the
// credential-process JSON document (Version 1) on standard output. When no source answers, or one
// fails, the error text with its causes goes to standard error and the exit code is 1.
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
#include "sdk/ovx_config/default_provider/chains.hpp"

namespace {

namespace log = ovx::base::log;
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
  auto got = runtime.block_on([]() -> ovx::runtime::Task<std::expected<ovx_credential_types::Credentials, std::string>> {
    ovx_config::default_provider::credentials::Builder builder;
    auto chain = co_await std::move(builder).build();
    auto asked = chain.credentials();
    CredentialsResult got = co_await asked;
    if (!got) co_return std::unexpected(ovx_fernix_types::error_chain_text(got.error()));
    co_return std::move(*got);
  }());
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
