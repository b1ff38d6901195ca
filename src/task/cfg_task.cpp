// Configuration protocol servers (see cfg_task.h).
#include "task/cfg_task.h"

#include "common/cfg_data.h"
#include "common/cfg_relay.h"
#include "common/le.h"
#include "common/modbus.h"
#include "drivers/net.h"
#include "init/sys_init.h"
#include "platform/platform.hpp"
#include "task/modbus_tcp_task.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

CfgTcpAck cfg_tcp_ack(std::span<const uint8_t> rx, std::span<uint8_t> tx, int relay_wait_ms)
{
    CfgTcpAck ack;
    if (rx.size() > CFG_NET_BUF) {
        ack.no_answer = true;
        ack.consumed = static_cast<uint16_t>(std::min<std::size_t>(rx.size(), 0xFFFF));
        return ack;
    }
    std::size_t in = 0;
    std::size_t out = 0;
    std::array<uint8_t, CFG_RELAY_BUF> room{};
    while (rx.size() - in >= MBAP_LEN) {
        const std::size_t length = be_get16(&rx[in + 4]);  // unit byte and PDU
        if (MBAP_LEN + length > CFG_NET_BUF) {
            ack.bad_length = true;
            break;
        }
        if (rx.size() - in < MBAP_LEN + length) break;  // the rest arrives with the next read
        const std::size_t at = in;
        const std::span<const uint8_t> request = rx.subspan(at + MBAP_LEN, length);
        in += MBAP_LEN + length;
        std::size_t r = 0;
        bool relayed = false;
        if (length >= 3 && request[1] == CFG_FUNCTION && request[2] == CFG_SUBCODE) {
            r = cfg_data(request, room);
        } else if (length >= 3 && request[1] == CFG_FUNCTION && request[2] < CFG_SUBCODE) {
            // A CAN node answers one request at a time; the read ends with it.
            const int n = cfg_relay(request, room, relay_wait_ms);
            if (n <= 0) {
                ack.no_answer = true;
                break;
            }
            r = static_cast<std::size_t>(n);
            relayed = true;
        } else {
            r = modbus_data(request, std::span<uint8_t>(room.data(), MODBUS_ACK_MAX));
        }
        if (r > 0) {
            if (out + MBAP_LEN + r > tx.size()) {
                ack.no_answer = true;
                break;
            }
            std::memcpy(&tx[out], &rx[at], 4);  // transaction and protocol identifiers
            be_put16(&tx[out + 4], static_cast<uint16_t>(r));
            std::memcpy(&tx[out + MBAP_LEN], room.data(), r);
            out += MBAP_LEN + r;
        }
        if (relayed) break;
    }
    ack.consumed = static_cast<uint16_t>(in);
    ack.response = ack.no_answer ? 0 : static_cast<uint16_t>(out);
    return ack;
}

CfgTcpAck CfgTcpConn::received(std::size_t n, int relay_wait_ms)
{
    fill += std::min(n, rx.size() - fill);
    const CfgTcpAck ack = cfg_tcp_ack(std::span<const uint8_t>(rx.data(), fill), tx, relay_wait_ms);
    fill = ack.bad_length || ack.no_answer ? 0 : net_rx_keep_rest(rx, fill, ack.consumed);
    return ack;
}

void cfg_tcp_serve(int fd, int idle_ms, int relay_wait_ms)
{
    net_serve_setup(fd, idle_ms);

    CfgTcpConn conn;
    for (;;) {
        const std::span<uint8_t> space = conn.space();
        const ssize_t n = ::recv(fd, space.data(), space.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of stream, error or idle limit
        const CfgTcpAck ack = conn.received(static_cast<std::size_t>(n), relay_wait_ms);
        // A relay the CAN module left unanswered leaves the client without answer: close, so
        // that it does not wait for ever.
        if (ack.no_answer || ack.bad_length) break;
        if (ack.response > 0 && !net_send_all(fd, conn.tx.data(), ack.response)) {
            std::printf("send data failed.\n%s\n", std::strerror(errno));
            break;
        }
    }
    ::close(fd);
}

bool cfg_udp_once(int fd)
{
    // One byte more than a request may have, so that a longer datagram is seen as such.
    std::array<uint8_t, CFG_NET_BUF + 1> rx{};
    std::array<uint8_t, CFG_NET_BUF> tx{};
    struct sockaddr_in from {};
    socklen_t from_len = sizeof from;
    const ssize_t n = ::recvfrom(fd, rx.data(), rx.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) return errno == EINTR;
    if (static_cast<std::size_t>(n) > CFG_NET_BUF) return true;  // too long: no response
    const CfgTcpAck ack = cfg_tcp_ack(std::span<const uint8_t>(rx.data(), static_cast<std::size_t>(n)), tx, CFG_RELAY_WAIT_MS);
    if (ack.response == 0) return true;
    // The answer goes to the sender of the request and nowhere else.
    if (::sendto(fd, tx.data(), ack.response, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from), from_len) < 0)
        std::printf("send data failed.\n%s\n", std::strerror(errno));
    return true;
}

void* cfg_tcp_task(void*)
{
    const int port = NET_PORT[0];
    const int s = create_socket(zorv::platform::bind_address(), port);
    if (s < 0) return nullptr;
    if (::listen(s, CFG_TCP_BACKLOG) != 0) {
        ::close(s);
        return nullptr;
    }
    std::printf("cfg tcp port:%d\n", port);
    for (;;) {
        const int fd = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // One client at a time: the next waits in the backlog until this one is done.
        cfg_tcp_serve(fd, CFG_TCP_IDLE_MS, CFG_RELAY_WAIT_MS);
    }
}

void* cfg_udp_task(void*)
{
    const int port = NET_PORT[0] + CFG_UDP_PORT_OFFSET;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        std::printf("Bind Error1:%s\n", std::strerror(errno));
        return nullptr;
    }
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(zorv::platform::bind_address());
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // As on the board: reported, and the thread goes on (its receives then fail).
        std::printf("Bind Error1:%s\n", std::strerror(errno));
    }
    std::printf("cfg udp port:%d\n", port);
    for (;;) {
        if (!cfg_udp_once(s)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
