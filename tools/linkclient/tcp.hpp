// TCP client connections of the tools: the link client and the simulator's Modbus client share
// how a connection is made and how a reply is waited for.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace zorv::link {

// Wait for `events` on fd within `timeout`, going on after signals: 1 ready, 0 time-out, -1 error.
int wait_for(int fd, short events, std::chrono::milliseconds timeout);

// A blocking TCP connection to host:port made within `timeout`, every address of the name in
// `family` (AF_INET, or AF_UNSPEC for any) tried in turn. TCP_NODELAY is set: the tools send
// small requests that each wait for their answer. The descriptor, or -1 with `error` saying
// what failed.
int tcp_connect(const std::string& host, uint16_t port, int family, std::chrono::milliseconds timeout,
                std::string& error);

}  // namespace zorv::link
