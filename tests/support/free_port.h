// Loopback ports nobody listens on, for the services whose port a test build takes from the
// environment (the extension bridge, the sign-in callback): each is bound with port 0, so the
// system picks it, and let go again.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace support {

// `count` distinct free ports: all are held until the last is picked, so none repeats.
inline std::vector<int> free_loopback_ports(std::size_t count) {
  std::vector<int> fds, ports;
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (fd >= 0) ::close(fd);
      for (const int held : fds) ::close(held);
      throw std::runtime_error("no free loopback port");
    }
    fds.push_back(fd);
    ports.push_back(ntohs(addr.sin_port));
  }
  for (const int fd : fds) ::close(fd);
  return ports;
}

inline int free_loopback_port() {
  return free_loopback_ports(1).front();
}

// Gives every application this process starts from now on a bridge port and sign-in callback
// ports of its own (DICTORA_TEST_BRIDGE_PORT, DICTORA_TEST_OAUTH_PORTS), so that suites running
// side by side never meet on one; a value already in the environment is kept.
inline void place_app_ports() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::getenv("DICTORA_TEST_BRIDGE_PORT") == nullptr) {
      ::setenv("DICTORA_TEST_BRIDGE_PORT", std::to_string(free_loopback_port()).c_str(), 1);
    }
    if (std::getenv("DICTORA_TEST_OAUTH_PORTS") == nullptr) {
      std::string list;
      for (const int port : free_loopback_ports(4)) {
        list += (list.empty() ? "" : ",") + std::to_string(port);
      }
      ::setenv("DICTORA_TEST_OAUTH_PORTS", list.c_str(), 1);
    }
  });
}

}  // namespace support
