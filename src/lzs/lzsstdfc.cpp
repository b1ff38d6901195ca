// String routines and the numeric conversion core.
#include "lzs/lzsstdfc.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr float kRealMinNormal = 1.17549435E-38f;

bool strcasecmp_ascii(const char* a_p, const char* b_p)
{
    for (; *a_p != 0 && *b_p != 0; ++a_p, ++b_p) {
        const char a = (*a_p >= 'A' && *a_p <= 'Z') ? static_cast<char>(*a_p - 'A' + 'a') : *a_p;
        if (a != *b_p) return false;
    }
    return *a_p == *b_p;
}

bool is_signed(uint8_t bCode_p) { return (bCode_p & kLzsTcSigned) != 0; }

uint8_t unsupported()
{
    Error_g = kIpOpcodeNotSupported;
    return kLzsTcFailed;
}

// Saturating truncation of a double into the signed 32-bit range.
int32_t sat_i32(double v_p)
{
    if (v_p >= 2147483648.0) return 2147483647;
    if (v_p <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v_p);
}

}  // namespace

uint8_t lzs_typecast_numeric(uint8_t bCastFrom_p, uint8_t bCastTo_p, tIpAE in_p, tIpAE* pOut_p)
{
    const uint8_t from = bCastFrom_p & 0x7F;
    const uint8_t to = bCastTo_p & 0x7F;
    const bool knownTo = to == kLzsTcBool || to == kLzsTcByte || to == kLzsTcWord || to == kLzsTcDword ||
                         to == kLzsTcReal || to == kLzsTcLreal || to == kLzsTcTime || to == kLzsTcBcd;
    if (!knownTo) return unsupported();

    // 1. Source stage.
    uint32_t v = 0;
    switch (from) {
    case kLzsTcBool: v = in_p.b() != 0 ? 1 : 0; break;
    case kLzsTcByte: v = is_signed(bCastFrom_p) ? static_cast<uint32_t>(static_cast<int8_t>(in_p.b())) : in_p.b(); break;
    case kLzsTcWord: v = is_signed(bCastFrom_p) ? static_cast<uint32_t>(static_cast<int16_t>(in_p.w())) : in_p.w(); break;
    case kLzsTcDword:
    case kLzsTcTime: v = in_p.d(); break;
    case kLzsTcReal: {
        const float f = in_p.r();
        if (to == kLzsTcLreal) {
            pOut_p->lr(static_cast<double>(f));
            return kLzsTcOK;
        }
        if (to == kLzsTcBool) {
            pOut_p->b(std::fabs(f) > kRealMinNormal ? 0xFF : 0);
            return kLzsTcOK;
        }
        if (to == kLzsTcReal) {
            pOut_p->r(f);
            return kLzsTcOK;
        }
        if (f > kRealMinNormal) {
            v = static_cast<uint32_t>(sat_i32(static_cast<double>(f) + 0.5));
        } else if (f < -kRealMinNormal) {
            v = static_cast<uint32_t>(sat_i32(static_cast<double>(f) - 0.5));
        }
        break;
    }
    case kLzsTcLreal: {
        const double x = in_p.lr();
        if (to == kLzsTcReal) {
            pOut_p->r(static_cast<float>(x));
            return kLzsTcOK;
        }
        if (to == kLzsTcLreal) {
            pOut_p->lr(x);
            return kLzsTcOK;
        }
        if (to == kLzsTcBool) {
            pOut_p->b(std::fabs(x) > std::ldexp(1.0, -126) ? 0xFF : 0);
            return kLzsTcOK;
        }
        if (x >= 4294967295.0) {
            v = 4294967295u;
        } else if (x > 0) {
            v = static_cast<uint32_t>(sat_i32(x + 0.5));
        } else if (x <= -2147483648.0) {
            v = 0x80000000u;
        } else if (x < 0) {
            v = static_cast<uint32_t>(sat_i32(x - 0.5));
        }
        break;
    }
    case kLzsTcBcd: {
        const uint32_t bcd = in_p.d();
        uint32_t p = 1;
        for (int i = 0; i < 8; ++i, p *= 10) v += ((bcd >> (4 * i)) & 0xF) * p;
        break;
    }
    default: return unsupported();
    }

    // 2. Target stage.
    const bool fSignedSrc = is_signed(bCastFrom_p) || from == kLzsTcTime;
    switch (to) {
    case kLzsTcBool: pOut_p->b(v != 0 ? 0xFF : 0); break;
    case kLzsTcByte: pOut_p->b(static_cast<uint8_t>(v)); break;
    case kLzsTcWord: pOut_p->w(static_cast<uint16_t>(v)); break;
    case kLzsTcDword:
    case kLzsTcTime: pOut_p->d(v); break;
    case kLzsTcReal:
        pOut_p->r(fSignedSrc ? static_cast<float>(static_cast<int32_t>(v)) : static_cast<float>(v));
        break;
    case kLzsTcLreal:
        pOut_p->lr(fSignedSrc ? static_cast<double>(static_cast<int32_t>(v)) : static_cast<double>(v));
        break;
    case kLzsTcBcd: {
        uint32_t bcd = 0;
        for (int i = 0; i < 8; ++i, v /= 10) bcd |= (v % 10) << (4 * i);
        pOut_p->d(bcd);
        break;
    }
    default: return unsupported();
    }
    return kLzsTcOK;
}

uint8_t lzs_typecast_tostring(uint8_t bCastFrom_p, tIpAE in_p, char* pOut_p)
{
    const bool s = is_signed(bCastFrom_p);
    switch (bCastFrom_p & 0x7F) {
    case kLzsTcBool: std::snprintf(pOut_p, 33, "%s", in_p.b() != 0 ? "TRUE" : "FALSE"); break;
    case kLzsTcByte:
    case kLzsTcWord:
    case kLzsTcDword: {
        tIpAE v{};
        lzs_typecast_numeric(bCastFrom_p, kLzsTcDword, in_p, &v);
        if (s) {
            std::snprintf(pOut_p, 33, "%ld", static_cast<long>(static_cast<int32_t>(v.d())));
        } else {
            std::snprintf(pOut_p, 33, "%lu", static_cast<unsigned long>(v.d()));
        }
        break;
    }
    default: pOut_p[0] = 0; return unsupported();
    }
    return kLzsTcOK;
}

uint8_t lzs_typecast_fromstring(uint8_t bCastTo_p, const char* pIn_p, tIpAE* pOut_p)
{
    const uint8_t to = bCastTo_p & 0x7F;
    if (to == kLzsTcBool) {
        if (std::strcmp(pIn_p, "1") == 0 || strcasecmp_ascii(pIn_p, "true")) {
            pOut_p->b(0xFF);
            return kLzsTcOK;
        }
        pOut_p->b(0);
        return (std::strcmp(pIn_p, "0") == 0 || strcasecmp_ascii(pIn_p, "false")) ? kLzsTcOK : kLzsTcFailed;
    }
    if (to != kLzsTcByte && to != kLzsTcWord && to != kLzsTcDword) return unsupported();
    // Decimal digits with an optional sign, nothing else.
    const char* p = pIn_p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    if (*p == 0) return kLzsTcFailed;
    uint32_t v = 0;
    for (; *p != 0; ++p) {
        if (*p < '0' || *p > '9') {
            pOut_p->d(0);
            return kLzsTcFailed;
        }
        v = v * 10u + static_cast<uint32_t>(*p - '0');
    }
    if (neg) v = 0u - v;
    tIpAE r = *pOut_p;
    if (to == kLzsTcByte) r.b(static_cast<uint8_t>(v));
    if (to == kLzsTcWord) r.w(static_cast<uint16_t>(v));
    if (to == kLzsTcDword) r.d(v);
    *pOut_p = r;
    return kLzsTcOK;
}

int lzs_strcmp(const char* s1_p, const char* s2_p)
{
    const auto* a = reinterpret_cast<const unsigned char*>(s1_p);
    const auto* b = reinterpret_cast<const unsigned char*>(s2_p);
    while (*a != 0 && *a == *b) ++a, ++b;
    return static_cast<int>(*a) - static_cast<int>(*b);
}

std::size_t lzs_strlen(const char* s_p) { return std::strlen(s_p); }
char* lzs_strcpy(char* pDst_p, const char* pSrc_p) { return std::strcpy(pDst_p, pSrc_p); }
char* lzs_strncat(char* pDst_p, const char* pSrc_p, std::size_t n_p) { return std::strncat(pDst_p, pSrc_p, n_p); }
const char* lzs_strstr(const char* pHay_p, const char* pNeedle_p) { return std::strstr(pHay_p, pNeedle_p); }
