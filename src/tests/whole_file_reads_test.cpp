// Every reader of a whole local file, given a file over the size limit (sparse, so it costs no
// disk) and an endless one (/dev/zero): each answers with its ordinary failure for an unusable
// file, in its own words where it has any, instead of reading until the memory runs out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/base/environment.hpp"
#include "platform/base/file_system.hpp"
#include "platform/base/log.hpp"
#include "platform/runtime/manual_executor.hpp"
#include "platform/tls/verifier.hpp"
#include "sdk/ovx_config/sso/cache.hpp"
#include "sdk/ovx_fernix_types/error.hpp"
#include "sdk/ovx_runtime/env_config/source.hpp"
#include "src/commands/file_commands.hpp"
#include "src/config/zarn_config.hpp"
#include "src/network/internet_connection.hpp"
#include "src/network/settings.hpp"
#include "src/network/system_proxy.hpp"
#include "src/profiles/client_config.hpp"
#include "src/profiles/credentials_file.hpp"
#include "src/profiles/error.hpp"
#include "src/profiles/shared_config.hpp"
#include "src/updater/update_check.hpp"
#include "src/user_preferences/user_preferences.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
namespace lg = ovx::base::log;

// Owns one temporary directory from construction to destruction, so a round of the test cleans up
// after itself even when an expectation in it fails.
class TempHome {
 public:
  TempHome() {
    // mkdtemp overwrites the six X characters in place, which is why the pattern is a named,
    // writable string and not a temporary's c_str().
    std::string pattern = (fs::temp_directory_path() / "zarn-reads-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
  }
  // remove_all deletes a symlink itself and does not follow it, so the link to /dev/zero goes and
  // the device stays.
  ~TempHome() { fs::remove_all(m_path); }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// A fixed clock handed to the readers that take a time, so that their answers do not depend on
// when the test runs.
const ovx::base::SystemTime now = ovx::base::SystemTime::from_unix(1'800'000'000);

// The first warning logged, the way a user would read it in the log.
std::string first_warning(const lg::CaptureSink& sink) {
  // Records are searched in the order the sink holds them. When there is no warning, the
  // placeholder turns up in the failed comparison, which is easier to read there than an empty
  // string.
  for (const lg::Record& r : sink.records())
    if (r.level == lg::Level::warning) return r.message;
  return "<no warning>";
}

// One row of the table: where the file goes, how to run the reader on it, and the text it must
// answer with. The same expected text serves both kinds of file.
struct Reader {
  std::string name;
  // Where the reader looks, inside the temporary home.
  std::function<fs::path(const fs::path& home)> file;
  // The reader's answer as text.
  std::function<std::string(const fs::path& home, const fs::path& file)> outcome;
  // "{file}" stands for the file's path.
  std::string expected;
};

// Runs each row of readers against each row of kinds. To cover another reader, add a row whose
// outcome turns both success and failure into text, so that a wrongly accepted file shows as a
// mismatch such as "read" against "unknown".
TEST(WholeFileReads, AnOversizedOrEndlessFileIsEachReadersOrdinaryFailure) {
  // The returned function keeps its own copy of the relative path, because it is called long after
  // this parameter is gone.
  auto at = [](std::string relative) { return [relative](const fs::path& home) { return home / relative; }; };
  const std::vector<Reader> readers = {
      {"stored credentials of get-credentials", at("cache/credentials_p1.json"),
       [](const fs::path& home, const fs::path&) {
         // This reader gets the directory and the profile name instead of the file, so the path in
         // the row has to agree with "cache" and "p1" here. Faults other than unknown are reported
         // as "expired", which fails the row.
         auto read = profiles::read_stored_credentials(home / "cache", "p1", now);
         return read ? "read" : read.error() == profiles::StoredCredentialsFault::unknown ? "unknown" : "expired";
       },
       "unknown"},
      {"credentials of the update check", at("cache/credentials_p1.json"),
       [](const fs::path&, const fs::path& file) { return updater::read_cached_credentials(file) ? "read" : "none"; },
       "none"},
      {"settings.json", at("config/settings.json"),
       [](const fs::path&, const fs::path& file) {
         // The result of load_at_startup is not looked at; the logged warning is what the row
         // checks, so the sink has to be in place before the call.
         auto sink = std::make_shared<lg::CaptureSink>();
         lg::ScopedSink scope(sink);
         config::load_at_startup(file, now);
         return first_warning(*sink);
       },
       "Error reading settings.json - file is larger than 16777216 bytes"},
      {"network.json", at("config/network.json"),
       [](const fs::path&, const fs::path& file) {
         auto settings = network::load_network_settings(file);
         return settings ? "read" : network::display_text(settings.error());
       },
       "{file}: file is larger than 16777216 bytes"},
      {"CA bundle named in the network settings", at("bundle.pem"),
       [](const fs::path&, const fs::path& file) { return network::check_ca_bundle(file).value_or("accepted"); },
       "ca-bundle-unreadable"},
      {"user preferences", at("config/user-preferences.json"),
       [](const fs::path&, const fs::path& file) {
         // The result is a set of alternative states. get_if gives null for the ones that are not
         // Unreadable, so those become "another state" instead of throwing.
         auto loaded = user_preferences::UserPreferences::load_document(file, [] { return now; });
         auto* unreadable = std::get_if<user_preferences::Unreadable>(&loaded.state);
         return unreadable ? unreadable->error : "another state";
       },
       "file is larger than 16777216 bytes"},
      {"~/.ovx/config", at(".ovx/config"),
       [](const fs::path&, const fs::path& file) {
         auto text = profiles::read_optional_file(file);
         return text ? "read" : profiles::display_text(text.error());
       },
       "file is larger than 16777216 bytes"},
      {"~/.keldrane/config", at(".keldrane/config"),
       [](const fs::path&, const fs::path& file) {
         auto doc = profiles::read_client_config(file);
         return doc ? "read" : profiles::display_text(doc.error());
       },
       "Error access OVX Keldrane Zadud config file: file is larger than 16777216 bytes"},
      {"os-release of the application-image check", at("os-release"),
       [](const fs::path&, const fs::path& file) {
         // APPIMAGE is the variable the AppImage runtime sets, so the check sees a process started
         // from such an image. The file under test is passed in place of the system's os-release.
         const ovx::base::FixedEnvironment env({{"APPIMAGE", "/opt/app.AppImage"}});
         return internet_connection::is_appimage_on_incompatible_distro(env, file.string()) ? "incompatible" : "compatible";
       },
       "compatible"},
      {"user-dirs.dirs of the download directory", at("config/user-dirs.dirs"),
       [](const fs::path& home, const fs::path&) {
         // XDG_CONFIG_HOME points at the config directory of the temporary home, where the row
         // puts user-dirs.dirs, so the real user's directories play no part.
         const ovx::base::FixedEnvironment env({{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / "config").string()}});
         auto dir = commands::user_download_directory(env);
         return dir ? dir->string() : "none";
       },
       "none"},
      {"kioslaverc of the desktop proxy", at("config/kioslaverc"),
       [](const fs::path& home, const fs::path&) {
         // The desktop is named as KDE because kioslaverc is KDE's own proxy settings file. It is
         // looked for under XDG_CONFIG_HOME, which is the directory the row writes to.
         const ovx::base::FixedEnvironment env({{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_CONFIG_HOME", (home / "config").string()}});
         ovx::runtime::ManualExecutor executor;
         return executor.block_on(network::discover_system_proxy(env)).source.value_or("no source");
       },
       "no source"},
      {"CA bundle of the TLS client", at("roots.pem"),
       [](const fs::path&, const fs::path& file) {
         // Loading reports its problems in a list beside the certificates, so the row compares the
         // first entry of that list.
         auto certs = ovx::tls::load_native_certs(ovx::base::FixedEnvironment({{"SSL_CERT_FILE", file.string()}}));
         return certs.errors.empty() ? "no error" : certs.errors.front();
       },
       "{file}: cannot be read: file is larger than 16777216 bytes"},
      {"SDK profile file named by path", at("sdk-config"),
       [](const fs::path& home, const fs::path& file) {
         using namespace ovx_runtime::env_config;
         auto loaded = load_config_file(FilePath{ProfileFileKind::Config, file}, home.string(), ovx::base::real_file_system(),
                                        ovx::base::FixedEnvironment());
         return loaded ? "read" : ovx_fernix_types::error_chain_text(loaded.error());
       },
       "could not read file `{file}`: file is larger than 16777216 bytes"},
      {"SDK single-sign-on token cache",
       [](const fs::path& home) { return ovx_config::pellan::cache::pellan_token_cache_path("key", home.string()); },
       [](const fs::path& home, const fs::path&) {
         // The cache file's name is derived from the token key, so the row asks
         // pellan_token_cache_path for it. Both calls must use the same key and home, or the file
         // made would not be the one read.
         auto token = ovx_config::pellan::cache::read_cached_pellan_token(ovx::base::FixedEnvironment({{"HOME", home.string()}}),
                                                                ovx::base::real_file_system(), "key");
         return token ? "read" : ovx_fernix_types::error_chain_text(token.error());
       },
       "failed to read `{file}`: file is larger than 16777216 bytes"},
  };
  struct Kind {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  // The two kinds call for different defences. The first file has a true size that can be compared
  // with the limit, while /dev/zero reports a size of 0, so only a bound on the bytes actually
  // read stops it.
  const std::vector<Kind> kinds = {
      {"one byte over the limit",
       [](const fs::path& file) {
         const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
         // ASSERT_GE returns from this lambda only. The loop below goes on and runs the reader
         // without the file, so a second failure may follow the first.
         ASSERT_GE(fd, 0);
         // 16 << 20 is 16777216, the limit quoted in the expected texts, and the extra byte makes
         // 16777217, the smallest size over it.
         EXPECT_EQ(::ftruncate(fd, (off_t{16} << 20) + 1), 0);
         ::close(fd);
       }},
      {"endless", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
  };
  for (const Kind& kind : kinds) {
    for (const Reader& reader : readers) {
      SCOPED_TRACE(reader.name + ", " + kind.name);
      // A new home for each round, because create_symlink fails when the name already exists and a
      // file left by one reader could change the answer of the next.
      TempHome home;
      const fs::path file = reader.file(home.path());
      fs::create_directories(file.parent_path());
      kind.make(file);
      // The expected text is itself a format string, known only at run time, hence fmt::runtime.
      // With network.json, "{file}: file is larger..." becomes the full temporary path followed by
      // the message; texts without "{file}" pass through unchanged. A literal brace in an expected
      // text would have to be doubled.
      EXPECT_EQ(reader.outcome(home.path(), file), fmt::format(fmt::runtime(reader.expected), fmt::arg("file", file.string())));
    }
  }
}

}  // namespace
}  // namespace zarn
