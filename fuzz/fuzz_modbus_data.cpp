// Fuzzes the protocol engine: slave requests of any length against any ack buffer size, and
// master replies and CAN replies for an entry taken from the input.
#include "common/modbus.h"
#include "fuzz/fuzz_support.hpp"

#include <array>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zorv::fuzz::fram();
    if (size < 1) return 0;
    const std::span<const uint8_t> in(data + 1, size - 1);

    // A heap copy of exactly the request, so that any read past it is caught.
    const std::vector<uint8_t> request(in.begin(), in.end());
    const std::size_t room = data[0] % 2 ? MODBUS_ACK_MAX : data[0];
    std::vector<uint8_t> ack(room);
    const uint16_t n = modbus_data(request, ack);
    ZORV_FUZZ_CHECK(n <= room);
    if (n > 0) {
        ZORV_FUZZ_CHECK(n >= 3 && request.size() >= 6);
        ZORV_FUZZ_CHECK(ack[0] == request[0] && ack[1] == request[1]);
    }

    // The first 16 bytes as a module entry, the rest as its reply.
    if (in.size() >= IOM_ENTRY_SIZE) {
        const IOMConfig m = iom_config_get(in.data());
        const std::vector<uint8_t> reply(in.begin() + IOM_ENTRY_SIZE, in.end());
        const uint16_t r = modbus_save(&m, reply);
        ZORV_FUZZ_CHECK(r <= 1);
        iom_modbus_save(&m, reply);
        std::vector<uint8_t> command(data[0]);
        ZORV_FUZZ_CHECK(modbus_command(&m, command) <= command.size());
        ZORV_FUZZ_CHECK(static_cast<std::size_t>(iom_modbus_command(&m, command)) <= command.size());
    }
    return 0;
}
