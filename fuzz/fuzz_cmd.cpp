// Arbitrary byte streams through the reception ring, the block layer and the command server.
// The input is a script: each step appends bytes as a receive thread would, sends a well-formed
// command block with arbitrary parameters, runs a command step, ends or changes the connection,
// lets time pass or switches program mode. A handler with a data transfer sits behind code 23
// so that continuations are exercised too. After every step the memory pool must be intact;
// at the end every transfer buffer must have been released.
#include "fuzz_support.hpp"
#include "lzs/lzscom.h"
#include "lzs/lzsstate.h"
#include "lzs/v24/netv24.h"
#include "oem/lzsenv.h"
#include "oem/v24/ser.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

uint32_t g_tick = 0;
uint32_t fuzz_tick() { return g_tick; }

std::array<std::array<int, 2>, 2> g_lines{};

using zorv::fuzz::Script;

void drain_peers()
{
    std::array<uint8_t, 4096> buf{};
    for (auto& l : g_lines)
        while (::recv(l[1], buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
        }
}

void feed(const uint8_t* p, std::size_t n, int fd)
{
    const int current = ser_com_fd();
    ser_com_receive(current < 0 ? fd : current, p, static_cast<int>(n));
}

// Code 23: parameter word 0 is the size of the data that follow, byte 2 is kept as the
// handler's own state. Code 136 takes the data and checks they stayed inside the buffer.
uint8_t start_transfer(tLzsPSCmd* pCmd)
{
    if (pCmd->m_wParamSize < 3) return kLzsParamValueError;
    const uint16_t size = static_cast<uint16_t>(pCmd->m_pParamLst[0] | (pCmd->m_pParamLst[1] << 8));
    return LzsCsvStartContinuation(pCmd, kLzsCmdAddMulWatchInstrCont, size, pCmd->m_pParamLst + 2, 1);
}
uint8_t take_transfer(tLzsPSCmd* pCmd)
{
    tLzsContData d{};
    const uint8_t st = LzsCsvContinuationStep(pCmd, &d);
    if (st != kLzsSuccess) return st;
    ZORV_FUZZ_CHECK(d.m_dwReceived <= d.m_dwSize && d.m_wExtraSize == 1);
    ZORV_FUZZ_CHECK(LzsEnvMemGetBlockSize(d.m_pData) >= d.m_dwSize);
    LzsCsvEndContinuation(&d);
    return kLzsSuccess;
}

uint32_t pool_used()
{
    uint32_t max = 0, used = 0;
    LzsEnvMemGetInfo(&max, &used);
    return used;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zorv::fuzz::fram();
    for (auto& l : g_lines) ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, l.data());
    NetSetTickSource(fuzz_tick);
    LzsCmdSetTickSource(fuzz_tick);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    Script s(data, size);
    zorv::fuzz::clear_fram();
    zorv_rx_reset();
    LzsSysSetStatus(0xFFFF, 0);
    LzsEnvInitialize();
    LzsCsvSetCmdHandler(kLzsCmdAddMulWatchInstr, start_transfer);
    LzsCsvSetCmdHandler(kLzsCmdAddMulWatchInstrCont, take_transfer);
    const uint32_t used_at_start = pool_used();
    int line = 0;
    ser_com_attach(g_lines[0][0]);

    while (s.more()) {
        // Replies are written by the command steps and the mode change only: the other steps
        // need no draining of the peers (two system calls a step were most of the time here).
        const uint8_t step = s.byte() % 8;
        const bool sends = step == 2 || step == 3 || step == 7;
        switch (step) {
        case 0: {  // raw bytes, up to a little more than the ring
            std::size_t n = (static_cast<std::size_t>(s.byte()) << 3) | (s.byte() & 7u);
            const uint8_t* p = s.take(n);
            feed(p, n, g_lines[static_cast<std::size_t>(line)][0]);
            break;
        }
        case 1: {  // one well-formed block: flags, type, code, parameter length, parameters
            const uint8_t flags = s.byte();
            std::size_t n = s.byte();
            const uint8_t* p = s.take(n);
            std::vector<uint8_t> block(7, 0);
            const bool first = (flags & 0xF0) != 0;
            const std::size_t chunk = n + (first ? 1 : 0);
            block[4] = static_cast<uint8_t>(chunk);
            block[5] = static_cast<uint8_t>(chunk >> 8);
            block[6] = flags;
            if (first) block.push_back(1);
            block.insert(block.end(), p, p + n);
            feed(block.data(), block.size(), g_lines[static_cast<std::size_t>(line)][0]);
            break;
        }
        case 2:
        case 3: {  // command steps
            const int steps = 1 + (s.byte() & 15);
            for (int i = 0; i < steps; ++i) LzsCmdMainLoop();
            break;
        }
        case 4:  // the connection ends
            ser_com_detach(ser_com_fd());
            break;
        case 5:  // another connection takes over
            line ^= 1;
            ser_com_attach(g_lines[static_cast<std::size_t>(line)][0]);
            break;
        case 6: g_tick += s.byte() * 100u; break;
        case 7: LzsSetProgramMode(s.byte() & 1 ? 0xFF : 0); break;
        }
        ZORV_FUZZ_CHECK(LzsEnvMemCheckPool() == 0xFF);
        ZORV_FUZZ_CHECK(pCmdBuffers_g[0].wUsedRecSize >= kLzsRecHeaderSize &&
                        pCmdBuffers_g[0].wUsedRecSize <= kLzsRecBuffSize);
        if (sends) drain_peers();
    }

    // Both connections end: the steps that follow take everything apart, a transfer waiting
    // for data gives up, and its buffer goes back to the pool.
    for (auto& l : g_lines) ser_com_detach(l[0]);
    bool ends = false;
    for (int i = 0; i < 2100 && (zorv_rx_stream(ends) > 0 || pCmdBuffers_g[0].fPrestCmd); ++i) LzsCmdMainLoop();
    ZORV_FUZZ_CHECK(zorv_rx_stream(ends) == 0);
    ZORV_FUZZ_CHECK(pCmdBuffers_g[0].fPrestCmd == 0);
    // Forces and breakpoints outlive a lost connection until the link time-out ends the log-in;
    // let it pass, so that everything they hold must be back in the pool.
    g_tick += 60000;
    LzsCmdMainLoop();
    ZORV_FUZZ_CHECK(pool_used() == used_at_start);
    drain_peers();

    for (int code = 0; code < 256; ++code) LzsCsvSetCmdHandler(static_cast<uint8_t>(code), nullptr);
    LzsEnvShutDown();
    return 0;
}
