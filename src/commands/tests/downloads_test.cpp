// Downloads and log saving against a loopback HTTPS server, into a download directory that a
// temporary user-dirs.dirs names. The events are read as the page's listener received them.
#include "src/commands/downloads.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "src/commands/tests/harness.hpp"
#include "src/commands/tests/loopback_https.hpp"
#include "testing/update_server.hpp"

namespace zarn::commands {
namespace {

namespace fs = std::filesystem;
using ovx::testing::UpdateServer;
using ovx::testing::UpdateServerAnswer;

struct Seen {
  std::string event;
  Json payload;
};

struct DownloadWorld {
  // A home of each test's own, in `base`: reserved paths outlive a test within the process.
  fs::path home;
  inline static int homes = 0;
  fs::path downloads = home / "Downloads";
  ovx::base::FixedEnvironment env{{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()}};
  std::unique_ptr<UpdateServer> server = testing::start_https_server();
  testing::Harness h{"downloads", [this] {
                       Services s = default_services();
                       s.environment = &env;
                       s.http_client_options = testing::test_client_options;
                       return s;
                     }()};

  explicit DownloadWorld(bool named = true, bool create = true, const fs::path& base = fs::temp_directory_path())
      : home(testing::fresh_directory(std::string("downloads-") +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                          std::to_string(++homes),
                                      base)) {
    if (named) testing::put(home / ".config" / "user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    if (create) fs::create_directories(downloads);
    for (const char* event : {"download-started", "download-saving", "download-complete", "download-failed"}) {
      auto answer = h.call("plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", 1}});
      EXPECT_TRUE(answer.ok) << answer.value.dump();
    }
  }
  ~DownloadWorld() { fs::remove_all(home); }

  std::string url(std::string_view path) const { return fmt::format("https://localhost:{}{}", server->port(), path); }
  ovx::host::Answer get(const std::string& url) { return h.call("download", {{"input", {{"url", url}}}}); }
  // The events since the last call, for one invocation.
  std::vector<Seen> take_events() {
    std::vector<Seen> out;
    const auto all = h.main->received_events();
    for (size_t i = m_seen; i < all.size(); ++i) out.push_back({all[i].event, all[i].payload});
    m_seen = all.size();
    return out;
  }
  std::vector<std::string> names(const std::vector<Seen>& events) {
    std::vector<std::string> out;
    for (const Seen& e : events) out.push_back(e.event);
    return out;
  }
  // Everything the download directory holds, hidden files included.
  std::set<std::string> listing() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(downloads)) out.insert(entry.path().filename().string());
    return out;
  }
  // Waits (ten seconds at most) for the temporary file beside `name`: its write is under way.
  void wait_until_writing(const std::string& name) const {
    const auto started = [&] {
      return std::ranges::any_of(listing(), [&](const std::string& entry) { return entry.starts_with("." + name + ".tmp."); });
    };
    for (int i = 0; i < 1000 && !started(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  size_t m_seen = 0;
};

using Names = std::vector<std::string>;

TEST(Downloads, SavesTheBodyWithItsAnnouncedSize) {
  DownloadWorld w;
  w.server->route("/jobs/report.zip", {{200, "zip bytes"}});
  auto answer = w.get(w.url("/jobs/report.zip?token=1#frag"));
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, nullptr);
  auto events = w.take_events();
  ASSERT_EQ(w.names(events), (Names{"download-started", "download-saving", "download-complete"}));
  const std::string id(events[0].payload["downloadId"].as_string().value_or(""));
  EXPECT_EQ(id.size(), 20u);
  EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
  EXPECT_EQ(events[0].payload["sizeInBytes"], 0);
  EXPECT_EQ(events[0].payload["downloadLocation"], "");
  const std::string path = (w.downloads / "report.zip").string();
  EXPECT_EQ(events[1].payload, (Json{{"downloadId", id}, {"url", w.url("/jobs/report.zip?token=1#frag")},
                                     {"downloadLocation", path}, {"sizeInBytes", 9}, {"error", ""}}));
  EXPECT_EQ(events[2].payload, events[1].payload);
  EXPECT_EQ(testing::read_text(path), "zip bytes");
  EXPECT_EQ(w.listing(), (std::set<std::string>{"report.zip"}));
  EXPECT_EQ(w.server->requests().back().target, "/jobs/report.zip?token=1");
}

TEST(Downloads, BodiesWithoutLengthOrTooLargeForThirtyTwoBits) {
  DownloadWorld w;
  UpdateServerAnswer unannounced(200, "to the close");
  unannounced.content_length = false;
  // Announced above 4 GiB, cut after three bytes: refused, never kept short.
  UpdateServerAnswer huge(200, "abc", {{"Content-Length", "5000000000"}});
  huge.content_length = false;
  UpdateServerAnswer cut(200, "0123456789");
  cut.cut_after = 4;
  w.server->route("/a/open.bin", {unannounced});
  w.server->route("/a/huge.bin", {huge});
  w.server->route("/a/cut.bin", {cut});

  w.get(w.url("/a/open.bin"));
  auto events = w.take_events();
  ASSERT_EQ(w.names(events), (Names{"download-started", "download-saving", "download-complete"}));
  EXPECT_EQ(events[2].payload["sizeInBytes"], 0);
  EXPECT_EQ(testing::read_text(w.downloads / "open.bin"), "to the close");

  for (const char* name : {"huge.bin", "cut.bin"}) {
    SCOPED_TRACE(name);
    w.get(w.url(std::string("/a/") + name));
    events = w.take_events();
    ASSERT_EQ(w.names(events), (Names{"download-started", "download-saving", "download-failed"}));
    EXPECT_EQ(events[1].payload["sizeInBytes"], name == std::string("huge.bin") ? int64_t(5000000000) : 10);
    EXPECT_TRUE(events[2].payload["error"].as_string().value_or("").starts_with("Failed to read download response body: "))
        << events[2].payload.dump();
    EXPECT_EQ(events[2].payload["downloadLocation"], (w.downloads / name).string());
  }
  // Neither a partial file nor a temporary one is left, and the failed names are free again.
  EXPECT_EQ(w.listing(), (std::set<std::string>{"open.bin"}));
  w.server->route("/a/cut.bin", {{200, "whole"}});
  w.get(w.url("/a/cut.bin"));
  EXPECT_EQ(w.names(w.take_events()), (Names{"download-started", "download-saving", "download-complete"}));
  EXPECT_EQ(testing::read_text(w.downloads / "cut.bin"), "whole");
}

TEST(Downloads, Failures) {
  DownloadWorld w;
  w.server->route("/missing.zip", {{404, "not here"}});
  w.get(w.url("/missing.zip"));
  auto events = w.take_events();
  ASSERT_EQ(w.names(events), (Names{"download-started", "download-failed"}));
  EXPECT_EQ(events[1].payload["error"], "Failed to download " + w.url("/missing.zip") + " Received 404 status response.");
  EXPECT_EQ(events[1].payload["downloadLocation"], "");
  EXPECT_TRUE(w.h.log->contains(ovx::base::log::Level::error, "zarn::commands", "DownloadEvent { download_id: "));

  struct Case {
    const char* name;
    std::string url;
    std::string error;
  } invalid[] = {
      {"http", "http://localhost/x.zip", "Invalid download URL http://localhost/x.zip"},
      {"only_slashes", "https://localhost///", "Invalid download URL https://localhost///"},
      {"not_a_url", "report.zip", "Invalid download URL report.zip"},
  };
  for (const Case& c : invalid) {
    SCOPED_TRACE(c.name);
    w.get(c.url);
    events = w.take_events();
    ASSERT_EQ(w.names(events), (Names{"download-failed"}));
    EXPECT_EQ(events[0].payload["error"], c.error);
    EXPECT_EQ(events[0].payload["url"], c.url);
  }

  const uint16_t closed = ovx::tls::testing::free_port();
  const std::string refused = fmt::format("https://localhost:{}/x.zip", closed);
  w.get(refused);
  events = w.take_events();
  ASSERT_EQ(w.names(events), (Names{"download-started", "download-failed"}));
  EXPECT_EQ(events[1].payload["error"], "Failed to download " + refused);
}

// A FIFO that takes the reserved name while the body is on its way is not written over nor
// removed, and the failure names the writer's own cause.
TEST(Downloads, AReservationThatIsNoLongerARegularFileFailsWithTheWritersCause) {
  DownloadWorld w;
  const fs::path reserved = w.downloads / "report.zip";
  UpdateServerAnswer answer(200, "body");
  answer.before_body = [&] {
    w.wait_until_writing("report.zip");
    fs::remove(reserved);
    EXPECT_EQ(::mkfifo(reserved.c_str(), 0600), 0);
  };
  w.server->route("/report.zip", {answer});
  w.get(w.url("/report.zip"));
  auto events = w.take_events();
  ASSERT_EQ(w.names(events), (Names{"download-started", "download-saving", "download-failed"}));
  EXPECT_EQ(events[2].payload["error"], "Failed to write downloaded content to " + reserved.string() + " not a regular file");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(reserved)));
  EXPECT_EQ(w.listing(), (std::set<std::string>{"report.zip"}));
}

// A failed download takes back the empty file it reserved, and only that: an empty file that
// another program saved at the name while the body was on its way (which may get the number the
// reservation's inode had, were it free) stays. The folder lies in the build tree: the temporary
// directory is often a tmpfs, which never hands out a freed inode's number again, where ext4 and
// most other file systems give it to the next file at once.
TEST(Downloads, AFailedDownloadTakesBackItsReservationButNotAnEmptyFileSavedAtItsName) {
  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "an empty file took the name" : "nothing took the name");
    DownloadWorld w(true, true, OVX_TEST_BUILD_TREE_DIR);
    const fs::path reserved = w.downloads / "report.zip";
    UpdateServerAnswer answer(200, "body that is cut");
    answer.cut_after = 4;
    answer.before_body = [&] {
      w.wait_until_writing("report.zip");
      if (!taken) return;
      fs::remove(reserved);
      std::ofstream saved(reserved);
      EXPECT_TRUE(saved.good());
    };
    w.server->route("/report.zip", {answer});
    w.get(w.url("/report.zip"));
    EXPECT_EQ(w.names(w.take_events()), (Names{"download-started", "download-saving", "download-failed"}));
    EXPECT_EQ(w.listing(), taken ? std::set<std::string>{"report.zip"} : std::set<std::string>{});
  }
}

// The runtime that runs the download ends while a body is on its way: the download's task ends
// with it and takes back its reservation, and a download finished before keeps its file.
TEST(Downloads, ADownloadEndedWithItsTaskLeavesNothingAtItsName) {
  DownloadWorld w;
  w.server->route("/done.zip", {{200, "done"}});
  w.get(w.url("/done.zip"));
  ASSERT_EQ(w.names(w.take_events()), (Names{"download-started", "download-saving", "download-complete"}));

  std::atomic<bool> writing = false;
  std::promise<void> runtime_ended;
  UpdateServerAnswer answer(200, "never sent");
  answer.before_body = [&, ended = runtime_ended.get_future().share()] {
    w.wait_until_writing("report.zip");
    writing = true;
    ended.wait_for(std::chrono::seconds(20));
  };
  w.server->route("/report.zip", {answer});
  auto pending = w.h.main->invoke("download", {{"input", {{"url", w.url("/report.zip")}}}});
  ASSERT_TRUE(w.h.host->pump_until([&] { return writing.load(); }, std::chrono::seconds(20)));
  w.h.runtime.reset();
  runtime_ended.set_value();
  EXPECT_FALSE(pending->ready());
  EXPECT_EQ(w.listing(), (std::set<std::string>{"done.zip"}));
  EXPECT_EQ(testing::read_text(w.downloads / "done.zip"), "done");
}

TEST(Downloads, NeverOverwriteAndKeepNamesReserved) {
  DownloadWorld w;
  w.server->route("/out/report.zip", {{200, "r"}});
  // Two at once: both choose while neither file exists yet.
  auto first = w.h.main->invoke("download", {{"input", {{"url", w.url("/out/report.zip")}}}});
  auto second = w.h.main->invoke("download", {{"input", {{"url", w.url("/out/report.zip")}}}});
  ASSERT_TRUE(w.h.host->pump_until([&] { return first->ready() && second->ready(); }, std::chrono::seconds(20)));
  EXPECT_EQ(w.listing(), (std::set<std::string>{"report.zip", "report(1).zip"}));

  // A path stays reserved after its download, even once the file is gone.
  fs::remove(w.downloads / "report.zip");
  w.take_events();
  w.get(w.url("/out/report.zip"));
  auto events = w.take_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].payload["downloadLocation"], (w.downloads / "report(2).zip").string());

  // A name that something else holds (a dangling link too) moves on; the escape is kept.
  fs::create_symlink(w.downloads / "nowhere", w.downloads / "my%20file.zip");
  w.server->route("/out/my%20file.zip", {{200, "m"}});
  w.get(w.url("/out/my%20file.zip"));
  events = w.take_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].payload["downloadLocation"], (w.downloads / "my%20file(1).zip").string());
  EXPECT_FALSE(fs::exists(w.downloads / "nowhere"));
}

TEST(Downloads, DownloadDirectory) {
  {
    DownloadWorld unnamed(false);
    unnamed.get("https://localhost/x.zip");
    auto events = unnamed.take_events();
    ASSERT_EQ(unnamed.names(events), (Names{"download-failed"}));
    EXPECT_EQ(events[0].payload["error"], "Could not determine download directory");
  }
  DownloadWorld missing(true, false);
  missing.server->route("/x.zip", {{200, "x"}});
  missing.get(missing.url("/x.zip"));
  auto events = missing.take_events();
  ASSERT_EQ(missing.names(events), (Names{"download-started", "download-saving", "download-failed"}));
  const std::string path = (missing.downloads / "x.zip").string();
  EXPECT_EQ(events[2].payload["error"], "Failed to write downloaded content to " + path + " No such file or directory");
}

TEST(SaveLog, FileNamesAndNumbering) {
  DownloadWorld w;
  for (const char* bad : {"a/b.log", "a\\b.log", ".", "..", "", "  ", "/abs.log"}) {
    SCOPED_TRACE(bad);
    auto answer = w.h.call("save_log", {{"input", {{"filename", bad}, {"content", "x"}}}});
    EXPECT_EQ(answer.value, nullptr);
    auto events = w.take_events();
    ASSERT_EQ(w.names(events), (Names{"download-failed"}));
    EXPECT_EQ(events[0].payload["error"], "Filename must be a single file name without path components");
    EXPECT_EQ(events[0].payload["url"], bad);
  }
  EXPECT_TRUE(w.listing().empty());

  for (const char* want : {"task.log", "task(1).log"}) {
    w.h.call("save_log", {{"input", {{"filename", "task.log"}, {"content", "abc"}}}});
    auto events = w.take_events();
    ASSERT_EQ(w.names(events), (Names{"download-started", "download-saving", "download-complete"}));
    EXPECT_EQ(events[2].payload["sizeInBytes"], 3);
    EXPECT_EQ(events[2].payload["downloadLocation"], (w.downloads / want).string());
    EXPECT_EQ(testing::read_text(w.downloads / want), "abc");
  }
}

}  // namespace
}  // namespace zarn::commands
