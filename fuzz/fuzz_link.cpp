// Arbitrary byte streams through the link's reception ring and block layer. The input is a
// script: each step appends bytes as a receive thread would, polls the block layer, ends or
// changes the connection, lets time pass, or sends a frame. Receive buffers are heap blocks of
// their exact size, so any store beyond them is caught.
#include "fuzz_support.hpp"
#include "lzs/v24/netv24.h"
#include "oem/v24/ser.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

uint32_t g_tick = 0;
uint32_t fuzz_tick() { return g_tick; }

struct Line {
    std::array<int, 2> fds{-1, -1};
};
std::array<Line, 2> g_lines;

using zorv::fuzz::Script;

void drain_peers()
{
    std::array<uint8_t, 4096> buf{};
    for (auto& l : g_lines)
        while (::recv(l.fds[1], buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
        }
}

void check_at(bool ok, int line)
{
    if (!ok) { fprintf(stderr, "check failed at %d\n", line); std::abort(); }
}

#define check(x) check_at((x), __LINE__)
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (auto& l : g_lines) ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, l.fds.data());
    NetSetTickSource(fuzz_tick);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    Script s(data, size);
    zorv_rx_reset();
    NetInitialize(0, nullptr);
    int line = 0;
    ser_com_attach(g_lines[0].fds[0]);
    std::vector<uint8_t> buffer(s.byte() * 4u);
    NetRecData(buffer.data(), static_cast<uint32_t>(buffer.size()), 1, 0);

    while (s.more()) {
        // Only polling the block layer and sending write to the peers: the other steps need no
        // draining (two system calls a step were most of the time spent here).
        const uint8_t step = s.byte() % 6;
        const bool sends = step == 1 || step == 5;
        switch (step) {
        case 0: {  // bytes from the current connection, up to a little more than the ring
            const std::size_t eights = s.byte();
            std::size_t n = (eights << 3) | (s.byte() & 7u);
            const uint8_t* p = s.take(n);
            const int current = ser_com_fd();
            ser_com_receive(current < 0 ? g_lines[static_cast<std::size_t>(line)].fds[0] : current, p, static_cast<int>(n));
            break;
        }
        case 1: {
            const uint8_t r = NetGetRxStatus();
            check(r == 0 || r == 250 || r == 253);
            if (r != 253) {
                buffer.assign(s.byte() * 4u, 0);
                NetRecData(buffer.data(), static_cast<uint32_t>(buffer.size()), 1, 0);
            }
            break;
        }
        case 2:  // the connection ends
            ser_com_detach(ser_com_fd());
            break;
        case 3:  // another connection takes over
            line ^= 1;
            ser_com_attach(g_lines[static_cast<std::size_t>(line)].fds[0]);
            break;
        case 4: g_tick += s.byte() * 40u; break;
        case 5: {
            std::size_t n = s.byte() * 3u;
            const uint8_t* p = s.take(n);
            check(NetSendData(p, static_cast<uint16_t>(n), 3, 0) == 0);
            break;
        }
        }
        bool ends = false;
        check(zorv_rx_stream(ends) <= ZORV_RX_CAPACITY);
        if (sends) drain_peers();
    }
    // Both connections end: whatever is left is taken apart without ever storing outside the
    // buffer, and the ring ends empty.
    for (auto& l : g_lines) ser_com_detach(l.fds[0]);
    bool ends = false;
    for (int i = 0; i < 2100 && zorv_rx_stream(ends) > 0; ++i) {
        const uint8_t r = NetGetRxStatus();
        check(r == 0 || r == 250 || r == 253);
    }
    check(zorv_rx_stream(ends) == 0);
    drain_peers();
    return 0;
}
