// Network helpers: hardware address lookup and the listening socket of every TCP server.
#pragma once
#include <cstddef>
#include <cstdint>

// Hardware address of interface `id` (1 "eth0", 2 "eth1"): 1 on success, 0 if the lookup
// fails, -1 for an invalid id or a missing output.
int get_mac_addr(int id, uint8_t* mac);

// A TCP socket with address reuse, bound to `addr` (IPv4, host byte order) and `port`:
// the descriptor, or -1. The caller listens with its own backlog.
int create_socket(uint32_t addr, int port);

// Sends all `len` bytes on a connected socket (no SIGPIPE; interrupted sends are resumed):
// true, or false once the peer is gone or the send fails.
bool net_send_all(int fd, const uint8_t* p, std::size_t len);
