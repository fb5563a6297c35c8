#include "platform/host/bridge.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/host/detail/bridge_core.hpp"
#include "platform/host/origin.hpp"

namespace ovx::host {
namespace {

struct Captured {
  int answers = 0;
  bool ok = false;
  Json value;
};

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
  EXPECT_EQ(dropped.answers, 1);
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(dropped.value, "Command launch_portal was dropped without an answer");

  // Moving hands the one answer over; overwriting a pending responder drops (answers) it.
  Captured first, second;
  Responder a = capturing(first);
  Responder b = capturing(second);
  a = std::move(b);
  EXPECT_EQ(first.answers, 1);
  EXPECT_FALSE(first.ok);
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

class BridgeCoreTest : public testing::Test {
 protected:
  // Knows "add"; answers a + b.
  static bool handle(Invocation& call, Responder& responder) {
    if (call.command != "add") return false;
    const Json& args = *call.json();
    responder.resolve(args.at("a").get<int>() + args.at("b").get<int>());
    return true;
  }

  Captured deliver(std::string command, Json args, std::string origin = local_origin()) {
    Captured out;
    Invocation call{std::move(command), std::move(args), "main", std::move(origin)};
    Responder responder = capturing(out, call.command);
    core.deliver(call, responder);
    return out;
  }

  int handled = 0;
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

TEST_F(BridgeCoreTest, ListenersBelongToTheirWindowAndEvent) {
  Captured id = deliver("plugin:event|listen", {{"event", "greeting"}});
  ASSERT_TRUE(id.ok);
  EXPECT_TRUE(core.listeners().listening("main", "greeting"));
  EXPECT_FALSE(core.listeners().listening("about", "greeting"));
  EXPECT_FALSE(core.listeners().listening("main", "other"));

  EXPECT_FALSE(deliver("plugin:event|listen", {{"event", 7}}).ok);
  EXPECT_FALSE(deliver("plugin:event|unlisten", {{"event", "greeting"}}).ok);  // no id
  EXPECT_TRUE(deliver("plugin:event|unlisten", {{"event", "greeting"}, {"id", id.value}}).ok);
  EXPECT_FALSE(core.listeners().listening("main", "greeting"));
  // The event operations go through the authority like any command.
  EXPECT_EQ(deliver("plugin:event|listen", {{"event", "greeting"}}, "https://x.example").value,
            "Command plugin:event|listen not allowed by ACL");
  EXPECT_EQ(handled, 0);
}

TEST(EventScript, PayloadsBecomeScriptLiteralsWhateverTheyHold) {
  EXPECT_EQ(detail::event_script("locale-changed", {{"locale", "de"}}),
            R"(window.__OVX__&&window.__OVX__.__emit("locale-changed",{"locale":"de"});)");
  // Quotes, line separators and non-ASCII text stay inside the literal.
  const std::string script = detail::event_script("e", Json("\"</script>\u2028\xC3\xA9"));
  EXPECT_NE(script.find(R"("\"</script>\u2028\u00e9")"), std::string::npos) << script;
  // Invalid UTF-8 is replaced rather than failing the emit.
  EXPECT_NO_THROW(detail::event_script("e", Json("\xff")));
}

}  // namespace
}  // namespace ovx::host
