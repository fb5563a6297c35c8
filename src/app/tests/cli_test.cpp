// The command line of the built executable: every form with its exact standard output, standard
// error and exit code, each run in a fresh temporary home.
#include <gtest/gtest.h>
#include <pwd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <system_error>

#include "src/app/tests/run_binary.hpp"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

const std::string program = ZARN_APP_BINARY;

// The stream is a temporary, so the file is flushed and closed when the statement ends and is
// complete before a started program reads it.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Negative seconds give a time in the past. The time is broken down in UTC, which is what the
// fixed Z suffix claims.
std::string rfc3339_in(int seconds) {
  std::time_t t = std::time(nullptr) + seconds;
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return buffer;
}

// `token` as the file holds it: the printed document is written anew, so an escaped solidus
// comes out plain.
std::string credential_document(const std::string& expiration, const std::string& account,
                                const std::string& token = "tok/en") {
  // The same text serves as the stored file and as the expected output, so the order of the keys
  // and the lack of spaces have to match what the program prints.
  std::string text = R"({"Version":1,"AccessKeyId":"AKIDEXAMPLE","SecretAccessKey":"c2VjcmV0","SessionToken":")" + token + R"(",)"
                     R"("Expiration":")" + expiration + "\"";
  // An empty account leaves the key out altogether, so the rows without an account also prove that
  // none is added to the output.
  if (!account.empty()) text += R"(,"AccountId":")" + account + "\"";
  return text + "}";
}

// Telemetry stays off in these runs: no post may wait for a network.
void quiet_settings(const TempHome& home) {
  // Auto login starts as false, which lets the create-profile row show that --enable-auto-login
  // changed it.
  write_file(home.app_config() / "settings.json", R"({"profiles":{},"autoLoginToRecentProfile":false,"enableTelemetry":false})");
}

const std::string top_help =
    "Application for interacting with Keldrane Zadud monitor from your desktop\n\n"
    "Usage: keldrane-deriz-oreviro [OPTIONS] [COMMAND]\n\n"
    "Commands:\n"
    "  get-credentials  Get credentials for a profile\n"
    "  login            Login with a profile\n"
    "  logout           Logout from a profile\n"
    "  handle-url       Handle a URL invocation\n"
    "  create-profile   Create a new profile\n"
    "  help             Print this message or the help of the given subcommand(s)\n\n"
    "Options:\n"
    "  -v, --version  Print version information\n"
    "  -h, --help     Print help\n";

// The usage carries its own leading space, as in " login --profile <PROFILE>". An empty one drops
// the whole Usage paragraph, which is what an option without its value expects.
std::string error_text(const std::string& message, const std::string& usage) {
  return "error: " + message + "\n\n" + (usage.empty() ? "" : "Usage: keldrane-deriz-oreviro" + usage + "\n\n") +
         "For more information, try '--help'.\n";
}

// Shared by the rows for a missing, an incomplete and an endless credential document: all three
// must look the same to the caller.
const std::string unknown_message =
    "Profile nobody is unknown to Keldrane Zadud monitor. Please log in to this Profile using Keldrane Zadud monitor\n";
const std::string monitor_url = "https://mon.us-west-2.keldrane-zadud.example.test/";

// A command line and what it answers on standard output, with its exit code.
struct Answer {
  std::vector<std::string> args;
  std::string out;
  int code;
};

// One run of the program with everything it must leave behind. `setup` prepares the home before
// the run and `check` looks at it afterwards; a null function is skipped. `log_file` says whether
// exactly one log file or none is expected.
struct Row {
  std::string name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int code;
  bool log_file;
  std::function<void(const TempHome&)> setup = nullptr;
  std::function<void(const TempHome&)> check = nullptr;
};

TEST(CommandLine, EveryFormGivesItsOutputAndExitCode) {
  const std::string version = "Keldrane Deriz Oreviro version 1.3.1\n";
  // The times are fixed once, before the first run. The row using `soon` therefore has to be
  // reached within sixty seconds, or its credentials would count as expired.
  const std::string soon = rfc3339_in(60), later = rfc3339_in(3600), past = rfc3339_in(-60);
  const std::vector<Row> rows = {
      {"version", {"--version"}, version, "", 0, false},
      {"short version", {"-v"}, version, "", 0, false},
      {"version wins over a subcommand", {"--version", "login", "-p", "x"}, version, "", 0, false},
      {"help flag", {"--help"}, top_help, "", 0, false},
      {"short help", {"-h"}, top_help, "", 0, false},
      {"help subcommand", {"help"}, top_help, "", 0, false},
      {"help of a subcommand",
       {"help", "get-credentials"},
       "Get credentials for a profile\n\nUsage: keldrane-deriz-oreviro get-credentials --profile <PROFILE>\n\n"
       "Options:\n  -p, --profile <PROFILE>  Profile name\n  -h, --help               Print help\n",
       "",
       0,
       false},
      {"create-profile help",
       {"create-profile", "--help"},
       "Create a new profile\n\nUsage: keldrane-deriz-oreviro create-profile [OPTIONS] --profile <PROFILE> "
       "--dadudiv-id <DADUDIV_ID> --dadudiv-url <DADUDIV_URL>\n\nOptions:\n"
       "      --profile <PROFILE>          Profile name\n"
       "      --dadudiv-id <DADUDIV_ID>    Dadudiv ID\n"
       "      --dadudiv-url <DADUDIV_URL>  Dadudiv URL\n"
       "      --enable-auto-login          Enable auto login\n"
       "      --set-as-keldrane-default    Set as keldrane default\n"
       "  -h, --help                       Print help\n",
       "",
       0,
       false},
      {"login without profile",
       {"login"},
       "",
       error_text("the following required arguments were not provided:\n  --profile <PROFILE>", " login --profile <PROFILE>"),
       1,
       false},
      {"option without value",
       {"logout", "-p"},
       "",
       error_text("a value is required for '--profile <PROFILE>' but none was supplied", ""),
       1,
       false},
      {"short option refused by create-profile",
       {"create-profile", "-p", "x"},
       "",
       error_text("unexpected argument '-p' found",
                  " create-profile [OPTIONS] --profile <PROFILE> --dadudiv-id <DADUDIV_ID> --dadudiv-url <DADUDIV_URL>"),
       1,
       false},
      {"repeated option",
       {"get-credentials", "-p", "a", "--profile=b"},
       "",
       error_text("the argument '--profile <PROFILE>' cannot be used multiple times",
                  " get-credentials --profile <PROFILE>"),
       1,
       false},
      {"unknown subcommand", {"frobnicate"}, "", error_text("unrecognized subcommand 'frobnicate'", " [OPTIONS] [COMMAND]"), 1, false},
      {"unknown flag", {"--bogus"}, "", error_text("unexpected argument '--bogus' found", " [OPTIONS] [COMMAND]"), 1, false},
      {"get-credentials of an unknown profile", {"get-credentials", "-p", "nobody"}, "", unknown_message, 1, false},
      {"get-credentials of a name that cannot be a file",
       {"get-credentials", "--profile", "../x"},
       "",
       "Profile ../x is unknown to Keldrane Zadud monitor. Please log in to this Profile using Keldrane Zadud monitor\n",
       1,
       false},
      {"get-credentials expiring in a minute",
       {"get-credentials", "-p", "good"},
       credential_document(soon, "") + "\n",
       "",
       0,
       false,
       [=](const TempHome& h) { write_file(h.app_cache() / "credentials_good.json", credential_document(soon, "")); }},
      {"get-credentials keeps a stored account",
       {"get-credentials", "--profile=acct"},
       credential_document(later, "123456789012") + "\n",
       "",
       0,
       false,
       [=](const TempHome& h) {
         // The stored token holds an escaped solidus, tok\/en, while the expected output has
         // tok/en. The row thus fails if the program copies the file through instead of writing
         // the document anew.
         write_file(h.app_cache() / "credentials_acct.json", credential_document(later, "123456789012", "tok\\/en"));
       }},
      {"get-credentials expired a minute ago",
       {"get-credentials", "-p", "old"},
       "",
       "Profile old credentials are expired. Please log in to this OVX Profile using Keldrane Zadud monitor to refresh "
       "them and try again.\n",
       1,
       false,
       [=](const TempHome& h) { write_file(h.app_cache() / "credentials_old.json", credential_document(past, "")); }},
      {"get-credentials of a broken document",
       {"get-credentials", "-p", "nobody"},
       "",
       unknown_message,
       1,
       false,
       [](const TempHome& h) { write_file(h.app_cache() / "credentials_nobody.json", R"({"Version":1})"); }},
      {"get-credentials of an endless document",
       {"get-credentials", "-p", "nobody"},
       "",
       unknown_message,
       1,
       false,
       [](const TempHome& h) {
         // Making a symbolic link doesn't create its parent directories, so the cache directory
         // has to come first. Reading /dev/zero never reaches an end, so the row finishes only if
         // the program limits how much it reads.
         fs::create_directories(h.app_cache());
         fs::create_symlink("/dev/zero", h.app_cache() / "credentials_nobody.json");
       }},
      {"handle-url of another scheme", {"handle-url", "--url", "https://launch/?profile=a&url=https://x/"}, "",
       "Unknown URL command\n", 1, false},
      {"login of an unknown profile",
       {"login", "-p", "stranger"},
       "stranger is not known to Keldrane Zadud monitor. Please login to Keldrane Zadud monitor and create this profile\n",
       "",
       1,
       false},
      {"logout without a running instance or a credential file",
       {"logout", "-p", "gone"},
       "Logging out of profile gone\n",
       "",
       0,
       false},
      {"logout removes the credential file",
       {"logout", "-p", "good"},
       "Logging out of profile good\n",
       "",
       0,
       false,
       [](const TempHome& h) { write_file(h.app_cache() / "credentials_good.json", "{}"); },
       [](const TempHome& h) { EXPECT_FALSE(fs::exists(h.app_cache() / "credentials_good.json")); }},
      {"create-profile with a monitor URL on another domain",
       {"create-profile", "--profile", "p1", "--dadudiv-id", "id1", "--dadudiv-url", "https://mon.us-west-2.example.com/"},
       "",
       "Dadudiv URL must be in the format 'https://{dadudivName}.{region}.keldrane-zadud.example.test'\n",
       1,
       false,
       nullptr,
       [](const TempHome& h) {
         // A refused URL must be noticed before either shared configuration file is created.
         EXPECT_FALSE(fs::exists(h.root / ".ovx" / "config"));
         EXPECT_FALSE(fs::exists(h.root / ".keldrane" / "config"));
       }},
      {"create-profile of a monitor",
       {"create-profile", "--profile", "p1", "--dadudiv-id", "id1", "--dadudiv-url", monitor_url, "--enable-auto-login"},
       "Created profile p1 for monitor URL: " + monitor_url + "\n",
       "",
       0,
       false,
       nullptr,
       [](const TempHome& h) {
         std::ifstream settings(h.app_config() / "settings.json");
         std::string text((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
         EXPECT_NE(text.find("\"p1\""), std::string::npos) << text;
         // The space after the colon matters: the file was prepared without one, so a match shows
         // that the program wrote the settings itself and turned the value from false to true.
         EXPECT_NE(text.find("\"autoLoginToRecentProfile\": true"), std::string::npos) << text;
         EXPECT_TRUE(fs::exists(h.root / ".ovx" / "config"));
       }},
  };
  // Each row gets its own home, so a credential file or profile left by one row can't change the
  // answer of the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempHome home;
    // The quiet settings come before `setup`, so a row could still replace them with its own.
    quiet_settings(home);
    if (row.setup) row.setup(home);
    Ran ran = run_binary(program, row.args, home.env());
    EXPECT_EQ(ran.out, row.out);
    EXPECT_EQ(ran.err, row.err);
    EXPECT_EQ(ran.code, row.code);
    EXPECT_EQ(home.log_files().size(), row.log_file ? 1u : 0u);
    // The check has to run inside the loop body, while the row's `TempHome` object still exists.
    if (row.check) row.check(home);
  }
}

// Without a settings file the start keeps its defaults and creates its directories.
TEST(CommandLine, AFreshHomeAnswersWithTheDefaults) {
  // No settings are written here on purpose: the program has to cope with an empty home and make
  // both directories itself, even for an answer as small as the version.
  TempHome home;
  auto env = home.env();
  Ran ran = run_binary(program, {"--version"}, env);
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, "Keldrane Deriz Oreviro version 1.3.1\n");
  EXPECT_TRUE(fs::is_directory(home.app_cache()));
  EXPECT_TRUE(fs::is_directory(home.app_config()));
}

// The version answer into a reader that has gone: the write fails quietly, the exit code stays 0.
TEST(CommandLine, AClosedStandardOutputDoesNotFailTheVersion) {
  TempHome home;
  quiet_settings(home);
  // `true` exits without reading, so the program may write into a closed pipe. PIPESTATUS, which
  // is why bash is needed, holds the program's own exit status; a plain $? would give that of
  // `true`. Death by the broken pipe signal would print 141 instead of 0.
  Ran ran = run_binary("/bin/bash", {"-c", "'" + program + "' --version | true; echo ${PIPESTATUS[0]}"}, home.env());
  EXPECT_EQ(ran.out, "0\n");
}


// A profile that cannot be written to one of its files is written to none, and the one message
// gives the writer's reason.
TEST(CommandLine, ACreateProfileThatCannotWriteAFileChangesNone) {
  // Each case blocks a different file of the same create-profile call, and `cause` is the exact
  // tail of the one error line.
  struct Case {
    std::string name;
    bool full_disk;  // every file write fails as on a full disk (a file size limit of 0)
    std::function<void(const TempHome&)> setup;
    std::string cause;
    std::string shared_config = {};  // ~/.ovx/config before and after; none when empty
  };
  // A valid shared configuration as long as its readers take: with one more profile it would be
  // longer.
  std::string full_config = "[profile big]\nnote = ";
  // Fills the file to exactly 16777216 bytes: the opening text has 21, the final line feed takes
  // 1, and the remaining 16777194 are the letter n. That is still within the limit, so it is the
  // added profile that goes over it.
  full_config += std::string((size_t{16} << 20) - full_config.size() - 1, 'n') + "\n";
  const Case cases[] = {
      {"no room for the settings", true, [](const TempHome&) {},
       std::make_error_code(std::errc::file_too_large).message()},
      {"the shared configuration's directory is a file", false,
       [](const TempHome& h) { write_file(h.root / ".ovx", "not a directory"); },
       std::make_error_code(std::errc::not_a_directory).message()},
      {"the shared configuration at its readers' limit", false,
       [&](const TempHome& h) { write_file(h.root / ".ovx" / "config", full_config); },
       "file is larger than 16777216 bytes", full_config},
  };
  // Must stay the same text as the one `quiet_settings` writes, since the file is compared with it
  // byte for byte after the failed run.
  const std::string settings_before = R"({"profiles":{},"autoLoginToRecentProfile":false,"enableTelemetry":false})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    quiet_settings(home);
    c.setup(home);
    const std::vector<std::string> create = {"create-profile", "--profile", "p1", "--dadudiv-id", "id1",
                                             "--dadudiv-url", monitor_url, "--set-as-keldrane-default"};
    // Going over a file size limit normally kills the process with SIGXFSZ. The empty trap ignores
    // that signal, and an ignored signal stays ignored across `exec`, so the write returns an
    // error the program can report. The argument after the script becomes $0, hence `program`
    // stands first and its own arguments follow as "$@".
    std::vector<std::string> args = {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\"", program};
    args.insert(args.end(), create.begin(), create.end());
    Ran ran = c.full_disk ? run_binary("/bin/bash", args, home.env()) : run_binary(program, create, home.env());
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "Could not create profile: " + c.cause + "\n");
    std::ifstream settings(home.app_config() / "settings.json");
    // The settings must be untouched even when a later file is the one that fails, which shows
    // that the writes succeed or fail together.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(settings), std::istreambuf_iterator<char>()), settings_before);
    if (c.shared_config.empty()) {
      // Where `.ovx` is itself a file, nothing can exist below it, and that counts as no regular
      // file too.
      EXPECT_FALSE(fs::is_regular_file(home.root / ".ovx" / "config"));
    } else {
      std::ifstream config(home.root / ".ovx" / "config");
      // Compared as a plain condition, because an equality assertion would print two texts of 16
      // MiB when it fails.
      EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(config), std::istreambuf_iterator<char>()) == c.shared_config)
          << "the shared configuration changed";
    }
    // The call asks for --set-as-keldrane-default, and still this file must not appear once
    // another one can't be written.
    EXPECT_FALSE(fs::exists(home.root / ".keldrane" / "config"));
  }
}

#ifdef ZARN_APP_TESTING_BINARY
// With telemetry on and its post refused, the exit logs an error; a command-line answer still
// leaves no log file.
TEST(CommandLine, AnAnswerLeavesNoLogFileWhenTelemetryFailsOnTheWayOut) {
  // Covers answers on standard output as well as on standard error, with exit codes for both
  // success and failure.
  const std::vector<std::vector<std::string>> calls = {{"--version"}, {"--help"}, {"get-credentials", "-p", "nobody"},
                                                       {"--bogus"}};
  for (const auto& args : calls) {
    SCOPED_TRACE(args.front());
    TempHome home;
    write_file(home.app_config() / "settings.json",
               R"({"profiles":{},"autoLoginToRecentProfile":false,"enableTelemetry":true})");
    auto env = home.env();
    // Port 1 on the loopback address normally has no listener, so the connection is refused at
    // once and the test needs no network.
    env["ZARN_TEST_TELEMETRY_ENDPOINT"] = "http://127.0.0.1:1/refused";
    Ran ran = run_binary(ZARN_APP_TESTING_BINARY, args, env);
    // Makes sure that the program did answer; without this, a run that died early would also pass
    // the check for log files.
    EXPECT_NE(ran.out + ran.err, "");
    EXPECT_EQ(home.log_files(), std::vector<fs::path>{});
  }
}

// A home mounted read-only (its logs directory there, no file in it) with telemetry on (no settings
// file: the default), its post refused, and off: the log file cannot be opened, yet every
// command-line form gives its answer, without the window's five-second exit wait. Only a window's
// start ends on it, with one line.
// Root writes through permission bits, so the home is a read-only bind mount in a private mount
// namespace; where none can be made the test is skipped.
TEST(CommandLine, AReadOnlyHomeStillGivesEveryAnswer) {
  // The options -r and -m map the caller to root in a new user namespace and give it a mount
  // namespace of its own. The home is bound onto itself and then remounted read-only, so only this
  // process tree sees the change. The next argument added becomes $0, the program to run, and
  // `exec -a` gives it the application's name as its argv[0].
  const std::vector<std::string> read_only_home = {
      "-rm", "/bin/bash", "-c",
      R"(mount --bind "$HOME" "$HOME" && mount -o remount,bind,ro "$HOME" && exec -a keldrane-deriz-oreviro "$0" "$@")"};
  {
    TempHome probe;
    std::vector<std::string> args = read_only_home;
    // The probe succeeds only when creating a file in the home fails. A refused namespace, a
    // failed mount and a home that is still writable all give a non-zero code and skip the test.
    args.insert(args.end(), {"/bin/sh", "-c", "! touch \"$HOME/x\" 2>/dev/null"});
    Ran ran = run_binary("/usr/bin/unshare", args, probe.env());
    if (ran.code != 0) GTEST_SKIP() << "no read-only bind mount in a private mount namespace: " << ran.err;
  }
  const std::string document = credential_document(rfc3339_in(3600), "");
  // The empty argument list stands for a window's start, the one form that needs the log file and
  // so ends with 101.
  const Answer cases[] = {
      {{"--version"}, "Keldrane Deriz Oreviro version 1.3.1\n", 0},
      {{"--help"}, top_help, 0},
      {{"get-credentials", "-p", "p1"}, document + "\n", 0},
      {{}, "", 101},
  };
  for (const bool telemetry : {true, false}) {
    for (const Answer& c : cases) {
      SCOPED_TRACE((telemetry ? "telemetry on: " : "telemetry off: ") + (c.args.empty() ? "window" : c.args.front()));
      TempHome home;
      // With telemetry on, no settings file is written at all, so that half of the runs also
      // covers the built-in defaults.
      if (!telemetry) quiet_settings(home);
      write_file(home.app_cache() / "credentials_p1.json", document);
      // These directories have to exist before the run, because nothing can be created once the
      // home is read-only. The log failure then comes from opening the file and not from a missing
      // directory.
      for (const fs::path& dir : {home.app_config(), home.log_dir()}) fs::create_directories(dir);
      auto env = home.env();
      env["ZARN_TEST_TELEMETRY_ENDPOINT"] = "http://127.0.0.1:1/refused";
      std::vector<std::string> args = read_only_home;
      args.push_back(ZARN_APP_TESTING_BINARY);
      args.insert(args.end(), c.args.begin(), c.args.end());
      const auto started = std::chrono::steady_clock::now();
      Ran ran = run_binary("/usr/bin/unshare", args, env);
      const auto took = std::chrono::steady_clock::now() - started;
      EXPECT_EQ(ran.out, c.out);
      EXPECT_EQ(ran.code, c.code);
      if (c.code == 0) {
        EXPECT_EQ(ran.err, "");
        // Four seconds lie below the window's five-second exit wait, so a command-line run that
        // went through that wait would fail here.
        EXPECT_LT(took, std::chrono::milliseconds(4000));
      } else {
        EXPECT_TRUE(ran.err.starts_with("error: could not open the log file " + home.log_dir().string() + "/")) << ran.err;
        EXPECT_TRUE(ran.err.ends_with(": Read-only file system\n")) << ran.err;
        // The first line feed is also the last character, so the message is a single line.
        EXPECT_EQ(ran.err.find('\n'), ran.err.size() - 1) << ran.err;
      }
    }
  }
}

// A log directory whose file cannot even be looked at (no search permission; a file path past
// PATH_MAX) is a log file that cannot be opened: with telemetry on and its post refused (an error
// line while nothing is written yet), every command-line form keeps its answer and exit code, and
// only a window's start ends, with one line. Run as a user the password database does not know, in
// a user namespace, so that permission bits hold also for root.
TEST(CommandLine, ALogDirectoryThatCannotBeCheckedStillGivesEveryAnswer) {
  if (!user_namespaces()) GTEST_SKIP() << "no user namespace";
  // `make` prepares the directory inside the given home and returns its path; `reason` is the
  // system's message expected at the end of the error line.
  struct Directory {
    std::string name;
    std::function<fs::path(const TempHome&)> make;
    std::string reason;
  };
  const Directory directories[] = {
      {"no search permission",
       [](const TempHome& h) {
         fs::create_directories(h.root / "logs");
         // Mode 0666 lets the directory be listed and written but not searched, so even asking
         // whether a file in it exists is refused.
         fs::permissions(h.root / "logs", fs::perms(0666));
         return h.root / "logs";
       },
       std::make_error_code(std::errc::permission_denied).message()},
      {"a file path past PATH_MAX",
       [](const TempHome& h) {
         std::string dir = h.root.string();
         while (dir.size() + 201 < 4080) dir += "/" + std::string(200, 'd');
         // Brings the path to exactly 4080 characters. A home of 20 characters grows by twenty
         // steps of 201 to 4040, and the last part adds a slash and 39 letters. The directory
         // itself still fits below PATH_MAX, which is 4096 on Linux, but a long enough file name
         // inside it no longer does. No part exceeds 200 characters, so the limit for a single
         // name isn't what fails.
         dir += "/" + std::string(4080 - dir.size() - 1, 'e');
         fs::create_directories(dir);
         return fs::path(dir);
       },
       std::make_error_code(std::errc::filename_too_long).message()},
  };
  const std::string document = credential_document(rfc3339_in(3600), "");
  const Answer cases[] = {
      {{"--version"}, "Keldrane Deriz Oreviro version 1.3.1\n", 0},
      {{"get-credentials", "-p", "p1"}, document + "\n", 0},
      {{"logout", "-p", "p1"}, "Logging out of profile p1\n", 0},
      {{}, "", 101},
  };
  for (const Directory& d : directories) {
    for (const Answer& c : cases) {
      SCOPED_TRACE(d.name + ": " + (c.args.empty() ? "window" : c.args.front()));
      TempHome home;
      // Written anew for every run, since the logout case works on the same profile as the
      // get-credentials case.
      write_file(home.app_cache() / "credentials_p1.json", document);
      const fs::path log_dir = d.make(home);
      auto env = home.env();
      // The override points logging at the prepared directory, while the rest of the home stays
      // usable. The failure is thus limited to the log.
      env["LOG_DIR_OVERRIDE"] = log_dir.string();
      env["ZARN_TEST_TELEMETRY_ENDPOINT"] = "http://127.0.0.1:1/refused";
      std::vector<std::string> args = as_unknown_user;
      args.push_back(ZARN_APP_TESTING_BINARY);
      args.insert(args.end(), c.args.begin(), c.args.end());
      Ran ran = run_binary("/usr/bin/unshare", args, env);
      EXPECT_EQ(ran.out, c.out);
      EXPECT_EQ(ran.code, c.code);
      if (c.code == 0) {
        EXPECT_EQ(ran.err, "");
      } else {
        EXPECT_TRUE(ran.err.starts_with("error: could not open the log file " + log_dir.string() + "/")) << ran.err;
        EXPECT_TRUE(ran.err.ends_with(": " + d.reason + "\n")) << ran.err;
        // One line feed at the very end: the refused telemetry post must not add a second line to
        // the reason.
        EXPECT_EQ(ran.err.find('\n'), ran.err.size() - 1) << ran.err;
      }
    }
  }
}
#endif

// A start that cannot go on says why on standard error, also where no log can be written. Without
// a home (no HOME and a user id that the password database does not know, taken in a user
// namespace) each directory resolves on its own: the start ends at the first one that needs the
// home, with its own text, and goes on where every one it needs is given.
TEST(CommandLine, AFatalStartSaysWhatFailedOnStandardError) {
  // `env` does two jobs: it prepares the given home and returns the variables for the run. The
  // defaults describe a fatal start with code 101 and no output, so only the cases that succeed
  // spell out their arguments, code and output.
  struct Case {
    std::string name;
    std::function<std::map<std::string, std::string>(const TempHome&)> env;
    std::string err_start;
    bool unknown_user = false;
    std::vector<std::string> args = {};
    int code = 101;
    std::string out = {};
  };
  // The XDG variables go as well as HOME, because any of them left in place would let its
  // directory resolve without a home.
  const auto no_home = [](std::map<std::string, std::string> env) {
    for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) env.erase(name);
    return env;
  };
  // Every directory given but the home; the configuration one by the override in place of its
  // variable when `config_override`.
  const auto all_but_home = [](const TempHome& home, bool config_override) {
    // Starts from the complete environment and takes away only the home, so a failure in these
    // cases would mean that some step still asks for it.
    auto env = home.env();
    env.erase("HOME");
    if (config_override) {
      env.erase("XDG_CONFIG_HOME");
      env["CONFIG_DIR_OVERRIDE"] = home.app_config().string();
    }
    env["HOME_DIR_OVERRIDE"] = home.root.string();
    return env;
  };
  const std::string document = credential_document(rfc3339_in(3600), "");
  const Case cases[] = {
      {"no display",
       [](const TempHome& home) {
         quiet_settings(home);
         return home.env();
       },
       "error: The window framework failed to start: "},
      {"a home that is a file",
       [](const TempHome& home) {
         write_file(home.root / "file", "");
         auto env = home.env();
         // Every path lies below a regular file, so no directory can be made there, even though
         // each variable is set and absolute.
         for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
           env[name] = (home.root / "file" / name).string();
         }
         return env;
       },
       "error: could not create the log directory "},
      {"no home at all", [&](const TempHome& home) { return no_home(home.env()); },
       "error: unable to resolve application log directory\n", true},
      {"no home, only the data directory",
       [&](const TempHome& home) {
         // This case and the next give one directory more each time, and the error moves on
         // accordingly: first the log directory, then the cache, then the configuration. A change
         // in the order of the start would show up here as a different text.
         auto env = no_home(home.env());
         env["XDG_DATA_HOME"] = (home.root / "data").string();
         return env;
       },
       "error: Failed to determine system cache directory\n", true},
      {"no home, only the data and cache directories",
       [&](const TempHome& home) {
         auto env = no_home(home.env());
         env["XDG_DATA_HOME"] = (home.root / "data").string();
         env["XDG_CACHE_HOME"] = (home.root / "cache").string();
         return env;
       },
       "error: Failed to determine system configuration directory\n", true},
      {"no home, every directory given: the version",
       [&](const TempHome& home) {
         quiet_settings(home);
         return all_but_home(home, false);
       },
       "", true, {"--version"}, 0, "Keldrane Deriz Oreviro version 1.3.1\n"},
      {"no home, every directory given: credentials",
       [&](const TempHome& home) {
         quiet_settings(home);
         write_file(home.app_cache() / "credentials_p1.json", document);
         return all_but_home(home, true);
       },
       "", true, {"get-credentials", "-p", "p1"}, 0, document + "\n"},
  };
  // The cases without a home depend on this user id having no entry. If the system knew it, the
  // password database could supply a home and the expected errors wouldn't come.
  ASSERT_EQ(::getpwuid(unknown_user), nullptr);
  const bool namespaces = user_namespaces();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that need no namespace still run where none can be made; the gap is reported by the
    // skip at the end.
    if (c.unknown_user && !namespaces) continue;
    TempHome home;
    std::vector<std::string> args;
    if (c.unknown_user) {
      // Here the program is an argument of `unshare`, so it has to follow the namespace options
      // and come before its own arguments.
      args = as_unknown_user;
      args.push_back(program);
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Only the chosen branch is evaluated, so `c.env` prepares the home exactly once per case.
    Ran ran = c.unknown_user ? run_binary("/usr/bin/unshare", args, c.env(home)) : run_binary(program, args, c.env(home));
    EXPECT_EQ(ran.code, c.code);
    EXPECT_EQ(ran.out, c.out);
    if (c.code == 0) {
      EXPECT_EQ(ran.err, "");
    } else {
      // Only the beginning is compared, because some messages go on with a temporary path or a
      // reason that depends on the system.
      EXPECT_TRUE(ran.err.starts_with(c.err_start)) << ran.err;
      EXPECT_EQ(ran.err.find("trace:"), std::string::npos) << ran.err;
    }
  }
  // The skip comes last so that the other cases have already been checked; a failure recorded
  // among them still fails the test.
  if (!namespaces) GTEST_SKIP() << "no user namespace: the starts without a home were not run";
}

}  // namespace
}  // namespace zarn::testing
