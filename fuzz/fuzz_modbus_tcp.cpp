// Fuzzes the Modbus TCP request splitter: the stream arrives in reads of sizes drawn from the
// first input byte. Whatever the cut, every response is well framed, the carried-over bytes
// stay within the buffer, and the answers equal those of the same stream read in the largest
// pieces: no request is lost or answered twice, however requests share a read.
#include "fuzz/fuzz_support.hpp"
#include "task/modbus_tcp_task.h"

#include "common/le.h"

#include <algorithm>
#include <span>
#include <vector>

namespace {

struct Outcome {
    std::vector<uint8_t> responses;
    bool closed = false;
};

Outcome run(std::span<const uint8_t> stream, unsigned seed)
{
    zorv::fuzz::clear_fram();
    ModbusTcpConn conn;
    Outcome out;
    std::size_t pos = 0;
    unsigned state = seed;
    while (pos < stream.size() && !out.closed) {
        const std::span<uint8_t> space = conn.space();
        ZORV_FUZZ_CHECK(!space.empty());
        std::size_t want = space.size();
        if (seed != 0) {
            state = state * 1103515245u + 12345u;
            want = std::min<std::size_t>(want, 1 + (state >> 16) % 40);
        }
        const std::size_t n = std::min(want, stream.size() - pos);
        std::copy_n(stream.begin() + static_cast<long>(pos), n, space.begin());
        pos += n;
        ModbusTcpAck ack = conn.received(n);
        for (int pass = 0;; ++pass) {
            ZORV_FUZZ_CHECK(pass < 1024);  // every pass answers at least one request
            ZORV_FUZZ_CHECK(ack.response <= MODBUS_TCP_BUF && conn.fill < MODBUS_TCP_BUF);
            // Each response: header with the length of what follows, unit byte and function.
            for (std::size_t off = 0; off < ack.response;) {
                ZORV_FUZZ_CHECK(ack.response - off >= MBAP_LEN + 3);
                const std::size_t len = be_get16(&conn.tx[off + 4]);
                ZORV_FUZZ_CHECK(len >= 3 && off + MBAP_LEN + len <= ack.response);
                off += MBAP_LEN + len;
            }
            out.responses.insert(out.responses.end(), conn.tx.begin(), conn.tx.begin() + ack.response);
            if (!ack.more) break;
            ack = conn.resume();
        }
        out.closed = ack.bad_length;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zorv::fuzz::fram();
    if (size < 1) return 0;
    const std::span<const uint8_t> stream(data + 1, size - 1);
    const Outcome whole = run(stream, 0);
    const Outcome cut = run(stream, data[0] | 1u);
    ZORV_FUZZ_CHECK(whole.responses == cut.responses);
    ZORV_FUZZ_CHECK(whole.closed == cut.closed);
    return 0;
}
