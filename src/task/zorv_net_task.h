// Programming-system link reception on TCP: one connection at a time on port NET_PORT[0] + 1,
// every received byte appended to the link's reception ring.
#pragma once

// A connection that sends nothing for this long is closed.
inline constexpr int ZORV_NET_IDLE_MS = 30000;
// Bytes taken from the socket per receive.
inline constexpr int ZORV_NET_RX_SIZE = 1024;
// Send buffer asked for on each connection: large enough that the largest frame of the link
// goes into an idle socket whole, so replies never wait for the peer.
inline constexpr int ZORV_NET_TX_BUF = 256 * 1024;

// Thread body, created at start-up.
void* zorv_recv_task(void* arg);

// Accept connections on the listening socket `listen_fd` one after another and feed the ring
// from each until it closes, fails or stays silent for `idle_ms`. Returns only when the
// listening socket has been shut down.
void zorv_recv_serve(int listen_fd, int idle_ms);
