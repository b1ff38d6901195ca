// Test stand-in for the programming-system connection.
#include "support/link_line.hpp"

#include "common/le.h"
#include "lzs/v24/netv24.h"
#include "oem/v24/ser.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace zorv::test {

// Layout: the data length as a 32-bit little-endian value, the chunk size as 16 bits, the flags,
// the type byte on a first chunk, then the data. Three data bytes with flags 0x10 give a chunk
// size of 4 and an 11-byte block.
std::vector<uint8_t> make_block(uint8_t flags, std::span<const uint8_t> data, uint8_t type)
{
    const bool first = (flags & 0xF0) != 0;
    const std::size_t chunk = data.size() + (first ? 1 : 0);
    std::vector<uint8_t> b;
    le_append32(b, static_cast<uint16_t>(data.size()));
    le_append16(b, static_cast<uint16_t>(chunk));
    b.push_back(flags);
    if (first) b.push_back(type);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

LinkLine::LinkLine()
{
    zorv_rx_reset();
    NetSetTickSource(nullptr);
    NetInitialize(0, nullptr);
    NetRecData(nullptr, 0, 1, 0);
    reconnect();
}

// hang_up runs and the old peer end is closed before the new pair is made, so the old pair is
// released first. The ring is not reset.
void LinkLine::reconnect()
{
    hang_up();
    if (peer_fd_ >= 0) ::close(peer_fd_);
    peer_fd_ = -1;
    std::array<int, 2> fds{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()) == 0) {
        controller_fd_ = fds[0];
        peer_fd_ = fds[1];
    }
    ser_com_attach(controller_fd_);
}

LinkLine::~LinkLine()
{
    hang_up();
    if (peer_fd_ >= 0) ::close(peer_fd_);
    zorv_rx_reset();
    NetSetTickSource(nullptr);
}

void LinkLine::feed(std::span<const uint8_t> bytes)
{
    ser_com_receive(controller_fd_, bytes.data(), static_cast<int>(bytes.size()));
}

void LinkLine::hang_up()
{
    if (controller_fd_ < 0) return;
    ser_com_detach(controller_fd_);
    ::close(controller_fd_);
    controller_fd_ = -1;
}

// Drains without blocking, in reads of up to 4 KiB. It retries on EINTR and stops at EAGAIN, any
// other error or end of stream, so it returns only bytes already queued.
std::vector<uint8_t> LinkLine::written()
{
    std::vector<uint8_t> out;
    std::array<uint8_t, 4096> buf{};
    for (;;) {
        const ssize_t n = ::recv(peer_fd_, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
}

// A peek that returns 0 means the controller end is closed with nothing pending. Queued data or
// EAGAIN give false.
bool LinkLine::peer_sees_end()
{
    std::array<uint8_t, 1> b{};
    return ::recv(peer_fd_, b.data(), b.size(), MSG_DONTWAIT | MSG_PEEK) == 0;
}

}  // namespace zorv::test
