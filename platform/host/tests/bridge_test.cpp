/*
 * Drives the bridge between page and host without any window: a Responder writes its answer into a
 * Captured, and BridgeCore::deliver runs an Invocation through the authority, the event commands
 * and the handler. The Responder tests pin down that a command gets exactly one answer, even when
 * it is dropped or moved. The BridgeCore tests cover refusals, throwing handlers and the listener
 * table. The last test checks the script text that carries an event into a page.
 */
#include "platform/host/bridge.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/host/detail/bridge_core.hpp"
#include "platform/host/origin.hpp"

namespace ovx::host {
namespace {

struct Captured {
  // A count and not a flag, so that a missing answer (0) and a repeated one (2) both show up.
  int answers = 0;
  bool ok = false;
  Json value;
};

// The responder keeps a reference to `into`, so the Captured must outlive it and whatever it is
// moved into.
Responder capturing(Captured& into, std::string command = "cmd") {
  return Responder(std::move(command), [&into](bool ok, Json value) {
    ++into.answers;
    into.ok = ok;
    into.value = std::move(value);
  });
}

TEST(Responder, AnswersOnceAndADroppedOneFailsThePage) {
  Captured resolved;
  {
    Responder r = capturing(resolved);
    r.resolve(Json{{"sum", 5}});
    EXPECT_FALSE(r.pending());
  }
  EXPECT_EQ(resolved.answers, 1);
  EXPECT_TRUE(resolved.ok);
  EXPECT_EQ(resolved.value, (Json{{"sum", 5}}));

  Captured dropped;
  { Responder r = capturing(dropped, "launch_portal"); }
  // The answer came from the destructor at the closing brace above, with the command's name in its
  // text.
  EXPECT_EQ(dropped.answers, 1);
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(dropped.value, "Command launch_portal was dropped without an answer");

  // Moving hands the one answer over; overwriting a pending responder drops (answers) it.
  Captured first, second;
  Responder a = capturing(first);
  Responder b = capturing(second);
  // Two things happen here: the answer `a` still owed to `first` is given as a failure, and `a`
  // takes over the one `b` owed to `second`.
  a = std::move(b);
  EXPECT_EQ(first.answers, 1);
  EXPECT_FALSE(first.ok);
  // The responder moves into the thread's closure and answers there. The join makes the write to
  // `second` visible before it is read.
  std::thread([r = std::move(a)]() mutable { r.reject("late"); }).join();
  EXPECT_EQ(second.answers, 1);
  EXPECT_EQ(second.value, "late");
}

TEST(ResponderDeathTest, SecondAnswerIsABug) {
  EXPECT_DEATH(
      {
        Captured c;
        Responder r = capturing(c);
        r.resolve(nullptr);
        r.resolve(nullptr);
      },
      "answered twice");
}

class BridgeCoreTest : public ::testing::Test {
 protected:
  // Knows "add"; answers a + b.
  static bool handle(Invocation& call, Responder& responder) {
    // Returning false leaves the responder unanswered, and deliver then reports the command as not
    // found.
    if (call.command != "add") return false;
    const Json& args = *call.json();
    // Thrown before anything is resolved, so the responder is still pending when the exception
    // reaches deliver.
    if (!args.contains("b")) throw std::invalid_argument("add needs b");
    responder.resolve(args.at("a").as_integer<int>().value_or(0) + args.at("b").as_integer<int>().value_or(0));
    return true;
  }

  Captured deliver(std::string command, Json args, std::string origin = local_origin()) {
    Captured out;
    Invocation call{std::move(command), std::move(args), "main", std::move(origin)};
    // The name is read from `call`, because `command` was moved from on the line before.
    Responder responder = capturing(out, call.command);
    core.deliver(call, responder);
    return out;
  }

  int handled = 0;
  // The wrapper counts calls that get as far as the handler, which lets a test tell a refusal by
  // the core from a failure in the command. The null authority selects the default one, which
  // admits the local origin and refuses the foreign ones tried below.
  detail::BridgeCore core{[this](Invocation& call, Responder& r) {
                            ++handled;
                            return handle(call, r);
                          },
                          nullptr};
};

TEST_F(BridgeCoreTest, AnswersCommandsUnknownNamesAndRefusals) {
  Captured sum = deliver("add", {{"a", 2}, {"b", 3}});
  EXPECT_TRUE(sum.ok);
  EXPECT_EQ(sum.value, 5);

  // Command names are case-sensitive: "Add" passes the authority but is not "add".
  Captured unknown = deliver("Add", {});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "Command Add not found");

  // A foreign page never reaches the handler under the default authority.
  handled = 0;
  for (const char* origin : {"http://127.0.0.1:8080", "https://app.localhost", "null"}) {
    SCOPED_TRACE(origin);
    Captured refused = deliver("add", {{"a", 1}, {"b", 1}}, origin);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Command add not allowed by ACL");
  }
  EXPECT_EQ(handled, 0);
}

TEST_F(BridgeCoreTest, AThrowingHandlerAnswersAnErrorAndTheProcessGoesOn) {
  Captured missing_arg = deliver("add", {{"a", 2}});  // the handler throws without "b"
  EXPECT_EQ(missing_arg.answers, 1);
  EXPECT_FALSE(missing_arg.ok);
  // The page gets a fixed text; the exception's own message, "add needs b", does not reach it.
  EXPECT_EQ(missing_arg.value, "Command add failed");
  EXPECT_TRUE(deliver("add", {{"a", 2}, {"b", 2}}).ok);
}

TEST_F(BridgeCoreTest, ListenersBelongToTheirWindowAndEvent) {
  Captured first = deliver("plugin:event|listen", {{"event", "greeting"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
  // Leaves out "target", which is optional. Each listen gets its own event id, even for the same
  // event in the same window.
  Captured second = deliver("plugin:event|listen", {{"event", "greeting"}, {"handler", 9}});
  ASSERT_TRUE(first.ok && second.ok);
  ASSERT_NE(first.value, second.value);
  auto entries = core.listeners().of("main", "greeting");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].event_id, first.value.as_integer<uint64_t>().value_or(0));
  EXPECT_EQ(entries[0].handler, 7u);
  EXPECT_TRUE(core.listeners().of("about", "greeting").empty());
  EXPECT_TRUE(core.listeners().of("main", "other").empty());

  struct Case {
    const char* name;
    const char* command;
    Json args;
    const char* want;
  };
  const Case refusals[] = {
      {"event_not_text", "plugin:event|listen", {{"event", 7}, {"handler", 1}},
       "command plugin:event|listen missing required key event"},
      {"no_handler", "plugin:event|listen", {{"event", "e"}}, "command plugin:event|listen missing required key handler"},
      {"not_an_object", "plugin:event|listen", Json::array(), "command plugin:event|listen missing required key event"},
      {"no_event_id", "plugin:event|unlisten", {{"event", "greeting"}},
       "command plugin:event|unlisten missing required key eventId"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    Captured refused = deliver(c.command, c.args);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, c.want);
  }

  // Removal goes by the event id that listen returned, so handler 7 disappears and handler 9
  // stays.
  EXPECT_TRUE(deliver("plugin:event|unlisten", {{"event", "greeting"}, {"eventId", first.value}}).ok);
  ASSERT_EQ(core.listeners().of("main", "greeting").size(), 1u);
  EXPECT_EQ(core.listeners().of("main", "greeting")[0].handler, 9u);
  core.listeners().clear("main");
  EXPECT_TRUE(core.listeners().of("main", "greeting").empty());

  // The event operations go through the authority like any command.
  EXPECT_EQ(deliver("plugin:event|listen", {{"event", "greeting"}, {"handler", 1}}, "https://x.example").value,
            "Command plugin:event|listen not allowed by ACL");
  // The core answers the event commands itself, malformed ones included, so the handler has not
  // run once in this test.
  EXPECT_EQ(handled, 0);
}

TEST(EventScript, PayloadsBecomeScriptLiteralsWhateverTheyHold) {
  EXPECT_EQ(detail::event_script("locale-changed", {{"locale", "de"}}, {{3, 7}, {4, 9}}),
            R"(window.__OVX_INTERNALS__&&window.__OVX_INTERNALS__.__deliver([[3,7],[4,9]],"locale-changed",{"locale":"de"});)");
  // Quotes, line separators and non-ASCII text stay inside the literal.
  const std::string script = detail::event_script("e", Json("\"</script>\u2028\xC3\xA9"), {});
  EXPECT_NE(script.find(R"("\"</script>\u2028\u00e9")"), std::string::npos) << script;
  // Invalid UTF-8 is replaced rather than failing the emit.
  EXPECT_NO_THROW(detail::event_script("e", Json("\xff"), {}));
}

}  // namespace
}  // namespace ovx::host
