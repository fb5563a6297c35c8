/*
 * Spawns helper programs with their standard input and output on pipes, and learns their ports
 * from one line of JSON they print. PeerProcess owns the child and the write end of its input, and
 * ends the child when destroyed. FakeHttp adds a temporary directory holding the configuration it
 * passes in and the log it later reads back.
 */
#include "testing/peer_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

extern char** environ;

namespace ovx::testing {

namespace {

std::string fakes_dir() { return std::string(OVX_TESTING_SOURCE_DIR) + "/fakes"; }

// Reads one line from `fd` within the deadline.
std::expected<std::string, std::string> read_line(int fd, int timeout_ms) {
  std::string line;
  char c = 0;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return std::unexpected("peer did not report ready in time");
    // Reads byte by byte so that nothing after the line break is consumed.
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) return std::unexpected("peer exited before it was ready");
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace

std::expected<PeerProcess, std::string> PeerProcess::start(const std::vector<std::string>& argv) {
  int in[2];
  int out[2];
  // Close-on-exec keeps these descriptors out of other children, where a stray copy of the write
  // end would stop this peer from seeing its input close. The copies made by dup2 onto 0 and 1 do
  // not carry the flag, so the peer keeps those.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  PeerProcess peer;
  int rc = posix_spawnp(&peer.m_pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // The parent must drop its copy of the write end, or read_line would not see the end of the
  // stream when the peer exits early.
  close(out[1]);
  // Set before the failure checks, so the destructor closes it on every return below.
  peer.m_stdin = in[1];
  if (rc != 0) {
    close(out[0]);
    // A failed spawn leaves the pid unspecified, and the destructor signals any positive one.
    peer.m_pid = -1;
    return std::unexpected("cannot start " + argv[0]);
  }
  // Generous: a Python peer on a machine that runs the whole suite in parallel has taken over 10 s
  // to print its ports; a peer that never starts still fails the test, only later.
  auto line = read_line(out[0], 30000);
  close(out[0]);
  // From here on, an early return destroys `peer`, which stops and reaps the child.
  if (!line) return std::unexpected(line.error());
  // Parsing without exceptions gives a discarded value for malformed text, which the object check
  // rejects too. A line such as {"h2c": 40001} makes port("h2c") return 40001.
  auto ports = nlohmann::json::parse(*line, nullptr, false);
  if (!ports.is_object()) return std::unexpected("bad ready line: " + *line);
  for (auto& [name, value] : ports.items()) peer.m_ports[name] = value.get<uint16_t>();
  return peer;
}

// Resetting the source to -1 leaves its destructor nothing to close or kill, so the child has one
// owner.
PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_stdin(std::exchange(other.m_stdin, -1)), m_ports(std::move(other.m_ports)) {}

PeerProcess::~PeerProcess() {
  if (m_stdin >= 0) close(m_stdin);
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    // Blocks until the child has ended, so no zombie remains.
    waitpid(m_pid, nullptr, 0);
  }
}

uint16_t PeerProcess::port(std::string_view name) const {
  auto it = m_ports.find(name);
  return it == m_ports.end() ? 0 : it->second;
}

std::expected<FakeHttp, std::string> FakeHttp::start(const nlohmann::json& config) {
  std::mt19937_64 random(std::random_device{}());
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ovx-fake-" + std::to_string(random()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the configuration is written out
  // before the peer starts.
  std::ofstream(dir / "config.json") << config.dump();
  auto peer = PeerProcess::start({"python3", fakes_dir() + "/fake_http.py", (dir / "config.json").string(),
                                  (dir / "log.jsonl").string()});
  if (!peer) return std::unexpected(peer.error());
  return FakeHttp(std::move(*peer), dir);
}

FakeHttp::~FakeHttp() {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing, which would end the process
  // from a destructor.
  if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
}

std::vector<nlohmann::json> FakeHttp::log() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(m_dir / "log.jsonl");
  // Reads the file afresh on each call, so later calls see newer records; a log that does not
  // exist yet gives an empty list.
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::vector<nlohmann::json> FakeHttp::log_of(std::string_view server, std::string_view event) const {
  std::vector<nlohmann::json> out;
  for (auto& record : log()) {
    // A record lacking either key compares as an empty string instead of throwing.
    if (record.value("server", "") == server && record.value("event", "") == event) out.push_back(record);
  }
  return out;
}

std::expected<PeerProcess, std::string> start_h2c_server() {
  return PeerProcess::start({"node", fakes_dir() + "/h2c_server.js"});
}

}  // namespace ovx::testing
