// The desktop plugins on the headless host: page calls in, recorded desktop requests out.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/host/cli_plugin.hpp"
#include "platform/host/desktop_plugins.hpp"
#include "platform/host/headless.hpp"
#include "platform/host/permissions.hpp"
#include "platform/host/plugin_manifests.hpp"
#include "platform/host/shell_plugin.hpp"
#include "platform/runtime/runtime.hpp"
#include "testing/files.hpp"

namespace ovx::host {
namespace {

using namespace std::chrono_literals;
using ovx::testing::process_state;

// A headless host serving the desktop plugins and the shell, with window "main" (and "other")
// showing local pages. `grants` go to both windows.
struct PluginApp {
  // Members are destroyed in reverse order, so the windows and the host go before the runtime that
  // the shell plugin was handed. Moving this below `host` would turn that round.
  runtime::Runtime runtime{{.workers = 1}};
  std::shared_ptr<HeadlessHost> host;
  std::shared_ptr<HeadlessWindow> main, other;

  explicit PluginApp(std::vector<CapabilityPermission> grants = {}) {
    ResolvedAccessList list;
    // The default grants go in front of the caller's, so a test passes only what it needs beyond
    // them. With no argument the windows hold just these five.
    grants.insert(grants.begin(), {{"dialog:default"}, {"clipboard-manager:allow-read-text"},
                                   {"clipboard-manager:allow-write-text"}, {"notification:default"},
                                   {"shell:default"}});
    EXPECT_TRUE(resolve(plugin_manifests(), {{"c", {"main", "other"}, true, {}, std::move(grants)}}, list));
    AppConfig config;
    config.authority = std::make_shared<PermissionAuthority>(plugin_manifests(), std::move(list));
    // The plugins need the host and the host's config needs the handler, so neither can be built
    // first. The host gets a lambda that looks into this shared cell at each call, and the cell is
    // filled once the host exists. That must happen before a page makes its first call.
    auto cell = std::make_shared<CommandHandler>();
    config.command_handler = [cell](Invocation& call, Responder& responder) { return (*cell)(call, responder); };
    host = HeadlessHost::create(std::move(config));
    *cell = with_dialog_plugin(host, with_clipboard_plugin(host, with_notification_plugin(host, with_shell_plugin(host, runtime, nullptr))));
    main = open("main");
    other = open("other");
  }

  // Opens a window under the label with the other options at their defaults. The cast is unchecked
  // and relies on the headless host making HeadlessWindow objects.
  std::shared_ptr<HeadlessWindow> open(std::string label) {
    WindowOptions options;
    options.label = std::move(label);
    return std::static_pointer_cast<HeadlessWindow>(*host->create_window(std::move(options)));
  }

  // Calls a command and waits up to 10 s for its answer. A missing answer fails the test here and
  // then becomes a refusal with the value "no answer", so a test that expects a refusal cannot
  // pass merely because the call timed out.
  Answer call(HeadlessWindow& window, std::string command, Json args) {
    auto answer = host->call(window, std::move(command), std::move(args), 10s);
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(Answer{false, "no answer"});
  }

  RecordingDesktop& desktop() { return host->recording_desktop(); }
};

TEST(DialogPlugin, MessageWaitsForTheUsersAnswer) {
  PluginApp app;
  // `invoke` hands back a pending answer instead of waiting as `call` does. The dialog is answered
  // further down by the test itself, so waiting here would never end.
  auto pending = app.main->invoke("plugin:dialog|message",
                                  {{"message", "Delete it?"}, {"title", "Files"}, {"kind", "warning"}, {"buttons", "YesNo"}});
  app.host->pump();
  ASSERT_EQ(app.desktop().message_dialogs().size(), 1u);
  // A copy, so the checks below do not depend on what the desktop does with its record once the
  // dialog is answered.
  const MessageDialogRequest shown = app.desktop().message_dialogs()[0];
  EXPECT_EQ(shown.text, "Delete it?");
  EXPECT_EQ(shown.title, "Files");
  EXPECT_EQ(shown.kind, MessageKind::warning);
  EXPECT_EQ(shown.buttons, MessageButtons::yes_no);
  EXPECT_EQ(shown.parent, "main");
  // The dialog is on the desktop but has no answer yet, so the page must still be waiting.
  EXPECT_FALSE(pending->ready());
  ASSERT_TRUE(app.desktop().answer_message_dialog(true));
  // The user's answer reaches the page only when the loop runs, hence a second pump before the
  // result is read.
  app.host->pump();
  ASSERT_TRUE(pending->ready());
  EXPECT_EQ(pending->get()->value, true);

  // One call without its required message, one with an unknown kind and one with unknown buttons.
  for (const Json& bad : {Json{{"title", "no message"}}, Json{{"message", "m"}, {"kind", "loud"}},
                          Json{{"message", "m"}, {"buttons", "Maybe"}}}) {
    EXPECT_FALSE(app.call(*app.main, "plugin:dialog|message", bad).ok) << bad;
  }
  // Still the one dialog from above: the three bad calls were refused before anything was shown.
  EXPECT_EQ(app.desktop().message_dialogs().size(), 1u);
}

TEST(DialogPlugin, FileDialogsAnswerPathsOrNull) {
  PluginApp app;
  // Both dialogs are asked for before the loop runs, so two requests are open at the same time and
  // a single pump brings both to the desktop.
  auto several = app.main->invoke("plugin:dialog|open",
                                  {{"options", {{"multiple", true}, {"filters", {{{"name", "Images"}, {"extensions", {"png"}}}}}}}});
  auto cancelled = app.main->invoke("plugin:dialog|save", {{"options", {{"defaultPath", "/tmp/out.txt"}}}});
  app.host->pump();
  const auto requests = app.desktop().file_dialogs();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].multiple);
  ASSERT_EQ(requests[0].filters.size(), 1u);
  EXPECT_EQ(requests[0].filters[0].extensions, std::vector<std::string>{"png"});
  EXPECT_TRUE(requests[1].save);
  EXPECT_EQ(requests[1].default_path, "/tmp/out.txt");
  // Answers go to the open requests in the order they were asked: the two paths to `several`, then
  // the empty list to `cancelled`.
  ASSERT_TRUE(app.desktop().answer_file_dialog({"/a.png", "/b.png"}));
  ASSERT_TRUE(app.desktop().answer_file_dialog({}));
  app.host->pump();
  EXPECT_EQ(several->get()->value, (Json{"/a.png", "/b.png"}));
  // Cancelling is not an error: the call succeeds and its value is null, which a page can tell
  // from a refusal.
  EXPECT_TRUE(cancelled->get()->ok);
  EXPECT_TRUE(cancelled->get()->value.is_null());
  // `multiple` must be a boolean; the text "yes" is refused rather than converted.
  EXPECT_FALSE(app.call(*app.main, "plugin:dialog|open", {{"options", {{"multiple", "yes"}}}}).ok);
}

TEST(ClipboardAndNotificationPlugins, ReachTheDesktop) {
  PluginApp app;
  // Nothing has been written to the clipboard yet, and reading it then is a refusal, not an empty
  // text.
  EXPECT_FALSE(app.call(*app.main, "plugin:clipboard-manager|read_text", Json::object()).ok);
  EXPECT_TRUE(app.call(*app.main, "plugin:clipboard-manager|write_text", {{"text", "report"}}).ok);
  EXPECT_EQ(app.call(*app.main, "plugin:clipboard-manager|read_text", Json::object()).value, "report");
  EXPECT_FALSE(app.call(*app.main, "plugin:clipboard-manager|write_text", {{"text", 5}}).ok);

  EXPECT_EQ(app.call(*app.main, "plugin:notification|is_permission_granted", Json::object()).value, true);
  EXPECT_TRUE(app.call(*app.main, "plugin:notification|notify", {{"options", {{"title", "Done"}, {"body", "Saved"}}}}).ok);
  EXPECT_FALSE(app.call(*app.main, "plugin:notification|notify", {{"options", {{"body", "no title"}}}}).ok);
  // From here the desktop fails its requests with this text, and the page gets the same text as
  // the value of its answer.
  app.desktop().set_failure("no session bus");
  EXPECT_EQ(app.call(*app.main, "plugin:notification|notify", {{"options", {{"title", "Lost"}}}}).value, "no session bus");
  // Three notifications were asked for but only the first is recorded: the second had no title and
  // the third met the failure.
  ASSERT_EQ(app.desktop().notifications().size(), 1u);
  EXPECT_EQ(app.desktop().notifications()[0].title, "Done");
  EXPECT_EQ(app.desktop().notifications()[0].body, "Saved");
}

TEST(ShellPlugin, OpenTakesOnlyWebMailAndPhoneTargets) {
  PluginApp app;
  struct Case {
    const char* target;
    bool allowed;
  } cases[] = {{"https://example.com/a", true}, {"http://127.0.0.1:8080", true}, {"mailto:someone@example.com", true},
               {"tel:123", true}, {"/etc/passwd", false}, {"file:///etc/passwd", false},
               {"javascript:alert(1)", false}, {"https://", false}, {"--help", false}, {"https://a", false},
               {"https://ab", true}, {"https://a\nb", false}, {"https://-a", false}, {"tel:1\r", false},
               {"HTTPS://example.com", false}, {"https://\xc3\xa9t\xc3\xa9", false}};
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(app.call(*app.main, "plugin:shell|open", {{"path", c.target}}).ok, c.allowed) << c.target;
    // Collects the accepted targets in call order, so the last check proves that they reached the
    // desktop unchanged, once each, and that no refused one did.
    if (c.allowed) expected.emplace_back(c.target);
  }
  EXPECT_EQ(app.desktop().opened(), expected);
}

// The shell messages delivered to the page's callback `id`, from the scripts the host ran.
std::vector<Json> callback_messages(const HeadlessWindow& window, uint64_t id) {
  // The comma after the id is part of the prefix, so looking for id 1 does not also match the
  // scripts for id 10.
  const std::string prefix = "window.__OVX_INTERNALS__ && window.__OVX_INTERNALS__.__callback(" + std::to_string(id) + ", ";
  std::vector<Json> messages;
  for (const std::string& script : window.evaluated_scripts()) {
    // What follows the prefix is the message and one closing parenthesis, which the - 1 drops. For
    // id 7, a script ending in `__callback(7, {"event":"Stdout"})` leaves `{"event":"Stdout"}` to
    // parse.
    if (script.starts_with(prefix)) messages.push_back(Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1)).value());
  }
  return messages;
}

// Two programs for the two sides of the scope: "script" takes any arguments, while "fixed"
// declares none and so may be started only without them.
const Json spawn_scope = Json::array({{{"name", "script"}, {"cmd", "/bin/sh"}, {"args", true}},
                                      {{"name", "fixed"}, {"cmd", "/bin/true"}}});

// Spawning carries the scope above; writing to a child and killing it are separate grants that the
// tests need as well.
std::vector<CapabilityPermission> spawn_grants() {
  return {{"shell:allow-spawn", spawn_scope, Json::array()}, {"shell:allow-stdin-write"}, {"shell:allow-kill"}};
}

// Looks only at the last message, as the end of a child is reported after its output. Once this is
// true, the messages before it are complete.
bool terminated(const HeadlessWindow& window, uint64_t id) {
  auto messages = callback_messages(window, id);
  return !messages.empty() && messages.back()["event"] == "Terminated";
}

TEST(ShellPlugin, SpawnedChildTalksThroughItsPipesAndIsReaped) {
  PluginApp app(spawn_grants());
  // `read` blocks until a line arrives, which keeps the child alive through the refused calls
  // below. Each stream then gets its own text, and the exit code 3 cannot be mistaken for a plain
  // success.
  const Json script = {"-c", "read line; echo \"got $line\"; echo warn >&2; exit 3"};
  Answer spawned = app.call(*app.main, "plugin:shell|spawn", {{"program", "script"}, {"args", script}, {"onEvent", 7}});
  ASSERT_TRUE(spawned.ok) << spawned.value;
  const pid_t pid = spawned.value.as_integer<pid_t>().value_or(0);
  // Another window may neither feed nor kill it.
  EXPECT_FALSE(app.call(*app.other, "plugin:shell|stdin_write", {{"pid", pid}, {"buffer", "x\n"}}).ok);
  // Had the other window's input gone through, the child would have read "x" and the output check
  // below would find "got x" instead of "got hello".
  EXPECT_FALSE(app.call(*app.other, "plugin:shell|kill", {{"cmd", "killChild"}, {"pid", pid}}).ok);
  EXPECT_TRUE(app.call(*app.main, "plugin:shell|stdin_write", {{"pid", pid}, {"buffer", "hello\n"}}).ok);
  ASSERT_TRUE(app.host->pump_until([&] { return terminated(*app.main, 7); }, 10s));

  std::vector<Json> messages = callback_messages(*app.main, 7);
  // Taken off before the sort, which would otherwise lose the fact that it came last.
  const Json terminated_message = messages.back();
  messages.pop_back();
  // A child that exits by itself has a code and a null signal; the kill test below sees the
  // reverse.
  EXPECT_EQ(terminated_message["payload"], (Json{{"code", 3}, {"signal", nullptr}}));
  // Standard output and standard error are separate pipes, so their messages may arrive in either
  // order. Sorting by text puts "Stderr" before "Stdout" and makes the comparison stable.
  std::ranges::sort(messages, {}, [](const Json& m) { return m.dump(); });
  EXPECT_EQ(messages, (std::vector<Json>{{{"event", "Stderr"}, {"payload", "warn"}},
                                         {{"event", "Stdout"}, {"payload", "got hello"}}}));
  // Terminated is sent after the wait: the child is reaped, not a zombie.
  EXPECT_EQ(process_state(pid), 0);
  // Once the child has ended, its pid no longer names anything the page can write to.
  EXPECT_FALSE(app.call(*app.main, "plugin:shell|stdin_write", {{"pid", pid}, {"buffer", "late"}}).ok);
}

TEST(ShellPlugin, AnotherSitesDocumentNeverReadsTheChildsOutput) {
  PluginApp app(spawn_grants());
  // The child speaks only once the test has created the marker, so its output surely comes after
  // the navigation (each call pumps the loop, which would deliver output that came earlier).
  const std::filesystem::path marker =
      std::filesystem::temp_directory_path() / ("ovx-shell-marker-" + std::to_string(getpid()));
  // A marker left by an earlier run with the same pid would let the child speak before the
  // navigation.
  std::filesystem::remove(marker);
  // After the `-c` script, "sh" becomes `$0` and the marker's path becomes `$1`. Passing the path
  // as an argument spares quoting it inside the script.
  const Json script = {"-c", "while [ ! -e \"$1\" ]; do sleep 0.01; done; echo secret", "sh", marker.string()};
  Answer spawned = app.call(*app.main, "plugin:shell|spawn", {{"program", "script"}, {"args", script}, {"onEvent", 4}});
  ASSERT_TRUE(spawned.ok) << spawned.value;
  const pid_t pid = spawned.value.as_integer<pid_t>().value_or(0);
  // The window and its label stay the same; only the document in it changes. The messages must
  // therefore be tied to the page that spawned the child, not just to the window.
  ASSERT_TRUE(app.main->navigate("https://elsewhere.example/"));
  std::ofstream{marker}.close();
  // Its output and its end stay with the page that asked.
  const bool ended = app.host->pump_until([&] { return process_state(pid) == 0; }, 10s);
  // Removed before the assertion, which returns from the test when it fails and would leave the
  // file behind.
  std::filesystem::remove(marker);
  ASSERT_TRUE(ended);
  // Runs whatever was queued by the time the child was reaped; without it the list could be empty
  // only because delivery was still to come.
  app.host->pump();
  EXPECT_TRUE(callback_messages(*app.main, 4).empty());
}

TEST(ShellPlugin, KillEndsAChildWhichIsReaped) {
  PluginApp app(spawn_grants());
  // With `exec`, sleep takes over the shell's pid, so the kill hits the sleeper itself and not a
  // shell that might leave it behind holding the pipes.
  Answer spawned = app.call(*app.main, "plugin:shell|spawn", {{"program", "script"}, {"args", {"-c", "exec sleep 30"}}, {"onEvent", 1}});
  ASSERT_TRUE(spawned.ok) << spawned.value;
  const pid_t pid = spawned.value.as_integer<pid_t>().value_or(0);
  EXPECT_TRUE(app.call(*app.main, "plugin:shell|kill", {{"cmd", "killChild"}, {"pid", pid}}).ok);
  ASSERT_TRUE(app.host->pump_until([&] { return terminated(*app.main, 1); }, 10s));
  // A child ended by a signal has no exit code: the code is null and the signal is 9, SIGKILL.
  EXPECT_EQ(callback_messages(*app.main, 1).back()["payload"], (Json{{"code", nullptr}, {"signal", 9}}));
  EXPECT_EQ(process_state(pid), 0);
}

TEST(ShellPlugin, SpawnRunsOnlyScopedProgramsWithTheirArguments) {
  PluginApp app(spawn_grants());
  // A spawn needs a program named in the scope, arguments that its entry allows, texts as
  // arguments and a callback id. The program is looked up by its scope name, so "/bin/sh" is
  // refused although "script" runs that very file.
  struct Case {
    Json args;
    const char* refusal;  // empty: spawned
  } cases[] = {
      {{{"program", "fixed"}, {"onEvent", 1}}, ""},
      {{{"program", "fixed"}, {"args", {"extra"}}, {"onEvent", 1}}, "the shell scope of fixed allows no arguments"},
      {{{"program", "/bin/sh"}, {"args", {"-c", "true"}}, {"onEvent", 1}},
       "program not allowed on the configured shell scope: /bin/sh"},
      {{{"program", "script"}, {"args", {1}}, {"onEvent", 1}}, "invalid args `args` for command `spawn`: expected a list of texts"},
      {{{"program", "script"}}, "invalid args `onEvent` for command `spawn`: expected a callback id"},
  };
  for (const Case& c : cases) {
    Answer answer = app.call(*app.main, "plugin:shell|spawn", c.args);
    EXPECT_EQ(answer.ok, std::string_view(c.refusal).empty()) << c.args;
    if (!answer.ok) {
      EXPECT_EQ(answer.value, std::string(c.refusal));
    }
  }
  // Only the first case started a child, so callback 1 can hear of no other end. Waiting for it
  // lets the child finish before the host goes away.
  ASSERT_TRUE(app.host->pump_until([&] { return terminated(*app.main, 1); }, 10s));
  // Without the grant the authority refuses before the plugin runs.
  PluginApp ungranted;
  // The fixture's "shell:default" does not include spawning, so the program's scope is never
  // consulted and the answer is the authority's own text.
  EXPECT_EQ(ungranted.call(*ungranted.main, "plugin:shell|spawn", {{"program", "fixed"}, {"onEvent", 1}}).value,
            "Command plugin:shell|spawn not allowed by ACL");
}

// A temporary HOME and XDG directories whose mimeapps.list sends directories to a handler script
// that records what it was given.
struct DesktopHome {
  std::filesystem::path root;
  // The earlier value of each changed variable, with nullopt for one that was not set, so that the
  // destructor can tell "unset" from "set to nothing".
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;

  // Builds the directories and files first and changes the environment last. The environment
  // belongs to the whole process, so opener and handler inherit it, and two of these must not
  // overlap in time unless they are nested.
  DesktopHome() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
    // temporary path.
    std::string pattern = (std::filesystem::temp_directory_path() / "ovx-desktop-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root / "data/applications");
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(root / "folder to open");
    // The handler writes to a temporary name and then renames it, so a test that sees "opened"
    // sees it complete. `printf '%s'` adds no newline, which lets the tests compare the whole
    // content with the path.
    write(root / "handler.sh", "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened.tmp\"\nmv \"$(dirname \"$0\")/opened.tmp\" \"$(dirname \"$0\")/opened\"\n");
    // A file written through a stream is not executable, and the desktop entry runs this one
    // directly.
    std::filesystem::permissions(root / "handler.sh", std::filesystem::perms::owner_all);
    write(root / "data/applications/ovx-probe.desktop",
          "[Desktop Entry]\nType=Application\nName=Probe\nExec=" + (root / "handler.sh").string() +
              " %f\nMimeType=inode/directory;\n");
    write(root / "config/mimeapps.list", "[Default Applications]\ninode/directory=ovx-probe.desktop\n");
    // xdg-open asks the MIME defaults only when it thinks a display is there.
    for (auto [name, value] : {std::pair{"HOME", root.string()}, {"XDG_CONFIG_HOME", (root / "config").string()},
                               {"XDG_CONFIG_DIRS", (root / "config").string()}, {"XDG_DATA_HOME", (root / "data").string()},
                               {"XDG_DATA_DIRS", (root / "data").string()}, {"DISPLAY", ":ovx-test"},
                               {"XDG_CURRENT_DESKTOP", ""}, {"DESKTOP_SESSION", ""}}) {
      // Read and copied before the setenv below, which may invalidate the pointer that getenv
      // returned.
      const char* old = ::getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name, value.c_str(), 1);
    }
  }
  ~DesktopHome() {
    // Puts the environment back before the directories it points to are removed.
    for (const auto& [name, value] : saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::filesystem::remove_all(root);
  }
  // The stream is a temporary, so the file is flushed and closed when the statement ends; a script
  // still open for writing could not be executed.
  static void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }
};

// Children of this process that still have a /proc entry (running or zombie).
std::vector<pid_t> children_of_this_process() {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the entries of /proc named by digits alone are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may end between the listing and the read; it is then simply left out.
    if (!std::getline(stat, line)) continue;
    // The name in the second field may itself hold spaces and parentheses, so fields are counted
    // from the last one. From "42 (a) b) S 7 ..." this leaves "S 7 ...": state S, parent 7.
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(line.substr(paren + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) children.push_back(std::stoi(name));
  }
  return children;
}

// Polls about every 10 ms, for 10 s or a little more, and checks a last time after the final
// sleep. It serves conditions that no event loop reports, such as a file appearing or a process
// going away.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(OpenWithXdgOpen, ADirectoryReachesTheDefaultHandlerAndTheOpenerIsReaped) {
  DesktopHome home;
  // The spaces in the name would split the path if it were passed on unquoted anywhere on its way
  // to the handler.
  const std::filesystem::path folder = home.root / "folder to open";
  ASSERT_TRUE(open_with_xdg_open(folder.string()));
  // A successful return does not mean that the handler has run, so its file is waited for.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home.root / "opened"); }));
  std::ifstream opened(home.root / "opened");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(opened), {}), folder.string());
  // xdg-open has ended and nothing of it is left, not even a zombie.
  EXPECT_TRUE(eventually([] { return children_of_this_process().empty(); }));
}

TEST(OpenWithXdgOpen, RelativePathsAreMadeAbsolute) {
  DesktopHome home;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(home.root);
  auto opened_result = open_with_xdg_open("folder to open");
  // Restored before any assertion can leave the test, as the working directory belongs to the
  // whole process and `home` is about to be removed.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(opened_result);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home.root / "opened"); }));
  std::ifstream opened(home.root / "opened");
  // The handler got the full path, resolved against the directory that was current at the call,
  // although that has since changed back.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(opened), {}), (home.root / "folder to open").string());
  EXPECT_TRUE(eventually([] { return children_of_this_process().empty(); }));
}

// The application's command line, as its definition declares it.
const Json cli_definition = Json::parse(R"({
  "args": [{"name": "version", "short": "v", "required": false, "takesValue": false}],
  "subcommands": {
    "create-profile": {"args": [{"name": "profile", "required": true, "takesValue": true},
                                {"name": "enable-auto-login", "required": false}]},
    "login": {"args": [{"name": "profile", "short": "p", "required": true, "takesValue": true}]}
  }})").value();

TEST(CliPlugin, MatchesTheDefinition) {
  // The arguments come without the program's name. The cases cover short and long options, values
  // given as the next argument or after "=", and the error texts for a missing, unknown or
  // superfluous part.
  struct Case {
    std::vector<std::string> arguments;
    const char* matches;  // JSON, or the error text
  } cases[] = {
      {{}, R"({"args":{"version":{"occurrences":0,"value":false}},"subcommand":null})"},
      {{"-v"}, R"({"args":{"version":{"occurrences":1,"value":true}},"subcommand":null})"},
      {{"login", "-p", "studio"},
       R"({"args":{"version":{"occurrences":0,"value":false}},"subcommand":{"matches":{"args":{"profile":{"occurrences":1,"value":"studio"}},"subcommand":null},"name":"login"}})"},
      {{"create-profile", "--profile=a b", "--enable-auto-login"},
       R"({"args":{"version":{"occurrences":0,"value":false}},"subcommand":{"matches":{"args":{"enable-auto-login":{"occurrences":1,"value":true},"profile":{"occurrences":1,"value":"a b"}},"subcommand":null},"name":"create-profile"}})"},
      {{"login"}, "The following required arguments were not provided: --profile"},
      {{"login", "--profile"}, "The argument '--profile <profile>' requires a value but none was supplied"},
      {{"--verbose"}, "Found argument '--verbose' which wasn't expected, or isn't valid in this context"},
      {{"login", "-p", "x", "extra"}, "Found argument 'extra' which wasn't expected, or isn't valid in this context"},
      {{"--version=yes"}, "The argument '--version' takes no value"},
  };
  for (const Case& c : cases) {
    auto matches = cli_matches(cli_definition, c.arguments);
    // One comparison serves both outcomes: the JSON text on success, the error text otherwise. As
    // text is compared, the order of keys counts: "enable-auto-login" comes before "profile"
    // although the definition declares them the other way round.
    EXPECT_EQ(matches ? matches->dump() : matches.error(), c.matches) << ::testing::PrintToString(c.arguments);
  }
}

TEST(CliPlugin, AnswersThePagesCall) {
  AppConfig config;
  // The command line is given here as a list, so the answer does not depend on how the test
  // program itself was started.
  config.command_handler = with_cli_plugin(cli_definition, {"login", "-p", "studio"}, nullptr);
  auto host = HeadlessHost::create(std::move(config));
  WindowOptions options;
  options.label = "main";
  auto window = std::static_pointer_cast<HeadlessWindow>(*host->create_window(options));
  auto answer = host->call(*window, "plugin:cli|cli_matches", Json::object());
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(answer->value["subcommand"]["matches"]["args"]["profile"]["value"], "studio");
}

TEST(RecordingTray, RecordsAndPlaysTheUser) {
  RecordingDesktop desktop;
  std::vector<std::string> chosen;
  std::vector<TrayEvent::Kind> clicks;
  MenuItem hide, sign_out;
  hide.id = "hide";
  sign_out.id = "sign_out";
  sign_out.enabled = false;
  TrayOptions options;
  options.id = "main";
  options.icon = {1, 1, {1, 2, 3, 4}};
  options.menu = {hide, sign_out};
  options.menu_handler = [&](std::string_view id) { chosen.emplace_back(id); };
  options.event_handler = [&](const TrayEvent& event) { clicks.push_back(event.kind); };
  ASSERT_TRUE(desktop.create_tray(options));
  // The id "main" is taken, so a second tray with the same options is refused.
  EXPECT_FALSE(desktop.create_tray(options));
  auto tray = desktop.recording_tray("main");
  // A disabled item cannot be chosen and its handler stays silent: `chosen` ends with one entry,
  // from the choice made after the item was enabled.
  EXPECT_FALSE(tray->choose_menu_item("sign_out"));
  ASSERT_TRUE(tray->set_menu_item_enabled("sign_out", true));
  // An unknown id is reported as an error rather than ignored.
  EXPECT_EQ(tray->set_menu_item_enabled("nope", true).error(), Error::menu_item_not_found);
  EXPECT_TRUE(tray->choose_menu_item("sign_out"));
  tray->activate({TrayEvent::Kind::double_click});
  ASSERT_TRUE(tray->set_tooltip("Connected"));
  EXPECT_EQ(chosen, std::vector<std::string>{"sign_out"});
  EXPECT_EQ(clicks, std::vector<TrayEvent::Kind>{TrayEvent::Kind::double_click});
  EXPECT_EQ(tray->tooltip(), "Connected");
}

}  // namespace
}  // namespace ovx::host
