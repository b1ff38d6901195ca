// Network helpers.
#include "drivers/net.h"

#include "common/queue.h"
#include "platform/platform.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

int get_mac_addr(int id, uint8_t* mac)
{
    if (!mac) return -1;
    // Only ids 1 and 2 map to an interface; any other id returns -1.
    const char* name = id == 1 ? "eth0" : id == 2 ? "eth1" : nullptr;
    if (!name) return -1;
    uint8_t buf[6];
    // If the lookup fails, 0 is returned and `mac` is left untouched.
    if (!zorv::platform::board().hw_addr(name, buf)) return 0;
    for (int i = 0; i < 6; ++i) mac[i] = buf[i];
    return 1;
}

int create_socket(uint32_t addr, int port)
{
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        trace("TCP/IP : listen_function : invalid socket\n");
        return -1;
    }
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    // The caller passes the address in host order; it is converted here, as the port is.
    sa.sin_addr.s_addr = htonl(addr);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) < 0) {
        trace("TCP/IP : listen_function : bind error.\n");
        ::close(s);
        return -1;
    }
    return s;
}

bool net_send_all(int fd, const uint8_t* p, std::size_t len)
{
    while (len > 0) {
        const ssize_t w = ::send(fd, p, len, MSG_NOSIGNAL);
        // An interrupted send is retried. A send of 0 bytes or any other error ends with false.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        len -= static_cast<std::size_t>(w);
    }
    return true;
}

void net_serve_setup(int fd, int idle_ms)
{
    struct timeval tv {};
    // An idle_ms of 2500 becomes 2 s plus 500000 µs. An idle_ms of 0 gives a zero time-out, which
    // SO_RCVTIMEO treats as no limit.
    tv.tv_sec = idle_ms / 1000;
    tv.tv_usec = (idle_ms % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::size_t net_rx_keep_rest(std::span<uint8_t> rx, std::size_t fill, std::size_t consumed)
{
    // Both counts are clamped first. With fill 10 and consumed 6, the last 4 bytes move to the
    // front and 4 is returned. With consumed 0 nothing moves.
    fill = std::min(fill, rx.size());
    consumed = std::min(consumed, fill);
    const std::size_t rest = fill - consumed;
    if (rest > 0 && consumed > 0) std::memmove(rx.data(), rx.data() + consumed, rest);
    return rest;
}
