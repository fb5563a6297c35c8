/*
 * Runs whole applications on HeadlessHost, where the test's own thread is the main thread and its
 * queue moves on only when the test pumps it. TestApp supplies a handler with inline, threaded,
 * emitting and failing commands, and the tests call these from pages of several windows and
 * origins. Other tests cover navigation, closing, managed state and work handed to the main
 * thread. Wherever a worker waits for the main thread, the test has to pump before it joins.
 */
#include "platform/host/headless.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/host/origin.hpp"
#include "platform/runtime/manual_executor.hpp"

namespace ovx::host {
namespace {

using namespace std::chrono_literals;

// A small application: "add" answers inline, "slow_add" from a worker thread as a task command
// would, and "greet" emits an event to every page.
struct TestApp {
  // Counts the calls that got past the authority; the foreign-page test uses it to show that
  // refused commands never arrive here.
  std::atomic<int> calls{0};
  std::vector<std::thread> workers;
  std::shared_ptr<HeadlessHost> host;

  // A null authority leaves the choice to the host. The handler captures `this`, so a TestApp has
  // to stay where it was built.
  explicit TestApp(std::shared_ptr<Authority> authority = nullptr) {
    AppConfig config;
    config.identifier = "com.example.host-test";
    config.package = {"host-test", "1.2.3", "us", "a test", "ht"};
    config.authority = std::move(authority);
    config.command_handler = [this](Invocation& call, Responder& responder) { return handle(call, responder); };
    host = HeadlessHost::create(std::move(config));
  }
  // Joining here, before any member is destroyed, lets each worker finish its answer while the
  // host still exists, and a std::thread destroyed while joinable would end the process.
  ~TestApp() {
    for (auto& worker : workers) worker.join();
  }

  bool handle(Invocation& call, Responder& responder) {
    ++calls;
    const Json& args = *call.json();
    if (call.command == "add") {
      responder.resolve({{"sum", args.at("a").as_integer<int>().value_or(0) + args.at("b").as_integer<int>().value_or(0)}, {"window", call.window_label}});
    } else if (call.command == "slow_add") {
      // `args` is captured by value, because it refers into `call`, which need not outlive this
      // function. The responder moves along with it, so returning true here means "taken", not
      // "answered".
      workers.emplace_back([args, r = std::move(responder)]() mutable {
        r.resolve(args.at("a").as_integer<int>().value_or(0) + args.at("b").as_integer<int>().value_or(0));
      });
    } else if (call.command == "greet") {
      host->emit("greeting", {{"text", args.at("text")}});
      responder.resolve(nullptr);
    } else if (call.command == "fail") {
      responder.reject({{"code", "Other"}, {"details", "no"}});
    } else {
      return false;
    }
    return true;
  }

  std::shared_ptr<HeadlessWindow> open(std::string label, std::string url = "/") {
    WindowOptions options;
    options.label = std::move(label);
    options.url = std::move(url);
    auto window = host->create_window(std::move(options));
    EXPECT_TRUE(window.has_value());
    // Looks the window up again by its label to get the headless type, which has the inspection
    // methods the tests use.
    return host->window(window ? (*window)->label() : "");
  }
};

TEST(HeadlessHost, APageInvokesACommandGetsTheAnswerAndReceivesAnEvent) {
  TestApp app;
  auto main = app.open("main", "/?lng=de");
  auto about = app.open("about", "/about");
  // A path is resolved against the local base URL, and its query is kept.
  EXPECT_EQ(main->url(), "app://localhost/?lng=de");

  auto sum = app.host->call(*main, "add", {{"a", 2}, {"b", 3}});
  ASSERT_TRUE(sum);
  EXPECT_TRUE(sum->ok);
  EXPECT_EQ(sum->value, (Json{{"sum", 5}, {"window", "main"}}));

  auto failed = app.host->call(*main, "fail", Json::object());
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  // A rejection may carry any JSON value; the object reaches the page unchanged and is not turned
  // into text.
  EXPECT_EQ(failed->value.at("code"), "Other");

  // An answer from another thread reaches the page through the main loop.
  auto slow = app.host->call(*main, "slow_add", {{"a", 40}, {"b", 2}});
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->value, 42);

  // Only the page that listens receives the event.
  auto listened = app.host->call(*main, "plugin:event|listen", {{"event", "greeting"}, {"handler", 1}});
  ASSERT_TRUE(listened && listened->ok);
  // "about" sends the command but "main" has the listener, so this also shows that an event goes
  // to listeners and not to the caller.
  ASSERT_TRUE(app.host->call(*about, "greet", {{"text", "hello"}})->ok);
  // Runs what the emit has queued for the main thread before the received events are counted.
  app.host->pump();
  ASSERT_EQ(main->received_events().size(), 1u);
  EXPECT_EQ(main->received_events()[0].event, "greeting");
  EXPECT_EQ(main->received_events()[0].payload, (Json{{"text", "hello"}}));
  // The id delivered with the event is the one listen returned, which is how a page can match the
  // two.
  EXPECT_EQ(main->received_events()[0].event_id, listened->value.as_integer<uint64_t>().value_or(0));
  EXPECT_TRUE(about->received_events().empty());

  // A new document starts without the old one's listeners.
  ASSERT_TRUE(main->navigate("/create-profile"));
  app.host->emit("greeting", {{"text", "again"}});
  app.host->pump();
  // Still the one event from before: "again" found no listener after the navigation.
  EXPECT_EQ(main->received_events().size(), 1u);

  auto unknown = app.host->call(*main, "no_such_command", Json::object());
  EXPECT_EQ(unknown->value, "Command no_such_command not found");
}

TEST(HeadlessHost, AForeignPageReachesOnlyWhatTheAuthorityGrantsIt) {
  // Grants "add" to one remote origin in window main; everything to local pages.
  struct Grant final : Authority {
    // Local callers pass in any window. A remote one needs the window, the origin and the command
    // all to match, so "greet" from the granted site and "add" from window "other" both fail.
    bool allows(std::string_view command, const Caller& caller) const override {
      if (caller.local) return true;
      return caller.window_label == "main" && caller.origin == "https://monitor.example" && command == "add";
    }
  };
  TestApp app(std::make_shared<Grant>());
  auto main = app.open("main", "https://monitor.example/site?x=1");
  auto other = app.open("other", "http://127.0.0.1:8123/");

  EXPECT_TRUE(app.host->call(*main, "add", {{"a", 1}, {"b", 1}})->ok);
  EXPECT_EQ(app.host->call(*main, "greet", {{"text", "x"}})->value, "Command greet not allowed by ACL");
  EXPECT_EQ(app.host->call(*other, "add", {{"a", 1}, {"b", 1}})->value, "Command add not allowed by ACL");
  // A frame of another origin inside a granted page is judged by its own origin.
  auto framed = main->invoke_as("https://evil.example", "add", Json{{"a", 1}, {"b", 1}});
  // invoke_as returns before there is an answer, so the queue is pumped until one is ready, for 10
  // seconds at most.
  ASSERT_TRUE(app.host->pump_until([&] { return framed->ready(); }, 10s));
  EXPECT_FALSE(framed->get()->ok);
  // Of the four calls above only the granted "add" reached the handler.
  EXPECT_EQ(app.calls, 1);
}

TEST(HeadlessHost, WindowsFollowRequestsHooksAndTheCloseListener) {
  std::vector<std::string> loads;
  bool close_prevented = false;
  AppConfig config;
  // Vetoes the close of "main" alone and minimizes the window instead, as an application that
  // stays in the background might.
  config.close_request_listener = [&](Window& window, CloseRequest& request) {
    if (window.label() == "main") {
      request.prevent_close();
      close_prevented = true;
      (void)window.minimize();
    }
  };
  auto host = HeadlessHost::create(std::move(config));

  WindowOptions options;
  options.label = "main";
  options.visible = false;
  options.navigation_filter = [](std::string_view url) { return !url.starts_with("https://evil."); };
  options.page_load_hook = [&](Window&, std::string_view url, PageLoad event) {
    loads.push_back((event == PageLoad::started ? "started " : "finished ") + std::string(url));
  };
  ASSERT_TRUE(host->create_window(options));
  // `options` is reused unchanged, so the label is already taken.
  EXPECT_EQ(host->create_window(options).error(), Error::window_exists);
  options.label = "bad";
  // Neither a path beginning with "/" nor a URL with a scheme, so the window is refused before it
  // exists.
  options.url = "relative";
  EXPECT_EQ(host->create_window(options).error(), Error::invalid_url);

  auto main = host->window("main");
  EXPECT_FALSE(main->visible());
  // Focusing a hidden window also shows it; the window was created with visible = false.
  ASSERT_TRUE(main->set_focus());
  EXPECT_TRUE(main->visible() && main->focused());
  ASSERT_TRUE(main->set_title("Title"));
  EXPECT_EQ(main->title(), "Title");
  ASSERT_TRUE(main->set_zoom(1.25));
  EXPECT_EQ(main->zoom(), 1.25);

  // navigate reports success even though the filter turns the URL down; only the unchanged address
  // shows the refusal.
  ASSERT_TRUE(main->navigate("https://evil.example/"));
  EXPECT_EQ(main->url(), "app://localhost/");  // refused by the filter
  // Navigation from a worker waits for the main thread, where filter and hooks run.
  std::atomic<bool> navigated{false};
  std::thread worker([&] {
    EXPECT_TRUE(main->navigate("/about"));
    navigated = true;
  });
  // The worker is blocked inside navigate until this thread runs the queue. Joining it first would
  // leave both threads waiting for each other.
  ASSERT_TRUE(host->pump_until([&] { return navigated.load(); }, 10s));
  worker.join();
  // Only "/about" appears: neither the window's first page nor the refused navigation called the
  // hook.
  EXPECT_EQ(loads, (std::vector<std::string>{"started app://localhost/about", "finished app://localhost/about"}));

  // request_close asks the listener, which vetoes it here. close() further down does not ask and
  // ends the same window.
  main->request_close();
  host->pump();
  EXPECT_TRUE(close_prevented);
  EXPECT_TRUE(main->minimized());
  EXPECT_FALSE(main->closed());

  ASSERT_TRUE(main->close());
  EXPECT_EQ(host->get_window("main"), nullptr);
  // The shared pointer keeps the object usable after closing, and its calls then report
  // window_closed.
  EXPECT_EQ(main->url().error(), Error::window_closed);
}

TEST(HeadlessHost, ManagedStateByTypeAndTheMainThread) {
  TestApp app;
  struct Settings {
    int value = 7;
  };
  EXPECT_EQ(app.host->state<Settings>(), nullptr);
  app.host->manage(std::make_shared<Settings>());
  EXPECT_EQ(app.host->state<Settings>()->value, 7);
  // The state is keyed by type, so a second Settings is a fatal error. The death test runs it in a
  // child process, and the state here is untouched.
  EXPECT_DEATH(app.host->manage(std::make_shared<Settings>()), "already managed");

  EXPECT_EQ(app.host->package_info().version, "1.2.3");
  EXPECT_EQ(app.host->engine_version(), "2.50.6");
  EXPECT_EQ(app.host->block_on_main([] { return 3; }), 3);  // inline on the main thread

  std::atomic<int> from_worker{0};
  // The lambda returns 1 only if it really ran on the main thread; the worker sleeps in
  // block_on_main until the pump below gets to it.
  std::thread worker([&] { from_worker = app.host->block_on_main([&] { return app.host->on_main_thread() ? 1 : 2; }).value(); });
  ASSERT_TRUE(app.host->pump_until([&] { return from_worker.load() != 0; }, 10s));
  worker.join();
  EXPECT_EQ(from_worker, 1);

  // A task awaits work on the main thread; it completes once the main queue has run it.
  runtime::ManualExecutor executor;
  std::atomic<int> from_task{0};
  // Host and result come in as parameters because a coroutine keeps its parameters in its own
  // frame, while captures would stay in the lambda object. They are references, so both must
  // outlive the task.
  auto task = [](App& host, std::atomic<int>& out) -> runtime::Task<void> {
    out = (co_await host.run_on_main([&host] { return host.on_main_thread() ? 10 : 20; })).value();
  };
  auto handle = executor.spawn(task(*app.host, from_task));
  // Runs the task up to its co_await, which queues the lambda for the main thread. The result
  // stays 0 until the pump has run that one item and the executor has then resumed the task.
  executor.run_until_idle();
  EXPECT_EQ(from_task, 0);
  EXPECT_EQ(app.host->pump(), 1u);
  executor.run_until_idle();
  EXPECT_EQ(from_task, 10);

  app.host->exit(3);
  // The restart request is kept beside the exit code and does not overwrite the 3.
  app.host->restart();
  EXPECT_EQ(app.host->exit_code(), 3);
  EXPECT_TRUE(app.host->restart_requested());
}

}  // namespace
}  // namespace ovx::host
