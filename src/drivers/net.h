// Network helpers: hardware address lookup and the listening socket of every TCP server.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// Hardware address of interface `id` (1 "eth0", 2 "eth1"): 1 on success, 0 if the lookup
// fails, -1 for an invalid id or a missing output.
int get_mac_addr(int id, uint8_t* mac);

// A TCP socket with address reuse, bound to `addr` (IPv4, host byte order) and `port`:
// the descriptor, or -1. The caller listens with its own backlog.
int create_socket(uint32_t addr, int port);

// Sends all `len` bytes on a connected socket (no SIGPIPE; interrupted sends are resumed):
// true, or false once the peer is gone or the send fails.
bool net_send_all(int fd, const uint8_t* p, std::size_t len);

// A connection of a request/answer server: `idle_ms` without data makes a read fail (the idle
// limit is the receive time-out, no separate poll per request), and each answer goes out at
// once instead of waiting for the client's ACK of the previous one (TCP_NODELAY).
void net_serve_setup(int fd, int idle_ms);

// Reassembly of requests split across reads: of the `fill` bytes in `rx`, the first `consumed`
// have been answered; the rest (the start of an incomplete request) moves to the front. The
// bytes kept.
std::size_t net_rx_keep_rest(std::span<uint8_t> rx, std::size_t fill, std::size_t consumed);
