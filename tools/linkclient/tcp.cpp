// TCP client connections of the tools (see tcp.hpp).
#include "linkclient/tcp.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorv::link {

namespace {

// Reads errno at the moment of the call, so it must run before any other call can change errno;
// the caller's text comes first, then the system's wording.
std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

int wait_for(int fd, short events, std::chrono::milliseconds timeout)
{
    // One descriptor; revents starts at zero and is filled by poll.
    struct pollfd p {fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        // A signal restarts the wait with the whole timeout again, so a stream of signals can
        // stretch the total wait beyond `timeout`.
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : r;
    }
}

int tcp_connect(const std::string& host, uint16_t port, int family, std::chrono::milliseconds timeout,
                std::string& error)
{
    struct addrinfo hints {};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // On a failed lookup nothing was allocated, so returning here without freeaddrinfo is correct.
    if (const int e = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); e != 0) {
        error = host + ": " + ::gai_strerror(e);
        return -1;
    }
    // Kept only if the name resolves to no address at all; every failed attempt below replaces it,
    // so the last failure is the one reported.
    error = host + ": no address";
    int connected = -1;
    // The loop ends at the first address that connects; `connected` stays -1 while none has.
    for (const struct addrinfo* a = found; a && connected < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = system_error("socket");
            continue;
        }
        // Non-blocking only while connecting, so that an address that does not answer costs
        // `timeout` and not the system's much longer one.
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // The connect is still going: once the socket turns writable, SO_ERROR holds the outcome.
        // errno is set from it, or to ETIMEDOUT, so that system_error below names the real cause.
        if (r < 0 && errno == EINPROGRESS) {
            r = -1;
            if (wait_for(fd, POLLOUT, timeout) > 0) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                errno = err;
                r = err == 0 ? 0 : -1;
            } else {
                errno = ETIMEDOUT;
            }
        }
        if (r < 0) {
            error = system_error("cannot connect to " + host + ":" + service);
            ::close(fd);
            continue;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        connected = fd;
    }
    ::freeaddrinfo(found);
    // On success `error` is cleared, so a message from an earlier failed address does not linger.
    if (connected >= 0) error.clear();
    return connected;
}

}  // namespace zorv::link
