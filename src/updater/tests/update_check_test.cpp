// The check after a sign-in and the install task, end to end on the headless host: the signed
// request to the loopback version endpoint, the dialogs as the recording desktop shows them, the
// download, the minisign check and the replacement of a temporary "AppImage". Every failure ends
// in the update-failed dialog with the old file byte for byte.
#include "src/updater/update_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/base/encoding.hpp"
#include "platform/base/log.hpp"
#include "platform/host/headless.hpp"
#include "platform/runtime/runtime.hpp"
#include "src/localization/localization.hpp"
#include "src/telemetry/telemetry_events.hpp"
#include "src/updater/manifest_request.hpp"
#include "src/updater/pending_update.hpp"
#include "src/updater/tests/test_data.hpp"
#include "src/updater/tests/test_tls.hpp"
#include "testing/update_server.hpp"

namespace zarn::updater {
namespace {

namespace fs = std::filesystem;
using ovx::testing::UpdateServer;
using ovx::testing::UpdateServerAnswer;
using test::base64_of;
using test::read_bytes;
using test::slurp;
using test::read_text;

// The base "/api/" followed by product name, platform, architecture and running version. It has to
// agree with the product name and version configured in `SetUp`, or the check asks for a path that
// has no route.
constexpr const char* kVersionPath = "/api/applications/keldrane-deriz-oreviro/version/linux/x86_64/1.3.1";

// Runs a real check on a second thread while the test body plays the main thread: it pumps the
// host's queue, reads the recorded dialogs and answers them. Server, host, telemetry and temporary
// directory are rebuilt by each `SetUp`; the runtime and the environment object live as long as
// the fixture.
class UpdateFlow : public ::testing::Test {
 protected:
  // Table tests also call this by hand between cases, so it must leave nothing over from an
  // earlier run, the two flags included.
  void SetUp() override {
    ovx::testing::UpdateServerOptions o;
    o.chain_dir = ovx::tls::testing::chain_dir();
    // The same key pair is written to the credentials file below, and the region is the one the
    // tests pass to the check. The server needs them to agree before it can report a request's
    // signature as valid.
    o.access_key_id = "AKIDFLOW";
    o.secret_access_key = "flow-secret";
    o.region = "eu-west-1";
    auto server = UpdateServer::start(o);
    ASSERT_TRUE(server) << server.error();
    m_server = std::move(*server);

    // Process id and test name keep parallel runs apart; the removal that follows clears a
    // directory left by a run that had the same id.
    m_dir = fs::temp_directory_path() /
            ("zarn-update-flow-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "cache" / "test.updater");
    setenv("XDG_CACHE_HOME", (m_dir / "cache").c_str(), 1);
    // The directory is the host's identifier and the file name ends in the profile the checks are
    // started with, "studio". Changing one of these without the other hides the credentials from
    // the check.
    m_credentials = m_dir / "cache" / "test.updater" / "credentials_studio.json";
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // check can read it. The expiry lies far ahead to keep the credentials current during the run.
    std::ofstream(m_credentials) << R"({"Version":1,"AccessKeyId":"AKIDFLOW","SecretAccessKey":"flow-secret",)"
                                    R"("SessionToken":"flow-token","Expiration":"2099-01-01T00:00:00Z"})";
    fs::create_directories(m_dir / "bin");
    m_appimage = m_dir / "bin" / "Keldrane.AppImage";
    std::ofstream(m_appimage, std::ios::binary) << m_old;
    // Set in the fixture's own environment object, which reaches the check through its options,
    // and not in the process environment.
    m_env.set("APPIMAGE", m_appimage.string());

    ovx::host::AppConfig config;
    config.identifier = "test.updater";
    config.product_name = "keldrane-deriz-oreviro";
    config.package.version = "1.3.1";
    m_host = ovx::host::HeadlessHost::create(std::move(config));
    ovx::host::WindowOptions main;
    main.label = "main";
    ASSERT_TRUE(m_host->create_window(main));

    // A flag left true by an earlier case would let the next wait return before its check had
    // finished.
    m_check_done = false;
    m_restarted = false;
    m_telemetry = std::make_shared<telemetry::RecordingTelemetry>();
    // Telemetry is installed process-wide, so `TearDown` has to take it out again before another
    // test runs.
    telemetry::install_telemetry(m_telemetry);
    // The dialog assertions compare English text.
    localization::set_current_locale("en");
  }
  void TearDown() override {
    // Comes first because the check thread uses the host, the server and the files that are about
    // to go. A test may have joined already, hence the `joinable` test; a thread still joinable
    // when assigned or destroyed would end the process.
    if (m_check.joinable()) m_check.join();
    telemetry::install_telemetry(nullptr);
    fs::remove_all(m_dir);
  }

  // Uses the port of the server running now, so the result must not be kept across a `SetUp`, and
  // the server must exist.
  std::string origin() const { return "https://localhost:" + std::to_string(m_server->port()); }
  // The package address is fixed and the version is free text beside it: the signature covers the
  // package, so a test can offer 1.5.0 with the very same file. The signature travels as base64 of
  // the whole signature file.
  std::string manifest(const std::string& version, const std::string& signature_file) const {
    return R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":")" + origin() +
           R"(/pkg/new.AppImage","signature":")" + base64_of(signature_file) + R"("}}})";
  }

  // The options point back into the fixture: the environment by address, the runtime and the
  // restart flag through `this`. They stay valid because the check thread is joined before the
  // fixture goes. The restart is recorded instead of carried out.
  UpdateFlowOptions options() {
    UpdateFlowOptions o;
    o.environment = &m_env;
    o.runtime = [this]() -> ovx::runtime::Executor& { return m_runtime; };
    o.restart = [this](ovx::host::AppHandle) { m_restarted = true; };
    o.public_key = base64_of("test.pub");
    return o;
  }

  // The options are settled on the calling thread, in the lambda's capture, before the new thread
  // starts. `m_check` must not be joinable here, since assigning over a running thread terminates
  // the process; a test that starts a second check joins the first one before.
  void start_check(std::optional<UpdateFlowOptions> given = std::nullopt) {
    m_check = std::thread([this, o = given ? std::move(*given) : options()]() mutable {
      authenticated_check_for_updates(m_host, "studio", origin() + "/api/", "eu-west-1", std::move(o));
      // Set after the call has returned, so a waiter that sees it knows the check has finished its
      // work.
      m_check_done = true;
    });
  }

  // Pumps the main queue until the recording desktop has shown `n` dialogs.
  std::vector<ovx::host::MessageDialogRequest> wait_for_dialogs(size_t n) {
    // The count is a running total for this host, answered dialogs included: a second dialog is
    // awaited with 2, not 1. On a timeout the list is returned as it stands, which is why callers
    // assert its size.
    m_host->pump_until([&] { return m_host->recording_desktop().message_dialogs().size() >= n; },
                       std::chrono::seconds(8));
    return m_host->recording_desktop().message_dialogs();
  }
  void wait_for_check() {
    // Pumps while it waits. A bare join would leave the main queue standing still while the check
    // may still need it.
    m_host->pump_until([&] { return m_check_done.load(); }, std::chrono::seconds(8));
  }
  std::vector<std::string> telemetry_messages() const {
    std::vector<std::string> out;
    for (const auto& e : m_telemetry->events()) out.push_back(e.message);
    return out;
  }

  // Declared first and therefore destroyed last, after the host and the server.
  ovx::runtime::Runtime m_runtime{ovx::runtime::RuntimeOptions{.workers = 2}};
  std::unique_ptr<UpdateServer> m_server;
  fs::path m_dir, m_credentials, m_appimage;
  // The literal is split because a hex escape takes in as many hex digits as follow: written
  // together, the E of "ELF" would become part of the escape.
  const std::string m_old = "\x7f" "ELF old version 1.3.1";
  ovx::base::FixedEnvironment m_env;
  std::shared_ptr<ovx::host::HeadlessHost> m_host;
  std::shared_ptr<telemetry::RecordingTelemetry> m_telemetry;
  std::thread m_check;
  // Both flags are written outside the test body's control and polled by it, so they are atomic.
  std::atomic<bool> m_check_done{false};
  std::atomic<bool> m_restarted{false};
};

TEST_F(UpdateFlow, AcceptedUpdateInstallsAndOffersTheRestart) {
  // One answer is enough for two requests: the check and the re-check after the user agrees both
  // receive this manifest.
  m_server->route(kVersionPath, {{200, manifest("1.4.0", "new.AppImage.sig")}});
  m_server->route("/pkg/new.AppImage", {{200, read_text("new.AppImage")}});
  start_check();
  auto dialogs = wait_for_dialogs(1);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "A new version of Keldrane Zadud monitor is available!");
  EXPECT_EQ(dialogs[0].text,
            "Keldrane Zadud monitor 1.4.0 is now available. You have Keldrane Zadud monitor 1.3.1 installed.\n\n"
            "Would you like to install the latest version now?");
  EXPECT_EQ(dialogs[0].ok_label, "Yes");
  EXPECT_EQ(dialogs[0].cancel_label, "Remind me later");
  EXPECT_EQ(dialogs[0].kind, ovx::host::MessageKind::info);
  ASSERT_TRUE(m_host->recording_desktop().answer_message_dialog(true));

  dialogs = wait_for_dialogs(2);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].title, "Ready to restart");
  EXPECT_EQ(dialogs[1].text, "The installation was successful. Do you want to restart the application now?");
  EXPECT_EQ(dialogs[1].ok_label, "Restart now");
  // The new file is in place before the restart question is answered, so the answer decides about
  // the restart and not about the installation.
  EXPECT_EQ(slurp(m_appimage), read_text("new.AppImage"));
  ASSERT_TRUE(m_host->recording_desktop().answer_message_dialog(true));
  m_host->pump_until([&] { return m_restarted.load(); }, std::chrono::seconds(8));
  EXPECT_TRUE(m_restarted);

  // The check and the re-check, each signed afresh for the profile's credentials; the download
  // from the same origin carries the re-check's headers.
  auto requests = m_server->requests();
  ASSERT_EQ(requests.size(), 3u);
  // The loop stops before the download, which reuses the re-check's authorization header and has
  // no signature made for its own path.
  for (size_t i : {0, 1}) EXPECT_TRUE(requests[i].signature_valid) << requests[i].signature_problem;
  EXPECT_EQ(requests[2].target, "/pkg/new.AppImage");
  EXPECT_EQ(requests[2].header("authorization"), requests[1].header("authorization"));
  // The session token comes from the credentials file written in `SetUp`.
  EXPECT_EQ(requests[2].header("x-vqz-security-token"), "flow-token");
  EXPECT_TRUE(telemetry_messages().empty());
}

TEST_F(UpdateFlow, FailuresEndInTheFailedDialogWithTheOldFile) {
  // Ten digits replace ten digits, so the signature file keeps its form and still parses. What no
  // longer holds is the global signature over the trusted comment.
  std::string sig = read_text("new.AppImage.sig");
  sig.replace(sig.find("1765000000"), 10, "1765000009");
  UpdateServerAnswer cut(200, read_text("new.AppImage"));
  // The download breaks off after 10 bytes, which has to be reported as a failure in the body and
  // not as a bad signature.
  cut.cut_after = 10;
  // The offers name the server of their own run, so they are made after its start.
  enum class Offer { good, tampered, good_then_none };
  struct Case {
    const char* name;
    Offer offer;
    UpdateServerAnswer package;
    bool remove_credentials = false;
    std::string want_telemetry;
  };
  // Called once per case, after that case's server is up. For `good_then_none` the answers are
  // served in turn: the first makes the prompt appear, the second meets the re-check after the
  // user has accepted. For `tampered` the base64 signature inside the finished manifest is swapped
  // for the altered one.
  auto offers = [&](Offer o) -> std::vector<UpdateServerAnswer> {
    std::string good = manifest("1.4.0", "new.AppImage.sig");
    if (o == Offer::good) return {{200, good}};
    if (o == Offer::good_then_none) return {{200, good}, {204, ""}};
    good.replace(good.find(base64_of("new.AppImage.sig")), base64_of("new.AppImage.sig").size(),
                 ovx::base::base64_encode(ovx::base::as_bytes(sig)));
    return {{200, good}};
  };
  // Shared by the cases that fail while downloading or installing. The last two fail before the
  // download begins and have messages of their own.
  const std::string prefix = "authenticated_check_for_updates. Error downloading or installing updates for KCM version 1.4.0. ";
  const Case cases[] = {
      {"bad_signature", Offer::good, {200, read_text("new.AppImage") + "x"}, false, prefix + "ErrorKind: Minisign"},
      {"trusted_comment_mismatch", Offer::tampered, {200, read_text("new.AppImage")}, false,
       prefix + "ErrorKind: Minisign"},
      {"not_found", Offer::good, {404, "gone"}, false, prefix + "ErrorKind: Network: status 404"},
      {"cut_download", Offer::good, cut, false, prefix + "ErrorKind: Network: body"},
      {"no_longer_offered", Offer::good_then_none, {200, read_text("new.AppImage")}, false,
       "authenticated_check_for_updates.Update no longer offered after the user accepted it"},
      {"credentials_removed", Offer::good, {200, read_text("new.AppImage")}, true,
       "authenticated_check_for_updates. Error obtaining credentials to check for available updates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh fixture: the first pass discards the one GoogleTest prepared, and
    // GoogleTest tears down the one made for the last case.
    TearDown();
    SetUp();
    m_server->route(kVersionPath, offers(c.offer));
    m_server->route("/pkg/new.AppImage", {c.package});
    start_check();
    ASSERT_EQ(wait_for_dialogs(1).size(), 1u);
    // Has to happen between the prompt and the answer: the first check needs the credentials to
    // get as far as the prompt, and the re-check then looks for them again and finds none.
    if (c.remove_credentials) fs::remove(m_credentials);
    ASSERT_TRUE(m_host->recording_desktop().answer_message_dialog(true));
    auto dialogs = wait_for_dialogs(2);
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].title, "Update failed");
    EXPECT_EQ(dialogs[1].text,
              "Keldrane Zadud monitor couldn't install version 1.4.0. The update will be offered again the next time "
              "you sign in.");
    EXPECT_EQ(dialogs[1].kind, ovx::host::MessageKind::error);
    ASSERT_TRUE(m_host->recording_desktop().answer_message_dialog(true));
    EXPECT_EQ(slurp(m_appimage), m_old);
    // The AppImage is the single entry left, so a failed attempt leaves no partly written package
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "bin"), fs::directory_iterator()), 1);
    auto messages = telemetry_messages();
    ASSERT_EQ(messages.size(), 1u);
    // Compares the beginning, because details such as a byte count can follow the error kind.
    EXPECT_TRUE(messages[0].starts_with(c.want_telemetry)) << messages[0];
    EXPECT_FALSE(m_restarted);
    // Lets the check run to its end while the queue is still pumped; the `TearDown` of the next
    // pass merely joins.
    wait_for_check();
  }
}

TEST_F(UpdateFlow, CheckOutcomesWithoutThePrompt) {
  struct Case {
    const char* name;
    UpdateServerAnswer answer;
    std::vector<std::string> want_telemetry;
  };
  // No update and an equal version end silently. A bad status and an unreadable body are both
  // reported as a response that could not be parsed, with the reason at the end, and the user sees
  // no dialog in either case.
  const Case cases[] = {
      {"no_content", {204, ""}, {}},
      {"same_version", {200, R"({"version":"1.3.1"})"}, {}},
      {"server_error", {500, "oops"},
       {"authenticated_check_for_updates.Update check response could not be parsed: Unexpected status code: 500"}},
      {"garbage", {200, "<html>"},
       {"authenticated_check_for_updates.Update check response could not be parsed: Response body is not valid JSON"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    m_server->route(kVersionPath, {c.answer});
    start_check();
    wait_for_check();
    EXPECT_TRUE(m_host->recording_desktop().message_dialogs().empty());
    EXPECT_EQ(telemetry_messages(), c.want_telemetry);
  }
}

// The check runs on a thread of its own named "update-check", which its log lines carry; the
// thread ends with the check.
TEST_F(UpdateFlow, TheCheckRunsOnAThreadNamedUpdateCheck) {
  auto log = std::make_shared<ovx::base::log::CaptureSink>(ovx::base::log::Level::info);
  ovx::base::log::ScopedSink logging(log);
  m_server->route(kVersionPath, {{204, ""}});
  // The thread isn't handed to the fixture, so `TearDown` can't join it. The test has to see it
  // end by other means before the fixture's objects go away.
  ASSERT_TRUE(spawn_update_check(m_host, "studio", origin() + "/api/", "eu-west-1", options()));
  auto named_threads = [] {
    size_t n = 0;
    // Linux gives each thread a directory here whose `comm` file holds its name and a newline. A
    // thread that ends during the walk reads as empty text and isn't counted.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) n += slurp(task.path() / "comm") == "update-check\n";
    return n;
  };
  auto finished = [&] {
    for (const auto& r : log->records()) {
      if (r.message == "Version 1.3.1 is up to date") return true;
    }
    return false;
  };
  // Waits for the closing log line first. Looking for zero threads straight away could succeed
  // before the new thread had taken its name.
  ASSERT_TRUE(m_host->pump_until(finished, std::chrono::seconds(8)));
  ASSERT_TRUE(m_host->pump_until([&] { return named_threads() == 0; }, std::chrono::seconds(8)));
  size_t checked = 0;
  for (const auto& r : log->records()) {
    // Log lines of other components may come from other threads, so they are left out of the
    // comparison.
    if (r.target != target) continue;
    EXPECT_EQ(r.thread, "update-check") << r.message;
    ++checked;
  }
  EXPECT_GE(checked, 2u);  // "Checking '...' for updates" and the answer
}

TEST_F(UpdateFlow, AnUnreachableEndpointIsANetworkWarning) {
  // Copied while the server exists, since `origin` reads the port from it. That is also why the
  // thread is built here: `start_check` would call `origin` after the server is gone.
  const std::string base = origin() + "/api/";
  m_server.reset();
  m_check = std::thread([this, base, o = options()]() mutable {
    authenticated_check_for_updates(m_host, "studio", base, "eu-west-1", std::move(o));
    m_check_done = true;
  });
  wait_for_check();
  auto events = m_telemetry->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "log");
  // A connection failure is recorded under a name of its own, so it can be told apart from the
  // other update errors.
  EXPECT_EQ(events[0].name, "updater_network");
  EXPECT_TRUE(events[0].message.starts_with("authenticated_check_for_updates.Error checking for updates. Error: "));
  // The endpoint's address must not end up in telemetry, even though the error arises from
  // reaching it.
  EXPECT_EQ(events[0].message.find(base), std::string::npos) << events[0].message;
  EXPECT_TRUE(m_host->recording_desktop().message_dialogs().empty());
}

TEST_F(UpdateFlow, DeclinedOrNotAnAppImage) {
  m_server->route(kVersionPath, {{200, manifest("1.4.0", "new.AppImage.sig")}});
  start_check();
  ASSERT_EQ(wait_for_dialogs(1).size(), 1u);
  ASSERT_TRUE(m_host->recording_desktop().answer_message_dialog(false));
  wait_for_check();
  // One request means the refusal led to neither a re-check nor a download.
  EXPECT_EQ(m_server->requests().size(), 1u);
  EXPECT_EQ(slurp(m_appimage), m_old);

  // Without APPIMAGE nothing is asked at all.
  m_check.join();
  m_check_done = false;
  m_env.unset("APPIMAGE");
  start_check();
  wait_for_check();
  // The server's list keeps growing over the test, so a count still at 1 shows that the second
  // check sent nothing.
  EXPECT_EQ(m_server->requests().size(), 1u);
}

// APPIMAGE as a check sees it when the image goes away between the start and the prompt.
class AppImageOnlyOnce final : public ovx::base::Environment {
 public:
  explicit AppImageOnlyOnce(std::string path) : m_path(std::move(path)) {}
  std::optional<std::string> get(std::string_view name) const override {
    // The counter moves when APPIMAGE is the name asked for; other names don't use up the one
    // answer. The first read returns the path and later ones find nothing.
    if (name != "APPIMAGE" || m_reads++ > 0) return std::nullopt;
    return m_path;
  }
  void set(std::string_view, std::string_view) override {}
  void unset(std::string_view) override {}
  std::vector<std::pair<std::string, std::string>> all() const override { return {}; }

 private:
  std::string m_path;
  // `mutable` because the interface declares `get` const.
  mutable int m_reads = 0;
};

TEST_F(UpdateFlow, NotRunningFromAnAppImageAtThePromptShowsTheManualInstallNote) {
  m_server->route(kVersionPath, {{200, manifest("1.4.0", "new.AppImage.sig")}});
  AppImageOnlyOnce env(m_appimage.string());
  // The thread holds a reference to the local `env`, so the join further down must come before the
  // end of the test body.
  m_check = std::thread([this, &env] {
    UpdateFlowOptions o = options();
    o.environment = &env;
    authenticated_check_for_updates(m_host, "studio", origin() + "/api/", "eu-west-1", std::move(o));
    m_check_done = true;
  });
  auto dialogs = wait_for_dialogs(1);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "A new version of Keldrane Zadud monitor is available!");
  EXPECT_TRUE(dialogs[0].text.starts_with("Keldrane Zadud monitor 1.4.0 is now available. You have Keldrane Zadud "
                                          "monitor 1.3.1 installed.\n\nKeldrane Zadud monitor can't install it"))
      << dialogs[0].text;
  // A single button: there is nothing to accept, and answering it leads to no re-check.
  EXPECT_EQ(dialogs[0].buttons, ovx::host::MessageButtons::ok);
  ASSERT_TRUE(m_host->recording_desktop().answer_message_dialog(true));
  wait_for_check();
  m_check.join();
  EXPECT_EQ(m_server->requests().size(), 1u);
  EXPECT_EQ(slurp(m_appimage), m_old);
}

// A build without an update key says so at start, and its check after a sign-in asks nothing:
// no package could be verified.
TEST_F(UpdateFlow, WithoutAKeyNothingIsChecked) {
  auto log = std::make_shared<ovx::base::log::CaptureSink>();
  ovx::base::log::ScopedSink scope(log);
  // An update is on offer, so the empty request list below is due to the absent key and not to a
  // server with nothing new.
  m_server->route(kVersionPath, {{200, manifest("1.4.0", "new.AppImage.sig")}});
  // The call with a key comes first because the log accumulates: once the warning has been
  // written, its absence could no longer be shown.
  warn_if_no_update_key(base64_of("test.pub"));
  EXPECT_FALSE(log->contains(ovx::base::log::Level::warning, "zarn::updater", std::string(no_update_key_warning)));
  warn_if_no_update_key("");
  EXPECT_TRUE(log->contains(ovx::base::log::Level::warning, "zarn::updater", std::string(no_update_key_warning)));
  UpdateFlowOptions keyless = options();
  keyless.public_key = "";
  start_check(std::move(keyless));
  wait_for_check();
  m_check.join();
  EXPECT_TRUE(m_check_done);
  EXPECT_TRUE(m_server->requests().empty());
  EXPECT_TRUE(m_host->recording_desktop().message_dialogs().empty());
  EXPECT_TRUE(log->contains(ovx::base::log::Level::info, "zarn::updater",
                            "Not checking for updates: this build has no update public key"));
}

// Adds the slot for an update that was downloaded earlier. The host manages the same object the
// test holds, so the test can fill the slot before a check and look into it afterwards.
class PendingUpdateFlow : public UpdateFlow {
 protected:
  void SetUp() override {
    // Must run first, as it creates the host that takes the slot.
    UpdateFlow::SetUp();
    m_pending = std::make_shared<PendingUpdate>();
    m_host->manage(m_pending);
  }
  // Builds the state a finished download leaves behind, without a server request. The signature
  // isn't verified here, so a wrong one can be stored and has to be caught at installation.
  DownloadedUpdate downloaded(const std::string& version, const std::string& signature_file) const {
    UpdaterOptions o;
    o.public_key = base64_of("test.pub");
    o.current_version = "1.3.1";
    o.appimage = m_appimage;
    const std::string bytes = read_text("new.AppImage");
    auto package = PackageFile::create(m_appimage.parent_path());
    EXPECT_TRUE(package && package->append(bytes));
    // Both byte counts are the full package size, the picture of a complete download; the failure
    // message later prints them as a pair. The package file is moved out and belongs to the
    // result.
    return {bytes.size(), bytes.size(), Updater(o),
            Update{version, origin() + "/pkg/new.AppImage", base64_of(signature_file)},
            std::move(*package), ovx::base::SystemTime::from_unix(1700000000), ovx::base::SystemTime::from_unix(1700000001)};
  }
  std::shared_ptr<PendingUpdate> m_pending;
};

TEST_F(PendingUpdateFlow, AnUpdateDownloadedBeforeIsOfferedForTheRestart) {
  m_server->route(kVersionPath, {{200, manifest("1.4.0", "new.AppImage.sig")}});
  m_pending->put(downloaded("1.4.0", "new.AppImage.sig"));
  start_check();
  auto dialogs = wait_for_dialogs(1);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "Ready to restart");
  EXPECT_EQ(dialogs[0].text, "Version 1.4.0 has been downloaded. Restart now to install it. Otherwise it will be "
                             "installed the next time you quit.");
  EXPECT_EQ(dialogs[0].ok_label, "Restart now");
  // Remind me later keeps it for the exit.
  ASSERT_TRUE(m_host->recording_desktop().answer_message_dialog(false));
  wait_for_check();
  m_check.join();
  EXPECT_EQ(slurp(m_appimage), m_old);
  // Proves the update was kept, and also removes it from the slot, so it has to be put back for
  // the second half.
  ASSERT_TRUE(m_pending->take_pending_update_for_version("1.4.0"));

  // Restart now installs it without a download and restarts.
  m_pending->put(downloaded("1.4.0", "new.AppImage.sig"));
  m_check_done = false;
  start_check();
  // Two dialogs in total: the one declined above and the one from this check.
  ASSERT_EQ(wait_for_dialogs(2).size(), 2u);
  ASSERT_TRUE(m_host->recording_desktop().answer_message_dialog(true));
  wait_for_check();
  EXPECT_EQ(slurp(m_appimage), read_text("new.AppImage"));
  EXPECT_TRUE(m_restarted);
  // The installation used up the stored update, so the exit has nothing left to install.
  EXPECT_FALSE(m_pending->take());
  EXPECT_EQ(m_server->requests().size(), 2u);  // the two manifests, no package
}

TEST_F(PendingUpdateFlow, AStoredUpdateThatFailsToInstallEndsInTheFailedDialog) {
  m_server->route(kVersionPath, {{200, manifest("1.4.0", "new.AppImage.sig")}});
  // The package is genuine but signed with another key, so it is refused when the user asks for
  // the restart, after the slot had already offered it.
  m_pending->put(downloaded("1.4.0", "new.AppImage.other.sig"));
  start_check();
  ASSERT_EQ(wait_for_dialogs(1).size(), 1u);
  ASSERT_TRUE(m_host->recording_desktop().answer_message_dialog(true));
  auto dialogs = wait_for_dialogs(2);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].title, "Update failed");
  ASSERT_TRUE(m_host->recording_desktop().answer_message_dialog(true));
  wait_for_check();
  EXPECT_EQ(slurp(m_appimage), m_old);
  EXPECT_FALSE(m_restarted);
  auto messages = telemetry_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("authenticated_check_for_updates. Error downloading or installing updates for "
                                      "KCM version 1.4.0. ErrorKind: "))
      << messages[0];
  // The message ends with received and total bytes, equal here because the stored download was
  // complete.
  EXPECT_TRUE(messages[0].ends_with("bytes: " + std::to_string(read_text("new.AppImage").size()) + "/" +
                                    std::to_string(read_text("new.AppImage").size())))
      << messages[0];
}

TEST_F(PendingUpdateFlow, AnUpdateOfAnotherVersionStaysAndTheOfferFollows) {
  m_server->route(kVersionPath, {{200, manifest("1.5.0", "new.AppImage.sig")}});
  m_pending->put(downloaded("1.4.0", "new.AppImage.sig"));
  start_check();
  auto dialogs = wait_for_dialogs(1);
  ASSERT_EQ(dialogs.size(), 1u);
  // "Yes" belongs to the ordinary offer; a stored update would have shown "Restart now".
  EXPECT_EQ(dialogs[0].ok_label, "Yes");
  ASSERT_TRUE(m_host->recording_desktop().answer_message_dialog(false));
  wait_for_check();
  // The slot is matched by version: an offer of 1.5.0 neither uses nor discards the stored 1.4.0.
  EXPECT_TRUE(m_pending->take_pending_update_for_version("1.4.0"));
}

TEST_F(PendingUpdateFlow, TheExitInstallsWhatTheSlotHolds) {
  struct Case {
    const char* signature;
    bool replaced;
  };
  // The order matters: the refused package goes first, while the old file is still there to
  // compare with. The second case replaces it for good.
  for (const Case& c : {Case{"new.AppImage.other.sig", false}, Case{"new.AppImage.sig", true}}) {
    SCOPED_TRACE(c.signature);
    m_pending->put(downloaded("1.4.0", c.signature));
    install_pending_update_on_exit(*m_pending, true);
    // The flag follows the argument, not the outcome: it is true after the refused package too.
    // The slot is likewise empty in both cases, so a failed update isn't tried again from it.
    EXPECT_TRUE(m_pending->restart_on_exit);
    EXPECT_FALSE(m_pending->take());
    EXPECT_EQ(slurp(m_appimage), c.replaced ? read_text("new.AppImage") : m_old);
  }
  // An empty slot changes nothing.
  install_pending_update_on_exit(*m_pending, false);
  // The flag from the loop is overwritten even though there was nothing to install.
  EXPECT_FALSE(m_pending->restart_on_exit);
  EXPECT_EQ(slurp(m_appimage), read_text("new.AppImage"));
}

TEST(UpdateSummaries, DescribeErrorKinds) {
  auto network = [](ovx::http::ErrorKind k) {
    UpdaterError e{UpdaterError::Kind::network, "", {}, ovx::http::make_error(k, "x"), 0, std::nullopt, false};
    return e;
  };
  // ENOENT is 2 on Linux, which is the number in the expected "(os 2)".
  UpdaterError io{UpdaterError::Kind::io, "replacing", std::error_code(ENOENT, std::system_category()), std::nullopt,
                  0, std::nullopt, false};
  UpdaterError status{UpdaterError::Kind::status, "", {}, std::nullopt, 404, std::nullopt, false};
  UpdaterError url_message{UpdaterError::Kind::manifest, "see https://x/y", {}, std::nullopt, 0, std::nullopt, false};
  UpdaterError plain_message{UpdaterError::Kind::manifest, "bad, really\tbad", {}, std::nullopt, 0, std::nullopt,
                             false};
  UpdaterError cut = network(ovx::http::ErrorKind::io);
  // Marks the failure as one that came while the body was being read; the summary then says "body"
  // whatever the underlying I/O error was.
  cut.in_body = true;
  EXPECT_EQ(describe_http_error_kind(io), "Io: io entity not found (os 2)");
  EXPECT_EQ(describe_http_error_kind(status), "Network: status 404");
  EXPECT_EQ(describe_http_error_kind(network(ovx::http::ErrorKind::timeout)), "Network: timeout");
  EXPECT_EQ(describe_http_error_kind(network(ovx::http::ErrorKind::connect)), "Network: connect");
  EXPECT_EQ(describe_http_error_kind(network(ovx::http::ErrorKind::protocol)), "Network: decode");
  EXPECT_EQ(describe_http_error_kind(cut), "Network: body");
  // A message that contains an address is dropped whole and the kind stands alone.
  EXPECT_EQ(describe_http_error_kind(url_message), "InvalidManifest");
  // Commas become semicolons and tabs become spaces, so "bad, really\tbad" turns into "bad; really
  // bad".
  EXPECT_EQ(describe_http_error_kind(plain_message), "InvalidManifest: bad; really bad");
  UpdaterError too_large{UpdaterError::Kind::too_large, "the update package is larger than 536870912 bytes", {},
                         std::nullopt, 0, std::nullopt, false};
  EXPECT_EQ(describe_http_error_kind(too_large), "PackageTooLarge: the update package is larger than 536870912 bytes");
  EXPECT_TRUE(is_network_error(network(ovx::http::ErrorKind::timeout)));
  // The server did answer, so a 404 doesn't count as a network error, although its summary begins
  // with "Network".
  EXPECT_FALSE(is_network_error(status));
}

}  // namespace
}  // namespace zarn::updater
