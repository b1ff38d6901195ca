// Instruction handlers and dispatch tables.
#include "lzs/lzsipop.h"

#include "lzs/lzsip.h"
#include "lzs/lzsmemreg.h"

namespace {

uint8_t op_invalid()
{
    Error_g = kIpOpcodeInvalid;
    return 255;
}

constexpr std::array<tIpHandler, 256> make_invalid()
{
    std::array<tIpHandler, 256> t{};
    for (auto& h : t) h = op_invalid;
    return t;
}

}  // namespace

constinit const std::array<tIpHandler, 256> IpPrimaryTable = make_invalid();
constinit const std::array<tIpHandler, 256> IpExt1Table = make_invalid();
constinit const std::array<tIpHandler, 256> IpExt2Table = make_invalid();
