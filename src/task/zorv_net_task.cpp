// Programming-system link reception on TCP. The connection is the link's current connection
// while it delivers bytes; replies are written to it by the main thread (oem/v24/ser).
#include "task/zorv_net_task.h"

#include "drivers/net.h"
#include "init/sys_init.h"
#include "oem/v24/ser.h"
#include "platform/platform.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace {

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Feed the ring from one connection until it ends.
void serve_connection(int fd, int idle_ms)
{
    std::array<uint8_t, ZORV_NET_RX_SIZE> buf{};
    for (;;) {
        struct pollfd p {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, idle_ms);
        // A signal for another purpose (a child of the serial set-up ending) is no reason to
        // drop the programming system.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            std::printf("poll err.\n");
            // errno means something only when poll failed; silence is the idle limit.
            if (ready < 0) std::perror("zorv");
            else std::printf("zorv: no data for %d ms, connection closed\n", idle_ms);
            return;
        }
        if (p.revents == 0) continue;
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A peer that closes is the normal end of a session, not a failure with a stale
            // system error text.
            if (n == 0) std::printf("recv: connection closed by the peer\n");
            else std::perror("recv");
            return;
        }
        ser_com_receive(fd, buf.data(), static_cast<int>(n));
    }
}

}  // namespace

void zorv_recv_serve(int listen_fd, int idle_ms)
{
    for (;;) {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A listening socket that has been shut down (or was never one) ends the loop;
            // anything else (no descriptors left, an aborted handshake) is retried.
            if (errno == EINVAL || errno == EBADF || errno == ENOTSOCK) return;
            if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        Socket conn(fd);
        const int tx_buf = ZORV_NET_TX_BUF;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &tx_buf, sizeof tx_buf);
        // The acknowledge and the receipt that follows it are two small writes; without this
        // the receipt would wait for the peer's delayed ACK of the acknowledge.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        serve_connection(fd, idle_ms);
        // The descriptor stops being the link's connection before it is closed, so no reply
        // can go to a closed (or reused) descriptor; a block left unfinished is cut off.
        ser_com_detach(fd);
    }
}

void* zorv_recv_task(void*)
{
    const int port = NET_PORT[0] + 1;
    Socket listener(create_socket(zorv::platform::bind_address(), port));
    if (listener.get() < 0) return nullptr;
    if (::listen(listener.get(), 1) < 0) {
        std::perror("zorv listen");
        return nullptr;
    }
    zorv_recv_serve(listener.get(), ZORV_NET_IDLE_MS);
    return nullptr;
}
