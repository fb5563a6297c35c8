/*
 * Drives the loopback callback server through raw client sockets, so that the exact bytes of
 * requests and answers, the reuse of connections and their closing are all visible. The fixture
 * starts a fresh server on its own runtime for each test; a request goes out through round_trip()
 * or a hand-held socket, and the stored outcome is then read under the server's lock. The stop
 * tests depend on order: a connection must have been answered once before the stop, or it may
 * still sit in the listening queue. One test replaces accept() for the whole executable through a
 * flag. The last tests call the page renderer and the request parser directly.
 */
#include "src/signin/callback_server.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace zarn::oauth::callback_server {
namespace {

// A client socket on the loopback port; -1 when the connection is refused.
int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    // The descriptor is closed before this return, so a caller that gets -1 has nothing to clean
    // up.
    return -1;
  }
  return fd;
}

// A status of 0 marks an answer that could not be read, since read_answer() returns a default
// value when the connection closes or stays silent too long.
struct RawAnswer {
  int status = 0;
  std::string head, body;
};

// Reads one response (its Content-Length framing) from the connection.
RawAnswer read_answer(int fd, std::string& pending) {
  char buf[8192];
  // Appends whatever has arrived to pending. It returns false after five seconds of silence, on an
  // error and when the peer closes, so a server that never answers fails a test instead of hanging
  // it.
  auto fill = [&] {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending.append(buf, static_cast<size_t>(n));
    return true;
  };
  size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return {};
  RawAnswer a;
  a.head = pending.substr(0, end);
  // The code follows "HTTP/1.1 ", which is nine characters, so in "HTTP/1.1 404 Not Found" the
  // three characters from offset 9 are "404".
  a.status = std::stoi(a.head.substr(9, 3));
  size_t at = a.head.find("content-length: ");
  // The name is searched in lower case, as the server writes it, and the number starts 16
  // characters on, after the colon and space. Without the header the body counts as empty.
  size_t length = at == std::string::npos ? 0 : std::stoul(a.head.substr(at + 16));
  while (pending.size() < end + 4 + length)
    if (!fill()) return {};
  a.body = pending.substr(end + 4, length);
  // Bytes past this answer stay in pending, because two answers on one connection can arrive in a
  // single read. The caller must therefore pass the same string for the next answer.
  pending.erase(0, end + 4 + length);
  return a;
}

// Uses a new connection for one request and closes it after the answer, so no unread bytes carry
// over between table rows.
RawAnswer round_trip(uint16_t port, const std::string& request) {
  int fd = connect_loopback(port);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string pending;
  RawAnswer a = read_answer(fd, pending);
  ::close(fd);
  return a;
}

std::string get(std::string_view target) { return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", target); }

// Wraps the plain call in a task so that block_on() runs it inside the runtime.
ovx::runtime::Task<std::expected<CallbackServer, Error>> start_from_task() { co_return start_callback_server(); }

class CallbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = runtime.block_on(start_from_task());
    ASSERT_TRUE(started) << display_text(started.error());
    server.emplace(std::move(*started));
  }
  std::optional<CallbackOutcome> outcome() {
    // The lock is held until the copy has been made, since the server's tasks write the outcome
    // while the test thread reads it.
    auto lock = lock_callback_outcome(*server->outcome);
    return server->outcome->outcome;
  }
  // Declared before the server, so it is destroyed after it: the handle still has its runtime when
  // it goes away.
  ovx::runtime::Runtime runtime{ovx::runtime::RuntimeOptions{2, 4}};
  std::optional<CallbackServer> server;
};

TEST_F(CallbackServerTest, RequestsThatStoreNothing) {
  struct Row {
    const char* name;
    std::string request;
    int status;
    std::string body;
  } rows[] = {
      {"favicon", get("/favicon.ico"), 404, "Not Found"},
      {"trailing slash", get("/oauth/callback/"), 404, "Not Found"},
      {"other case", get("/OAuth/callback?code=a&state=b"), 404, "Not Found"},
      {"code only", get("/oauth/callback?code=a"), 400, "Missing required parameters (code or state)"},
      {"state only", get("/oauth/callback?state=s"), 400, "Missing required parameters (code or state)"},
      {"empty authority", get("http:///oauth/callback?code=a&state=b"), 400, "Invalid callback URL"},
      {"no version", "GET /oauth/callback\r\n\r\n", 400, ""},
  };
  // One server takes all the rows, so the two checks after the loop show that none of these
  // requests stored anything.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawAnswer a = round_trip(server->port, row.request);
    EXPECT_EQ(a.status, row.status);
    EXPECT_EQ(a.body, row.body);
    // Plain refusals carry no content type, unlike the HTML pages of the requests that store an
    // outcome.
    EXPECT_EQ(a.head.find("content-type"), std::string::npos);
  }
  EXPECT_FALSE(server->outcome_ready->load());
  EXPECT_FALSE(outcome());
}

TEST_F(CallbackServerTest, QualifyingRequestsStoreTheirOutcome) {
  struct Row {
    const char* name;
    std::string request;
    CallbackOutcome want;
    std::string page_shows;
  } rows[] = {
      {"success", get("/oauth/callback?code=c1&state=s1"), CallbackSuccess{"c1", "s1"}, "Authentication Successful"},
      {"post with a body", "POST /oauth/callback?code=c2&state=s2 HTTP/1.1\r\nContent-Length: 5\r\n\r\nxxxxx",
       CallbackSuccess{"c2", "s2"}, "\u2713"},
      {"empty values", get("/oauth/callback?code=&state="), CallbackSuccess{"", ""}, "#4CAF50"},
      {"last repeated name", get("/oauth/callback?code=1&code=2&state=s"), CallbackSuccess{"2", "s"}, "\u2713"},
      {"error wins", get("/oauth/callback?error=access_denied&code=c&state=s"),
       CallbackError{"access_denied", std::nullopt, "s"}, "OVX could not complete the sign-in request."},
      {"error without state", get("/oauth/callback?error=server_error"), CallbackError{"server_error", std::nullopt, std::nullopt},
       "\u2715"},
      {"escaped description", get("/oauth/callback?error=e&error_description=a+b%26%3Cc%3E&state=s"),
       CallbackError{"e", "a b&<c>", "s"}, "<p>a b&amp;&lt;c&gt;</p>"},
      {"absolute form", get("http://127.0.0.1:1/oauth/callback?code=c3&state=s3"), CallbackSuccess{"c3", "s3"}, "\u2713"},
  };
  // The server stays up between rows and a later outcome replaces the earlier one. The ready flag
  // is not cleared here, so it is the comparison of the outcome that tells one row from the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawAnswer a = round_trip(server->port, row.request);
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.head.find("content-type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(a.body.find(row.page_shows), std::string::npos) << a.body;
    EXPECT_TRUE(server->outcome_ready->load());
    EXPECT_EQ(outcome(), std::optional<CallbackOutcome>(row.want));
  }
}

TEST_F(CallbackServerTest, AnErrorRedirectIsLoggedWithItsDescriptionInTaggedForm) {
  auto log = std::make_shared<ovx::base::log::CaptureSink>();
  ovx::base::log::ScopedSink scope{log};
  ASSERT_EQ(round_trip(server->port, get("/oauth/callback?error=e&error_description=say+%22hi%22%0A")).status, 200);
  ASSERT_EQ(round_trip(server->port, get("/oauth/callback?error=bare")).status, 200);
  using ovx::base::log::Level;
  // The query decodes to say "hi" followed by a newline. The log shows it quoted and escaped
  // inside Some(...), so a description cannot break the log line in two; an absent one is written
  // as None.
  EXPECT_TRUE(log->contains(Level::error, target, R"(OAuth callback returned error: e (Some("say \"hi\"\n")))"));
  EXPECT_TRUE(log->contains(Level::error, target, "OAuth callback returned error: bare (None)"));
}

TEST_F(CallbackServerTest, KeepAliveConnectionOutlivesTheStopWhileNewOnesAreRefused) {
  int fd = connect_loopback(server->port);
  ASSERT_GE(fd, 0);
  std::string pending;
  // Both requests go out in one send, so the server must keep the bytes after the first request
  // and answer them in order.
  const std::string two = get("/oauth/callback?code=a&state=1") + get("/oauth/callback?code=b&state=2");
  ASSERT_EQ(::send(fd, two.data(), two.size(), MSG_NOSIGNAL), static_cast<ssize_t>(two.size()));
  EXPECT_EQ(read_answer(fd, pending).status, 200);
  EXPECT_EQ(read_answer(fd, pending).status, 200);
  EXPECT_EQ(outcome(), std::optional<CallbackOutcome>(CallbackSuccess{"b", "2"}));

  stop_callback_server(*server);
  // A repeated stop must do nothing: the first one has already used up the shutdown handle.
  stop_callback_server(*server);
  EXPECT_FALSE(server->shutdown);
  bool refused = false;
  // The listening socket closes some time after the stop call returns, so connections are tried
  // for up to 200 rounds of 10 ms, about two seconds, until one is refused.
  for (int i = 0; i < 200 && !refused; ++i) {
    int other = connect_loopback(server->port);
    refused = other < 0;
    if (other >= 0) {
      ::close(other);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_TRUE(refused);
  const std::string third = get("/favicon.ico");
  ASSERT_EQ(::send(fd, third.data(), third.size(), MSG_NOSIGNAL), static_cast<ssize_t>(third.size()));
  // The connection opened before the stop still gets its answer, although new ones are refused by
  // now.
  EXPECT_EQ(read_answer(fd, pending).status, 404);
  ::close(fd);
}

// A request that never completes holds its connection past the stop (a persistent connection is
// still answered then), but not past the end of the attempt: dropping the handle closes it.
TEST_F(CallbackServerTest, HalfSentRequestsCloseWhenTheAttemptEnds) {
  std::vector<int> clients;
  for (int i = 0; i < 20; ++i) {
    int fd = connect_loopback(server->port);
    ASSERT_GE(fd, 0);
    // One whole request first: once it is answered the server has the connection (a queued one
    // would be reset with the listening socket at the stop).
    const std::string first = get("/favicon.ico");
    ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
    std::string pending;
    ASSERT_EQ(read_answer(fd, pending).status, 404);
    // These 14 bytes end in the middle of the request line, so the server keeps waiting for the
    // rest on this connection.
    ASSERT_EQ(::send(fd, "GET /oauth/cal", 14, MSG_NOSIGNAL), 14);
    clients.push_back(fd);
  }
  stop_callback_server(*server);
  pollfd first{clients[0], POLLIN, 0};
  // A result of 0 means that neither data nor a close arrived within 200 ms, so the half-sent
  // request outlived the stop.
  EXPECT_EQ(::poll(&first, 1, 200), 0) << "closed at the stop already";
  server.reset();
  for (int fd : clients) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1) << "still open after the attempt ended";
    char byte;
    // Both 0 for an orderly close and -1 for a reset count as closed; a byte of data would be
    // wrong, since the request was never completed.
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
  }
}

// While set, accept() fails with EMFILE and leaves the connection queued, as the kernel does when
// the process has no descriptor free. Taking every descriptor for real cannot be tested here: the
// undefined-behaviour sanitizer needs a pipe to probe an object's type, and without one it reports
// the first type it has not checked before, so such a test would pass only after tests that
// happened to check those types.
std::atomic<bool> out_of_descriptors{false};
// Counts the accept() calls failed on purpose, which lets the test tell a loop that waits from one
// that spins.
std::atomic<int> refused_accepts{0};

// Ties the flag to a scope. An ASSERT that returns early from the test still clears it, so later
// tests can accept connections again.
struct OutOfDescriptors {
  OutOfDescriptors() { out_of_descriptors.store(true); }
  ~OutOfDescriptors() { out_of_descriptors.store(false); }
};

}  // namespace
}  // namespace zarn::oauth::callback_server

// Every accept() of this executable comes here first (a definition in the executable comes before
// the C library's).
extern "C" int accept(int fd, sockaddr* __restrict address, socklen_t* __restrict length) {
  using zarn::oauth::callback_server::out_of_descriptors;
  if (out_of_descriptors.load()) {
    ++zarn::oauth::callback_server::refused_accepts;
    errno = EMFILE;
    return -1;
  }
  using Accept = int (*)(int, sockaddr*, socklen_t*);
  // RTLD_NEXT finds the definition after this one, the C library's. A plain call to accept() would
  // come back here and recurse without end. The static is initialized once, even with several
  // threads arriving together.
  static const auto next = reinterpret_cast<Accept>(::dlsym(RTLD_NEXT, "accept"));
  return next(fd, address, length);
}

namespace zarn::oauth::callback_server {
namespace {

// A queued connection that cannot be accepted keeps the listening socket readable: the loop waits
// between tries rather than spinning, and serves the connection once descriptors are free again.
TEST_F(CallbackServerTest, ExhaustedDescriptorsMakeTheAcceptLoopWaitNotSpin) {
  auto log = std::make_shared<ovx::base::log::CaptureSink>();
  ovx::base::log::ScopedSink scope{log};
  int client = -1;
  {
    OutOfDescriptors exhausted;
    refused_accepts.store(0);
    client = connect_loopback(server->port);  // queued by the kernel
    ASSERT_GE(client, 0);
    const std::string request = get("/favicon.ico");
    ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Gives the accept loop up to five seconds to meet the queued connection; the count over the
    // next 300 ms would mean nothing before the first refusal.
    for (int i = 0; i < 500 && refused_accepts.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(refused_accepts.load(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Waits of 5 ms doubling: about seven tries in that time; a spinning loop makes thousands.
    EXPECT_LT(refused_accepts.load(), 20) << "accepts tried while none could succeed";
  }
  // The guard has gone out of scope, so the loop's next try succeeds. The request sent earlier is
  // still waiting in the socket and needs no second send.
  std::string pending;
  EXPECT_EQ(read_answer(client, pending).status, 404);
  ::close(client);
  EXPECT_TRUE(log->contains(ovx::base::log::Level::warning, target,
                            "Accepting a callback connection failed: Too many open files; waiting before the next try"));
}

TEST(CallbackPage, EscapesEveryTextAndKeepsItsShape) {
  // Text that already looks escaped is escaped again: the ampersand of "&amp;" becomes
  // "&amp;amp;", so the page shows exactly the characters it was given.
  EXPECT_EQ(escape_html("&amp; <a href=\"x\">'"), "&amp;amp; &lt;a href=&quot;x&quot;&gt;&#39;");
  std::string page = render_callback_page("<t>", "h&", "m\"", "c'", false);
  EXPECT_TRUE(page.starts_with("\n<!DOCTYPE html>\n<html>\n    <head>\n        <meta charset=\"utf-8\">\n"));
  EXPECT_TRUE(page.ends_with("    </body>\n</html>\n"));
  // The false passed above selects the failure look, hence the cross and this colour.
  for (std::string_view part : {"<title>&lt;t&gt;</title>", "<h1>h&amp;</h1>", "<p>m&quot;</p>", "<p>c&#39;</p>",
                                "<div class=\"status-symbol\">\u2715</div>", "color: #D13212;"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
}

TEST(RequestHead, FramingAndPersistence) {
  // HTTP/1.0 closes by default, so persistence here comes from the Connection header, whose value
  // matches in any letter case. The three body bytes after the blank line are not part of the
  // head.
  auto head = std::get<RequestHead>(parse_request_head("POST /x HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-Length: 3\r\n\r\nabc"));
  EXPECT_EQ(head.method, "POST");
  EXPECT_EQ(head.content_length, 3u);
  EXPECT_TRUE(head.keep_alive);
  EXPECT_FALSE(std::get<RequestHead>(parse_request_head("GET / HTTP/1.1\r\nconnection: close\r\n\r\n")).keep_alive);
  // Without the blank line the head is unfinished, which asks for more input and is no error.
  EXPECT_TRUE(std::holds_alternative<NeedMore>(parse_request_head("GET / HTTP/1.1\r\nHost: a\r\n")));
  // Two different lengths leave the end of the body undecided, so the request is refused; picking
  // one could make body bytes pass for the next request.
  EXPECT_EQ(std::get<BadRequest>(parse_request_head("GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n")).status, 400);
  // Input this long without an end of the head is answered with 431 and not with NeedMore, which
  // bounds what a client can make the server buffer.
  EXPECT_EQ(std::get<BadRequest>(parse_request_head(std::string(70000, 'a'))).status, 431);
}

}  // namespace
}  // namespace zarn::oauth::callback_server
