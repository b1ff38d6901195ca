// Fuzzes text to value: the conversion core for every type code (texts with and without NUL,
// up to and past the 256-byte limit), the STRING_TO_<type> functions on a call instance whose
// STRING slot holds the raw bytes, and the round trip value -> text -> value where it is exact.
#include "fuzz/fuzz_support.hpp"
#include "lzs/lzsiecfn.h"
#include "lzs/lzsip.h"
#include "lzs/lzsmemreg.h"
#include "lzs/lzsstdfc.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr std::array<uint8_t, 14> kCodes{kLzsTcBool,  kLzsTcByte, kLzsTcByte | kLzsTcSigned,  kLzsTcWord,
                                         kLzsTcWord | kLzsTcSigned, kLzsTcDword, kLzsTcDword | kLzsTcSigned,
                                         kLzsTcReal, kLzsTcLreal, kLzsTcTime, kLzsTcDate, kLzsTcTimeOfDay,
                                         kLzsTcBcd,  kLzsTcString};

// The text written must be NUL-terminated within the room the callers give.
void check_text(const std::array<char, kLzsTcTextSize + 8>& out)
{
    ZORV_FUZZ_CHECK(strnlen(out.data(), kLzsTcTextSize) < kLzsTcTextSize);
    for (std::size_t i = kLzsTcTextSize; i < out.size(); ++i) ZORV_FUZZ_CHECK(out[i] == '#');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t code = kCodes[data[0] % kCodes.size()];
    const std::size_t n = size - 1;

    // Exactly the text, with a NUL only when it is shorter than the limit: a read past the
    // limit or the NUL leaves the heap block.
    std::vector<char> text(data + 1, data + size);
    if (n < kLzsTcMaxLiteral) text.push_back(0);
    Error_g = 0;
    tIpAE v{};
    const uint8_t r = lzs_typecast_fromstring(code, text.data(), &v);
    ZORV_FUZZ_CHECK(r == kLzsTcOK || r == kLzsTcFailed);

    // A value read back from its own text is the same value (integers and TIME are exact).
    if (r == kLzsTcOK && (code & 0x7F) != kLzsTcReal && (code & 0x7F) != kLzsTcLreal && code != kLzsTcBool) {
        std::array<char, kLzsTcTextSize + 8> out{};
        out.fill('#');
        ZORV_FUZZ_CHECK(lzs_typecast_tostring(code, v, out.data()) == kLzsTcOK);
        check_text(out);
        tIpAE back{};
        ZORV_FUZZ_CHECK(lzs_typecast_fromstring(code, out.data(), &back) == kLzsTcOK);
        const uint8_t kind = code & 0x7F;
        const uint32_t mask = kind == kLzsTcByte ? 0xFF : kind == kLzsTcWord ? 0xFFFF : 0xFFFFFFFF;
        ZORV_FUZZ_CHECK((back.d() & mask) == (v.d() & mask));
    }

    // The input bytes as a value of the type: its text always fits.
    tIpAE raw{};
    std::memcpy(&raw.m_ab, data + 1, std::min<std::size_t>(n, raw.m_ab.size()));
    std::array<char, kLzsTcTextSize + 8> out{};
    out.fill('#');
    lzs_typecast_tostring(code, raw, out.data());
    check_text(out);

    // The number routines on the same text (NUL-terminated copy).
    std::vector<char> z(data + 1, data + size);
    z.push_back(0);
    const char* end = nullptr;
    lzs_strtod(z.data(), &end);
    ZORV_FUZZ_CHECK(end >= z.data() && end < z.data() + z.size());
    lzs_strtoul(z.data(), &end, 16);
    ZORV_FUZZ_CHECK(end >= z.data() && end < z.data() + z.size());
    int32_t ms = 0;
    lzs_strtotime(z.data(), &ms);

    // STRING_TO_<type> on an instance that ends right after the STRING slot at 16, filled with
    // the raw bytes (no NUL needed).
    std::vector<uint8_t> inst(16 + kLzsFnStringSlot, 0);
    std::memcpy(inst.data() + 18, data + 1, std::min<std::size_t>(n, kLzsFnStringSlot - 2));
    LzsMemSetDataSeg(inst.data(), static_cast<uint16_t>(inst.size()));
    for (uint16_t pos = 279; pos <= 290; ++pos) {
        Error_g = 0;
        ZORV_FUZZ_CHECK(KestromFBTab_g[pos]() == 0);
        ZORV_FUZZ_CHECK(Error_g == 0);
    }
    Error_g = 0;
    return 0;
}
