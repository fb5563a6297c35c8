// The client side of the testing executable's driver socket (ZARN_TEST_DRIVER in
// testing_main.cpp): one JSON request a line, one JSON answer a line.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "run_binary.hpp"

namespace zarn::testing {

// The testing executable's driver socket: one JSON request, one JSON answer.
class Driver {
 public:
  bool connect(const std::filesystem::path& path, std::chrono::seconds limit) {
    return wait_until(
        [&] {
          if (m_fd >= 0) ::close(m_fd);
          m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_un address{};
          address.sun_family = AF_UNIX;
          path.string().copy(address.sun_path, sizeof address.sun_path - 1);
          return ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        },
        limit);
  }
  ~Driver() {
    if (m_fd >= 0) ::close(m_fd);
  }
  nlohmann::json call(const nlohmann::json& request) {
    const std::string line = request.dump() + "\n";
    if (::send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) return {{"ok", false}, {"error", "send"}};
    std::string answer;
    char c;
    while (::recv(m_fd, &c, 1, 0) == 1 && c != '\n') answer += c;
    nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json{{"ok", false}, {"error", "the application closed the driver"}};
  }
  // Saves what the window shows as a PNG file.
  void shot(const std::filesystem::path& file, const std::string& window = "main") {
    nlohmann::json saved = call({{"op", "shot"}, {"window", window}, {"path", file.string()}});
    EXPECT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  }

 private:
  int m_fd = -1;
};

}  // namespace zarn::testing
