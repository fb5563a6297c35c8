// The console sign-in from the page's command to the files the SDK reads: the dispatcher of the
// headless host, the loopback callback server, a scripted browser (a program that follows the
// authorize URL to the fake authorize page, which redirects to the callback), the console sign-in
// fake verifying the DPoP proof and the body, and the security-token fake answering
// GetCallerIdentity.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/base/encoding.hpp"
#include "platform/runtime/manual_executor.hpp"
#include "sdk/ovx_config/login/provider.hpp"
#include "sdk/ovx_config/provider_config.hpp"
#include "sdk/ovx_login_cache/login_cache_path.hpp"
#include "src/commands/local_credentials.hpp"
#include "src/commands/tests/harness.hpp"
#include "src/signin/attempts.hpp"
#include "src/signin/console_login_flow.hpp"
#include "src/signin/pkce.hpp"
#include "testing/fake_console_signin.hpp"
#include "testing/fake_quarn.hpp"
#include "testing/hostile_http_server.hpp"

namespace zarn::commands {
namespace {

using testing::ProfileHarness;
using testing::read_text;

// Turns a finished result into a task. SigninWorld::open() is a plain function that returns this,
// so its own effects happen at the call and not when the task is awaited.
ovx::runtime::Task<std::expected<void, oauth::Error>> opened(std::expected<void, oauth::Error> result) { co_return result; }

// How the "browser" answers the opened URL.
enum class Browser { follow, ignore, refuse };

// The fakes, the browser and a harness whose services reach them.
struct SigninWorld {
  // The harness runs the adjust() callback while it is being constructed, so both fakes and the
  // two options have to be ready before it. A true desktop_opener keeps the application's own way
  // of opening URLs.
  SigninWorld(std::string_view name, std::string main_url = "/", bool desktop_opener = false,
              std::chrono::nanoseconds identity_limit = ConsoleLoginServices{}.caller_identity_limit)
      : desktop_opener(desktop_opener),
        identity_limit(identity_limit),
        signin(start_signin()),
        quarn(start_quarn()),
        p(name, std::move(main_url), [this](Services& s) { adjust(s); }),
        registry(p.h.console_logins) {}
  ~SigninWorld() {
    // The browser threads use the sign-in fake, the mutex and the page list, so they must end
    // before any member is destroyed.
    join_browsers();
    // The overload with an error code reports a failed removal without throwing, which matters
    // inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(sdk_home, ignored);
  }

  static std::unique_ptr<ovx::testing::FakeConsoleSignin> start_signin() {
    ovx::testing::FakeConsoleSigninOptions o;
    o.client_id = std::string(profiles::CONSOLE_LOGIN_CLIENT_ID);
    return std::move(*ovx::testing::FakeConsoleSignin::start(o));
  }
  static std::unique_ptr<ovx::testing::FakeQuarn> start_quarn() {
    ovx::testing::FakeQuarnOptions o;
    // The credentials that the sign-in returns carry this same token, so the identity request
    // signed with them matches what this fake expects.
    o.session_token = "session-token-1";
    return std::move(*ovx::testing::FakeQuarn::start(o));
  }

  // Points the services at the fakes. It sets sdk_env and sdk_home itself, and a test may still
  // change sdk_env afterwards, because the services share the same object.
  void adjust(Services& s) {
    sdk_env = std::make_shared<ovx::base::FixedEnvironment>();
    // The port makes the directory name unique among worlds alive at the same time, so one world's
    // cleanup cannot remove another's home.
    sdk_home = testing::fresh_directory(fmt::format("sdk-home-{}", quarn->port()));
    sdk_env->set("HOME", sdk_home.string());
    sdk_env->set("OVX_ENDPOINT_URL", fmt::format("http://127.0.0.1:{}", quarn->port()));
    // With a single attempt a scripted refusal is final; a retry could meet the fake's next answer
    // and hide the failure under test.
    sdk_env->set("OVX_MAX_ATTEMPTS", "1");
    s.console_login.sdk_environment = sdk_env;
    s.console_login.caller_identity_limit = identity_limit;
    // The argument is ignored: whatever the flow passes, the token request goes to the fake.
    s.console_login.token_exchange.token_url = [this](std::string_view) { return signin->token_url(); };
    s.console_login.token_exchange.http_client = std::make_shared<const ovx::http::Client>();
    if (!desktop_opener)
      s.console_login.open_url = [this](ovx::host::AppHandle, std::string url) { return open(std::move(url)); };
  }

  ovx::runtime::Task<std::expected<void, oauth::Error>> open(std::string url) {
    // Recorded before the browser's behaviour is looked at, so that tests can wait for the URL
    // even when nothing follows it.
    opened_urls.push_back(url);
    if (browser == Browser::refuse)
      return opened(std::unexpected(oauth::Error{.kind = oauth::Error::Kind::browser_not_opened, .detail = "no handler for https"}));
    if (browser == Browser::follow) {
      std::lock_guard lock(mutex);
      // The browser runs on its own thread because this call must return first: the sign-in starts
      // waiting for the redirect only after the opener has answered. The URL is copied into the
      // thread, since the parameter is gone by then.
      browsers.emplace_back([this, url] { run_browser(url); });
    }
    return opened({});
  }

  // The scripted browser: a program that maps the service's https origin to the fake.
  void run_browser(const std::string& url) {
    // The authorize URL names the real https origin; the --map argument makes the script fetch
    // from the fake instead, so the URL itself stays as the application built it.
    const std::string origin = fmt::format("https://us-east-1.{}", oauth::console_login_service_domain());
    const std::string command = fmt::format("python3 '{}' --map '{}={}' '{}'", ZARN_SCRIPTED_BROWSER, origin,
                                            signin->origin(), url);
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
      ::pclose(pipe);
    }
    std::lock_guard lock(mutex);
    // The last argument turns exceptions off. Empty or broken output becomes a discarded JSON
    // value and still counts as a page; a throw on this thread would end the whole test process.
    browser_pages.push_back(nlohmann::json::parse(out, nullptr, false));
  }
  void join_browsers() {
    // The threads are moved out under the lock and joined without it. A finishing browser takes
    // the same mutex to store its page, so joining with the lock held would deadlock.
    std::vector<std::thread> all;
    {
      std::lock_guard lock(mutex);
      all.swap(browsers);
    }
    for (auto& t : all) t.join();
  }

  // Runs a whole sign-in and returns the command's answer. The browsers are joined before
  // returning, so browser_pages is complete when a test looks at it.
  ovx::host::Answer sign_in(std::string profile = "render", std::string attempt = "console-login-1") {
    auto answer = p.h.call("initiate_console_login", Json{{"profileName", profile}, {"region", "us-east-1"}, {"attemptId", attempt}});
    join_browsers();
    return answer;
  }
  // The fake's list also holds authorize requests, so the exact target is compared; each match
  // adds one. The list grows over the life of the world, so a test with several sign-ins compares
  // differences.
  size_t token_requests() const {
    size_t n = 0;
    for (const auto& seen : signin->requests()) n += seen.target == "/v1/token";
    return n;
  }

  bool desktop_opener;
  std::chrono::nanoseconds identity_limit;
  // The SDK's environment of the caller-identity step: OVX_ENDPOINT_URL names the service.
  std::shared_ptr<ovx::base::FixedEnvironment> sdk_env;
  std::filesystem::path sdk_home;
  std::unique_ptr<ovx::testing::FakeConsoleSignin> signin;
  std::unique_ptr<ovx::testing::FakeQuarn> quarn;
  // Read each time a URL is opened, so a test can change it between two sign-ins in the same
  // world.
  Browser browser = Browser::follow;
  std::vector<std::string> opened_urls;
  // Guards the two lists below, which the browser threads and the test thread share.
  std::mutex mutex;
  std::vector<std::thread> browsers;
  std::vector<nlohmann::json> browser_pages;
  // Its constructor calls back into adjust(), which uses or sets members above, so it has to stay
  // below them. Destruction runs the other way round, and the harness goes before the fakes it
  // talks to.
  ProfileHarness p;
  std::shared_ptr<ActiveConsoleLogins> registry;
};

// The credentials of a console sign-in session through the SDK's console-login provider, over
// this environment (the profile chain does not hand sessions to it yet).
ovx::runtime::Task<ovx_credential_types::CredentialsResult> sdk_credentials(std::shared_ptr<ovx::base::FixedEnvironment> env,
                                                                            std::string session) {
  namespace pc = ovx_config::provider_config;
  auto config = pc::provider_config_with_env(pc::new_provider_config(), std::move(env));
  auto builder = ovx_config::login::LoginCredentialsProvider::builder();
  builder.session_qrn(std::move(session)).configure(config);
  auto provider = std::move(builder).build();
  // The provider is a local of this coroutine and stays alive until the awaited result has
  // arrived.
  auto pending = provider.credentials();
  co_return co_await pending;
}

TEST(ConsoleSignIn, BrowserToProfileAndLoginCache) {
  SigninWorld w("signin-e2e");
  auto answer = w.sign_in();
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // The fake judges each request itself, so a wrong proof or body shows up here with its target,
  // even if the sign-in went through.
  for (const auto& seen : w.signin->requests()) EXPECT_EQ(seen.verdict, "ok") << seen.target;
  ASSERT_EQ(w.browser_pages.size(), 1u);
  EXPECT_EQ(w.browser_pages[0]["status"], 200);
  EXPECT_NE(w.browser_pages[0]["body"].get<std::string>().find("Authentication Successful"), std::string::npos);
  EXPECT_TRUE(w.opened_urls.at(0).starts_with(fmt::format("https://us-east-1.{}/v1/authorize?", oauth::console_login_service_domain())));

  const Json& result = answer.value;
  // No profile of this name exists yet, so there is no earlier session to report; the second
  // sign-in at the end shows the other case.
  EXPECT_TRUE(result["existingQrn"].is_null());
  EXPECT_EQ(result["newQrn"], "qrn:ovx:iam::123456789012:user/render");
  const Json& c = result["credentials"];
  EXPECT_EQ(c["accessKeyId"], "AKIDQUARNTEST");
  EXPECT_EQ(c["sessionToken"], "session-token-1");
  EXPECT_EQ(c["refreshToken"], "fake-refresh-code-1");
  EXPECT_EQ(c["accountId"], "123456789012");  // GetCallerIdentity's, not the token answer's
  EXPECT_EQ(c["loginSessionQrn"], result["newQrn"]);
  // The PEM holds the very key that signed the token request's proof.
  const std::string pem(c["dpopKeyPem"].as_string().value_or(""));
  std::string b64;
  // Collects the base64 between the PEM's first and last lines. Lines end in CRLF: the scan starts
  // after the first line break, appends one line without its ending, and steps two characters past
  // that ending, until it reaches the END line.
  for (size_t at = pem.find("\r\n") + 2; at < pem.rfind("-----END"); at = pem.find("\r\n", at) + 2)
    b64 += pem.substr(at, pem.find("\r\n", at) - at);
  auto der = ovx::base::base64_decode(b64);
  ASSERT_TRUE(der);
  auto key = ovx::lc::EcdsaKeyPair::from_private_key_and_public_key(ovx::lc::ecdsa_p256_sha256_fixed, *der);
  ASSERT_TRUE(key);
  ASSERT_EQ(w.signin->proof_keys().size(), 1u);
  // The fake keeps the key from the proof without the first byte of the encoded public key, hence
  // the + 1.
  EXPECT_EQ(w.signin->proof_keys()[0], std::string(key->public_key_bytes().begin() + 1, key->public_key_bytes().end()));
  EXPECT_EQ(w.quarn->requests().at(0).verdict, "ok");
  // The attempt's entry has to be gone once the command has answered, or the registry would grow
  // with every sign-in.
  EXPECT_TRUE(w.registry->cancels.empty());

  // The page hands the credentials back in a second command, and this is the one after which the
  // profile and the login cache are expected on disk.
  auto stored = w.p.h.call("complete_console_login_profile",
                           Json{{"profileName", "render"}, {"region", "us-east-1"}, {"credentials", c}, {"useAsDefaultKeldraneProfile", false}});
  ASSERT_TRUE(stored.ok) << stored.value.dump();
  EXPECT_EQ(read_text(w.p.shared()),
            "[profile render]\nregion=us-east-1\nlogin_session=qrn:ovx:iam::123456789012:user/render\n"
            "x_keldrane_zadud_dadudiv_managed=true\n");
  auto cache = ovx::login_cache::login_cache_file_path(w.p.env, "qrn:ovx:iam::123456789012:user/render");
  struct stat st {};
  ASSERT_EQ(::stat(cache.c_str(), &st), 0);
  // The cache holds a private key and tokens, so nobody but the owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto cached = nlohmann::json::parse(read_text(cache));
  EXPECT_EQ(cached["dpopKey"], pem);
  EXPECT_EQ(cached["refreshToken"], "fake-refresh-code-1");
  EXPECT_EQ(cached["accessToken"]["accountId"], "123456789012");

  // The SDK's console-login provider answers from the login cache the application wrote.
  auto sdk_home = std::make_shared<ovx::base::FixedEnvironment>();
  // This environment holds nothing but HOME, so the provider has to find the credentials in the
  // files just written and cannot take them from a variable or a fake's address.
  sdk_home->set("HOME", w.p.home.string());
  auto from_sdk = w.p.h.runtime->block_on(sdk_credentials(std::move(sdk_home), "qrn:ovx:iam::123456789012:user/render"));
  ASSERT_TRUE(from_sdk) << ovx_fernix_types::error_chain_text(from_sdk.error());
  EXPECT_EQ(from_sdk->access_key_id(), "AKIDQUARNTEST");
  EXPECT_EQ(from_sdk->session_token(), std::optional<std::string_view>("session-token-1"));

  // Signing in again names the session the profile already had.
  auto again = w.sign_in();
  ASSERT_TRUE(again.ok) << again.value.dump();
  EXPECT_EQ(again.value["existingQrn"], "qrn:ovx:iam::123456789012:user/render");
}

// One scripted failure. An empty list leaves that step to the fake's normal answer. When want has
// no details, the test compares the code alone; token_requests is 0 for failures that must stop
// before the code is exchanged.
struct FailureRow {
  const char* name;
  std::vector<ovx::testing::FakeSigninRedirect> redirects;
  std::vector<ovx::testing::FakeSigninAnswer> tokens;
  std::vector<ovx::testing::FakeQuarnAnswer> identities;
  Json want;
  size_t token_requests;
};

TEST(ConsoleSignIn, FailuresMapToTheirCodes) {
  // A template: the braces take the one field a row supplies, so the answer lacks either the
  // account or the QRN.
  const std::string identity_without = "<GetCallerIdentityResponse><GetCallerIdentityResult><UserId>U</UserId>{}"
                                       "</GetCallerIdentityResult><ResponseMetadata><RequestId>r</RequestId></ResponseMetadata>"
                                       "</GetCallerIdentityResponse>";
  const std::string not_utf8 = R"({"accessToken":{"accessKeyId":"AKIDQUARNTEST","secretAccessKey":"quarn-test-secret",)"
                               R"("sessionToken":"session-token-1"},"tokenType":"DPoP","refreshToken":"r",)"
                               "\n"
                               R"("idToken":"id-)"
                               "\xff"
                               R"("})";
  const std::string expired_token =
      "<ErrorResponse><Error><Type>Sender</Type><Code>ExpiredTokenException</Code><Message>The security token included in "
      "the request is expired</Message></Error><RequestId>r</RequestId></ErrorResponse>";
  const FailureRow rows[] = {
      {"state mismatch", {{std::nullopt, std::nullopt, "not-the-state", false}}, {}, {}, {{"code", "SecurityViolation"}}, 0},
      {"error redirect, other state", {{"access_denied", std::nullopt, "x", false}}, {}, {}, {{"code", "SecurityViolation"}}, 0},
      {"access denied", {{"access_denied", "nope", std::nullopt, false}}, {}, {}, {{"code", "MissingPermissions"}}, 0},
      {"server error without state", {{"server_error", "busy", std::nullopt, true}}, {}, {},
       {{"code", "AuthorizationFailed"}, {"details", "server_error: busy"}}, 0},
      {"token 400", {}, {{400, "Bad Request", R"({"error":"invalid_grant"})"}}, {}, {{"code", "InvalidAuthCode"}}, 1},
      {"token 403", {}, {{403, "Forbidden", "{}"}}, {}, {{"code", "MissingPermissions"}}, 1},
      {"token 500", {}, {{500, "Internal Server Error", "{}"}}, {},
       {{"code", "NetworkError"}, {"details", "Token exchange failed with status 500 Internal Server Error"}}, 1},
      {"token 201 counts as success, body unreadable", {}, {{201, "Created", "{\"accessToken\":1}"}}, {},
       {{"code", "NetworkError"}}, 1},
      // The login cache would keep the byte, and the SDK refuses such a file.
      {"token answer not UTF-8", {}, {{200, "OK", not_utf8}}, {},
       {{"code", "NetworkError"}, {"details", "Failed to parse token response: invalid unicode code point at line 2 column 14"}}, 1},
      // The page gets the SDK's kind of failure; its causes go to the log (below).
      {"identity refused", {}, {}, {{403, expired_token, {}}},
       {{"code", "NetworkError"}, {"details", "Failed to get caller identity: service error"}}, 1},
      {"identity without qrn", {}, {}, {{200, fmt::format(fmt::runtime(identity_without), "<Account>1</Account>"), {}}},
       {{"code", "SystemError"}, {"details", "No QRN in caller identity response"}}, 1},
      {"identity without account", {}, {}, {{200, fmt::format(fmt::runtime(identity_without), "<Qrn>q</Qrn>"), {}}},
       {{"code", "SystemError"}, {"details", "No account ID in caller identity response"}}, 1},
  };
  // All rows share one world, so a row also shows that the failure before it left nothing behind
  // that disturbs the next attempt.
  SigninWorld w("signin-failures");
  size_t tokens_before = 0;
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    w.signin->script_redirects(row.redirects);
    w.signin->script_tokens(row.tokens);
    // Rows that fail earlier never reach the identity step and have nothing to script for it.
    if (!row.identities.empty()) w.quarn->script("GetCallerIdentity", row.identities);
    auto answer = w.sign_in();
    EXPECT_FALSE(answer.ok);
    if (row.want.contains("details")) {
      EXPECT_EQ(answer.value, row.want);
    } else {
      EXPECT_EQ(answer.value["code"], row.want["code"]) << answer.value.dump();
    }
    // The total covers all rows so far. The 403 row, for example, is the second to reach the
    // exchange: 2 requests in total minus 1 before it gives 1.
    EXPECT_EQ(w.token_requests() - tokens_before, row.token_requests);
    tokens_before = w.token_requests();
    // Checked after each failure, because every way out of the flow has to release the attempt's
    // entry.
    EXPECT_TRUE(w.registry->cancels.empty());
  }
  // None of the failed sign-ins may leave a config file or cache behind, not even the directory
  // for them.
  EXPECT_FALSE(std::filesystem::exists(w.p.home / ".ovx"));
  EXPECT_TRUE(w.p.h.log->contains(ovx::base::log::Level::error, "zarn::commands",
                                  "Failed to get caller identity: service error: unhandled error (ExpiredTokenException): "
                                  "Error code=ExpiredTokenException message=The security token included in the request "
                                  "is expired ovx_request_id=fake-req-1"));
}

// A security-token service that drips its answer or sends none holds the caller-identity step
// only until the application's bound, and the page's cancel ends it at once.
TEST(ConsoleSignIn, AStalledCallerIdentityEndsAtItsBoundOrAtTheCancel) {
  using ovx::testing::HostileAnswer;
  // The dripping service is the harder case: with a byte every 100 ms, a limit on the silence
  // between bytes would never run out, so the bound has to cover the whole step.
  const struct {
    const char* name;
    HostileAnswer answer;
  } rows[] = {{"a byte every 100 ms", HostileAnswer::dripping}, {"no answer at all", HostileAnswer::silent}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto service = ovx::testing::HostileHttpServer::start(
        {.answer = row.answer, .drip_interval = std::chrono::milliseconds(100), .content_type = "text/xml"});
    ASSERT_TRUE(service) << service.error();
    const std::string endpoint = fmt::format("http://127.0.0.1:{}", (*service)->port());

    // The last argument shortens the bound to 300 ms, which the log line below reports as 0.3
    // seconds; the other worlds keep the default.
    SigninWorld bounded("signin-stalled-identity", "/", false, std::chrono::milliseconds(300));
    bounded.sdk_env->set("OVX_ENDPOINT_URL", endpoint);
    EXPECT_EQ(bounded.sign_in().value,
              (Json{{"code", "NetworkError"}, {"details", "Failed to get caller identity: request has timed out"}}));
    EXPECT_TRUE(bounded.p.h.log->contains(ovx::base::log::Level::error, "zarn::commands",
                                          "Failed to get caller identity: request has timed out: no answer within 0.3 seconds"));
    EXPECT_TRUE(bounded.registry->cancels.empty());

    // The product's bound; only the cancel can end it in time.
    SigninWorld w("signin-stalled-identity-cancel");
    w.sdk_env->set("OVX_ENDPOINT_URL", endpoint);
    // The same service has already been asked by the bounded sign-in above, so the wait below
    // compares with this count and not with zero.
    const int requests_before = (*service)->requests();
    // invoke() returns at once with a pending answer, which leaves the test free to cancel while
    // the sign-in is running.
    auto pending = w.p.h.main->invoke("initiate_console_login",
                                      Json{{"profileName", "render"}, {"region", "us-east-1"}, {"attemptId", "s-1"}});
    // Waits until the service has the identity request. A cancel sent sooner would end the wait
    // for the redirect and test a different step.
    ASSERT_TRUE(w.p.h.host->pump_until([&] { return (*service)->requests() > requests_before; }, std::chrono::seconds(10)));
    EXPECT_EQ(w.p.h.call("cancel_console_login", Json{{"attemptId", "s-1"}}).value, true);
    // The answer has to come soon after the cancel, while the service is still withholding its
    // own.
    ASSERT_TRUE(w.p.h.host->pump_until([&] { return pending->ready(); }, std::chrono::seconds(5)));
    EXPECT_EQ(pending->get()->value, (Json{{"code", "AuthenticationCancelled"}}));
    w.join_browsers();
    EXPECT_TRUE(w.registry->cancels.empty());
  }
}

TEST(ConsoleSignIn, LocalFailuresAndCancel) {
  // A local page may call it, but the main window shows the monitor site.
  SigninWorld remote("signin-remote", "https://studio.example.test/");
  ovx::host::WindowOptions options;
  options.label = "other";
  options.url = "/";
  // The host returns the general window type; invoke() belongs to the headless one.
  auto other = std::static_pointer_cast<ovx::host::HeadlessWindow>(*remote.p.h.host->create_window(std::move(options)));
  auto refused = other->invoke("initiate_console_login", Json{{"profileName", "render"}, {"region", "us-east-1"}, {"attemptId", "r"}});
  ASSERT_TRUE(remote.p.h.host->pump_until([&] { return refused->ready(); }, std::chrono::seconds(10)));
  EXPECT_EQ(refused->get()->value, (Json{{"code", "Other"}, {"details", "Invalid Command"}}));
  // The refusal comes before any side effect: no browser has been opened.
  EXPECT_TRUE(remote.opened_urls.empty());
  auto cancel = other->invoke("cancel_console_login", Json{{"attemptId", "r"}});
  ASSERT_TRUE(remote.p.h.host->pump_until([&] { return cancel->ready(); }, std::chrono::seconds(10)));
  // The cancel command itself is answered in this setting. It returns false because the refused
  // sign-in never registered its attempt.
  EXPECT_EQ(cancel->get()->value, false);

  SigninWorld w("signin-cancel");
  w.browser = Browser::refuse;
  auto no_browser = w.sign_in();
  EXPECT_EQ(no_browser.value, (Json{{"code", "SystemError"}, {"details", "Failed to open browser: no handler for https"}}));
  EXPECT_TRUE(w.registry->cancels.empty());

  // An unclosed section header makes the config file unreadable.
  testing::put(w.p.shared(), "[profile render\nregion=x\n");
  auto unreadable = w.sign_in();
  // The browser still refuses at this point, yet the answer is about the config file. So the file
  // is read before the browser is opened, and a user with a broken file is not sent to sign in
  // first.
  EXPECT_EQ(unreadable.value["code"], "SystemError");
  EXPECT_TRUE(unreadable.value["details"].as_string().value_or("").starts_with("Failed to parse config file: "));
  // Without this the next sign-in would stop at the broken file again and never reach the browser.
  std::filesystem::remove(w.p.shared());

  // The page abandons the attempt while the browser page is open: no token request follows.
  w.browser = Browser::ignore;
  // The refused attempt above has already recorded its URL, so the wait below looks for growth,
  // not for a first entry.
  const size_t opened_before = w.opened_urls.size();
  auto pending = w.p.h.main->invoke("initiate_console_login",
                                    Json{{"profileName", "render"}, {"region", "us-east-1"}, {"attemptId", "a-1"}});
  ASSERT_TRUE(w.p.h.host->pump_until([&] { return w.opened_urls.size() > opened_before; }, std::chrono::seconds(10)));
  EXPECT_EQ(w.p.h.call("cancel_console_login", Json{{"attemptId", "a-1"}}).value, true);
  ASSERT_TRUE(w.p.h.host->pump_until([&] { return pending->ready(); }, std::chrono::seconds(10)));
  EXPECT_EQ(pending->get()->value, (Json{{"code", "AuthenticationCancelled"}}));
  // The finished attempt has released its id, so a late cancel finds nothing and says so.
  EXPECT_EQ(w.p.h.call("cancel_console_login", Json{{"attemptId", "a-1"}}).value, false);
  // Counts over the whole life of this world: neither the refused browser, the broken file nor the
  // cancelled attempt got as far as the token service.
  EXPECT_EQ(w.token_requests(), 0u);
}

TEST(ConsoleSignIn, TheDesktopOpensTheAuthorizeUrlOnTheMainThread) {
  // The last argument leaves open_url as the application sets it, so the URL goes through the host
  // to the recording desktop and no scripted browser runs.
  SigninWorld w("signin-desktop", "/", true);
  ovx::host::RecordingDesktop& desktop = w.p.h.host->recording_desktop();
  // The desktop's own message has to come through in the details of the error the page receives.
  desktop.set_failure("no default browser");
  EXPECT_EQ(w.sign_in().value, (Json{{"code", "SystemError"}, {"details", "Failed to open browser: no default browser"}}));
  desktop.set_failure(std::nullopt);
  // Taken after the failed try, so that the wait below reacts to the new URL whether or not the
  // failed one was recorded.
  const size_t opened_before = desktop.opened().size();
  auto pending = w.p.h.main->invoke("initiate_console_login",
                                    Json{{"profileName", "render"}, {"region", "us-east-1"}, {"attemptId", "d-1"}});
  ASSERT_TRUE(w.p.h.host->pump_until([&] { return desktop.opened().size() > opened_before; }, std::chrono::seconds(10)));
  EXPECT_TRUE(desktop.opened().back().starts_with(fmt::format("https://us-east-1.{}/v1/authorize?", oauth::console_login_service_domain())));
  // Nothing follows the recorded URL, so the sign-in would wait for its redirect; the cancel ends
  // it without the long timeout.
  EXPECT_EQ(w.p.h.call("cancel_console_login", Json{{"attemptId", "d-1"}}).value, true);
  ASSERT_TRUE(w.p.h.host->pump_until([&] { return pending->ready(); }, std::chrono::seconds(10)));
  EXPECT_EQ(pending->get()->value, (Json{{"code", "AuthenticationCancelled"}}));
}

TEST(ConsoleSignIn, SameAttemptIdCancelsTheOlderWaitOnly) {
  SigninWorld w("signin-same-id");
  w.browser = Browser::ignore;
  const Json args{{"profileName", "render"}, {"region", "us-east-1"}, {"attemptId", "a-1"}};
  auto first = w.p.h.main->invoke("initiate_console_login", args);
  // The first attempt must be registered and waiting before the second arrives, otherwise it would
  // not be clear which of them is the older.
  ASSERT_TRUE(w.p.h.host->pump_until([&] { return w.opened_urls.size() == 1; }, std::chrono::seconds(10)));
  auto second = w.p.h.main->invoke("initiate_console_login", args);
  // Both conditions matter: the older attempt has ended, and the newer one has got as far as
  // opening its URL and was not stopped along with it.
  ASSERT_TRUE(w.p.h.host->pump_until([&] { return first->ready() && w.opened_urls.size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(first->get()->value, (Json{{"code", "AuthenticationCancelled"}}));
  // The first's release left the second's entry in place, so the id still cancels it.
  EXPECT_EQ(w.p.h.call("cancel_console_login", Json{{"attemptId", "a-1"}}).value, true);
  ASSERT_TRUE(w.p.h.host->pump_until([&] { return second->ready(); }, std::chrono::seconds(10)));
  EXPECT_EQ(second->get()->value, (Json{{"code", "AuthenticationCancelled"}}));
}

TEST(ConsoleSignIn, NoRedirectTimesOutAfter180SecondsOnTheFakeClock) {
  SigninWorld w("signin-timeout");
  w.browser = Browser::ignore;
  // Supplies the clock and runs the flow on this thread, so the three minutes pass in fake time.
  ovx::runtime::ManualExecutor executor;
  // The flow is called directly here, without the dispatcher, so its services are filled in by
  // hand. The token service can stay unset because no redirect ever arrives to lead to it.
  ConsoleLoginServices services;
  // A plain pointer: the world owns the environment and outlives the block_on() call below.
  services.environment = &w.p.env;
  services.open_url = [&w](ovx::host::AppHandle, std::string url) { return w.open(std::move(url)); };
  const auto start = executor.now();
  auto answer = executor.block_on(initiate_console_login(w.p.h.host, "render", "us-east-1", "t-1", std::move(services)));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, profiles::ConsoleLoginErrorCode::Timeout);
  // Exact equality works because the fake clock moves only as far as the timers need; on a real
  // clock this would have to be a range.
  EXPECT_EQ(executor.now() - start, std::chrono::seconds(180));
  // A timeout is one more way out of the flow and has to release the entry like a cancel or a
  // failure.
  EXPECT_TRUE(w.registry->cancels.empty());
}

}  // namespace
}  // namespace zarn::commands
