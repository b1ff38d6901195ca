// Error register and controller information: one pending error with its notification and text,
// the firmware-block message templates, and the three identification records.
#include "lzs/lzsinfo.h"

#include "lzs/lzscom.h"
#include "lzs/lzsdsv.h"
#include "lzs/lzsexec.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzsmem.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzswatch.h"
#include "oem/lzsenv.h"

#include <array>
#include <cstring>

namespace {

// The one pending runtime error code, 0 when none. LzsInfRegisterError fills it. LzsInfGetError
// and LzsInfInitInfoSrv empty it. LzsInfErrCallback sends nothing while it is 0.
uint8_t bLastPlcErr_l = 0;
// Data-server handle for the error notification, taken from LzsDsvGetEventHandle in
// LzsInfInitInfoSrv and used by both signal calls.
uint8_t bLzsInfEventHandle_l = kLzsNoEventHandle;

// Firmware-block messages: writable templates. The 12 characters at the end are " ,ID:" and
// seven blanks, which a failing block's group digit and entry number overwrite.
constexpr std::size_t kFBTextSize = 64;
// Counted back from the text's end: len - 12 is the blank before ",ID:" that takes the group
// digit, and len - 7 starts the seven-blank ID field. Writes only turn blanks into digits, so
// strlen stays the same and every later call finds the same positions.
constexpr std::size_t kFBGroupFromEnd = 12;
constexpr std::size_t kFBIdFromEnd = 7;
// Not const because LzsInfSetFBErrorIds and LzsInfInitInfoSrv rewrite the tails in place. 64 bytes
// hold the longest template (59 characters) and its NUL.
std::array<char, kFBTextSize> szFBGeneral_l{"FIRMWARE : general error. Group: ,ID:       "};
std::array<char, kFBTextSize> szFBNotSupported_l{"FIRMWARE : called FB not available. Group: ,ID:       "};
std::array<char, kFBTextSize> szFBHardware_l{"FIRMWARE : error accessing the hardware. Group: ,ID:       "};
// Maps the three block result codes to numbers 3001 to 3003. Each row points at its writable
// template, so a fetched text carries the ids last written into it.
const std::array<tLzsErrTabEntry, 3> FBErrTab_l{{
    {kIecGeneralError, 3001, szFBGeneral_l.data()},
    {kIecFBNotSupported, 3002, szFBNotSupported_l.data()},
    {kIecHardwareError, 3003, szFBHardware_l.data()},
}};

// Linear search that returns the first row with the code, or null. Callers then fall back to the
// board's table or to StdErr_l.
template <std::size_t N>
const tLzsErrTabEntry* find_entry(const std::array<tLzsErrTabEntry, N>& table, uint8_t bCode)
{
    for (const tLzsErrTabEntry& e : table) {
        if (e.m_bErrCode == bCode) return &e;
    }
    return nullptr;
}

// Fixed capability words 0 to 2.
constexpr uint32_t kCapWord0 = 0xC41501BF;
constexpr uint32_t kCapWord1 = 0x9201;
constexpr uint32_t kCapWord2 = 0x40;

// Writes the kLzsExtCap code byte, then each word of dwLZSCapabilities at offset 1 + 4 * i. It
// checks no buffer size itself.
void write_capabilities(uint8_t* pRec)
{
    LzsMemAbsSetByte(pRec, kLzsExtCap);
    for (std::size_t i = 0; i < kLzsCapabilityWords; ++i) LzsMemAbsSetDword(pRec + 1 + 4 * i, dwLZSCapabilities[i]);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The error register.

void LzsInfInitInfoSrv()
{
    // This also drops an error left from before the restart, so the first new error is always
    // accepted.
    bLastPlcErr_l = 0;
    // A started runtime has had no failing block yet: the templates lose old numbers.
    for (char* pText : {szFBGeneral_l.data(), szFBNotSupported_l.data(), szFBHardware_l.data()}) {
        // Only texts longer than their 12-character tail are reset: a blank on the group position
        // and seven blanks in the ID field, as in the initialiser.
        const std::size_t len = std::strlen(pText);
        if (len > kFBGroupFromEnd) {
            pText[len - kFBGroupFromEnd] = ' ';
            std::memset(pText + len - kFBIdFromEnd, ' ', kFBIdFromEnd);
        }
    }
    bLzsInfEventHandle_l = LzsDsvGetEventHandle();
}

// Returns 255 when the code was stored and signalled, 0 when it was dropped. Example: with
// kLzsNetError pending, kLzsInvalidPgm on a valid resource replaces it; with any other code
// pending, it is dropped until LzsInfGetError empties the register.
uint8_t LzsInfRegisterError(uint8_t bConnectionId_p, uint8_t bErrCode_p)
{
    // 1. The first error stays until it is fetched; only the two network errors give way.
    if (bLastPlcErr_l != 0 && bLastPlcErr_l != kLzsNetError && bLastPlcErr_l != kLzsNetIoError) return 0;
    // 2.
    if (bErrCode_p == kLzsSuccess) return 0;
    // 3. A missing program is no error while no resource is loaded.
    if (bErrCode_p == kLzsInvalidPgm && !LzsSysGetStatus(kLzsSysFlagResourceValid)) return 0;
    // 4.
    bLastPlcErr_l = bErrCode_p;
    LzsSysUpdateMode();
    LzsDsvSignalEvent(bConnectionId_p, LzsInfErrCallback, bLzsInfEventHandle_l);
    return 255;
}

// Returns the bytes written (1, the kLzsError code). It returns 0 when the error was fetched
// meanwhile, so nothing is sent, and kLzsEventNoRoom when the buffer has no byte.
uint16_t LzsInfErrCallback(uint8_t, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t)
{
    if (bLastPlcErr_l == 0) return 0;
    if (wBuffSize_p < 1) return kLzsEventNoRoom;
    LzsMemAbsSetByte(pBuff_p, kLzsError);
    // Repeated with every receipt until the programming system fetches the error.
    LzsDsvSignalEvent(0, LzsInfErrCallback, bLzsInfEventHandle_l);
    return 1;
}

// The entry is never null because LzsInfGetErrorEntry falls back to StdErr_l; with nothing pending
// it looks up code 0. Clearing the flag and the register at the end is what lets the next error be
// registered.
uint8_t LzsInfGetError(uint8_t bConnectionId_p)
{
    const tLzsErrTabEntry* pEntry = LzsInfGetErrorEntry(bLastPlcErr_l);
    const uint8_t bCode = kLzsErrInf;
    std::array<uint8_t, 4> abNum{};
    LzsMemAbsSetDword(abNum.data(), pEntry->m_dErrNum);
    // Three pieces; one that does not fit is left out.
    LzsCsvSetExtRetCode(bConnectionId_p, &bCode, 1);
    LzsCsvSetExtRetCode(bConnectionId_p, abNum.data(), static_cast<uint16_t>(abNum.size()));
    if (pEntry->m_pErrStr != nullptr) {
        // The +1 sends the terminating NUL too, for example 60 bytes for the 59-character hardware
        // template.
        const std::size_t len = std::strlen(pEntry->m_pErrStr) + 1;
        LzsCsvSetExtRetCode(bConnectionId_p, reinterpret_cast<const uint8_t*>(pEntry->m_pErrStr), static_cast<uint16_t>(len));
    }
    LzsSysSetStatus(kLzsSysFlagError, 0);
    bLastPlcErr_l = 0;
    return kLzsSuccess;
}

uint8_t LzsInfGetLastError() { return bLastPlcErr_l; }

// ---------------------------------------------------------------------------------------------
// Entries and texts.

const tLzsErrTabEntry* LzsInfGetErrorEntry(uint8_t bPlcErrCode_p)
{
    const tLzsErrTabEntry* pEntry = nullptr;
    // Interpreter execution errors resolve one level down. For kIpFirmwareExecError the failing
    // block's code is looked up in FBErrTab_l, then with the board. Example: kIecHardwareError
    // gives row 3003 with its filled-in template.
    if (bPlcErrCode_p == kLzsIpExecError || bPlcErrCode_p == kLzsNcExecError) {
        const uint8_t bIpErr = LzsIpGetIpErrCode();
        if (bIpErr == kIpFirmwareExecError) {
            const uint8_t bFbErr = LzsExecGetIecErrCode();
            pEntry = find_entry(FBErrTab_l, bFbErr);
            if (pEntry == nullptr) pEntry = LzsEnvGetOemFbError(bFbErr);
        } else {
            // Other interpreter codes use IpErrTab_l only; the board is not asked.
            pEntry = find_entry(IpErrTab_l, bIpErr);
        }
    } else {
        // Every other runtime code is looked up in LzsErrTab_l first, then in the board's table.
        pEntry = find_entry(LzsErrTab_l, bPlcErrCode_p);
        if (pEntry == nullptr) pEntry = LzsEnvGetOemLzsError(bPlcErrCode_p);
    }
    return pEntry != nullptr ? pEntry : &StdErr_l;
}

// Same as the last branch of LzsInfGetErrorEntry, but without the board's table.
const tLzsErrTabEntry* LzsGetLzsErrorEntry(uint8_t bLzsErrCode_p)
{
    const tLzsErrTabEntry* pEntry = find_entry(LzsErrTab_l, bLzsErrCode_p);
    return pEntry != nullptr ? pEntry : &StdErr_l;
}

const tLzsErrTabEntry* LzsGetIpErrorEntry(uint8_t bIpErrCode_p)
{
    const tLzsErrTabEntry* pEntry = find_entry(IpErrTab_l, bIpErrCode_p);
    return pEntry != nullptr ? pEntry : &StdErr_l;
}

const char* LzsGetLzsErrorString(uint8_t bLzsErrCode_p) { return LzsGetLzsErrorEntry(bLzsErrCode_p)->m_pErrStr; }
const char* LzsGetIpErrorString(uint8_t bIpErrCode_p) { return LzsGetIpErrorEntry(bIpErrCode_p)->m_pErrStr; }

const char* LzsGetFBErrorString(uint8_t bFBErrCode_p)
{
    const tLzsErrTabEntry* pEntry = find_entry(FBErrTab_l, bFBErrCode_p);
    if (pEntry == nullptr) pEntry = LzsEnvGetOemFbError(bFBErrCode_p);
    // Unlike the entry functions, there is no StdErr_l fallback here.
    return pEntry != nullptr ? pEntry->m_pErrStr : nullptr;
}

void LzsInfSetFBErrorIds(uint8_t bFBErrCode_p, uint16_t wTable_p, uint16_t wEntry_p)
{
    char* pText = nullptr;
    if (bFBErrCode_p == kIecGeneralError) pText = szFBGeneral_l.data();
    if (bFBErrCode_p == kIecFBNotSupported) pText = szFBNotSupported_l.data();
    if (bFBErrCode_p == kIecHardwareError) pText = szFBHardware_l.data();
    // Only the three codes of FBErrTab_l have templates; any other code leaves every text
    // unchanged.
    if (pText == nullptr) return;
    const std::size_t len = std::strlen(pText);
    if (len <= kFBGroupFromEnd) return;

    // The table number's decimal digit (tables are 0 to 3).
    uint16_t wGroup = wTable_p;
    while (wGroup >= 10) wGroup /= 10;
    // Keeps dividing down to the leading digit, so 3 writes '3' and 12 would write '1'.
    pText[len - kFBGroupFromEnd] = static_cast<char>('0' + wGroup);

    // The entry number, left-aligned in the seven-character field, blanks after it.
    std::array<char, kFBIdFromEnd> field;
    // Example: entry 135 collects 5, 3, 1, reverses them to "135", and the field becomes "135"
    // plus four blanks, wiping older digits. Entry 0 still writes "0" because of the do-while.
    // Five digits cover any uint16_t.
    field.fill(' ');
    std::array<char, 6> digits{};
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + wEntry_p % 10);
        wEntry_p = static_cast<uint16_t>(wEntry_p / 10);
    } while (wEntry_p != 0 && n < digits.size());
    for (std::size_t i = 0; i < n; ++i) field[i] = digits[n - 1 - i];
    // Exactly seven characters and no NUL are copied, so the text length stays as it was.
    std::memcpy(pText + len - kFBIdFromEnd, field.data(), field.size());
}

// ---------------------------------------------------------------------------------------------
// Identification commands.

uint8_t LzsInfGetResVersion(uint8_t bConnectionId_p)
{
    // Unless a session is logged in, each identification command answers kLzsModeErr before doing
    // any work.
    if (!LzsSysGetStatus(kLzsSysFlagLoggedIn)) return kLzsModeErr;
    std::array<uint8_t, kLzsResVerRecSize> abRec{};
    tLzsResVersion sVer{};
    if (!LzsGetResVersion(&sVer)) return kLzsInvalidPgm;
    abRec[0] = kLzsResVer;
    LzsResVersionWrite(abRec.data() + 1, &sVer);
    // A record the connection cannot take is reported as kLzsNetRecSizeError.
    if (!LzsCsvSetExtRetCode(bConnectionId_p, abRec.data(), kLzsResVerRecSize)) return kLzsNetRecSizeError;
    return kLzsSuccess;
}

uint8_t LzsInfGetPlcVersion(uint8_t bConnectionId_p)
{
    if (!LzsSysGetStatus(kLzsSysFlagLoggedIn)) return kLzsModeErr;
    // Layout: code byte; hardware and firmware words at 1 and 3; four version bytes at 5 to 8; the
    // 62-byte name field from 9; the trailer word at 71. 9 + 62 + 2 gives the 73 bytes of
    // kLzsPlcVerRecSize.
    std::array<uint8_t, kLzsPlcVerRecSize> abRec{};
    abRec[0] = kLzsPlcVer;
    LzsMemAbsSetWord(&abRec[1], kLzsPlcHardwareVersion);
    LzsMemAbsSetWord(&abRec[3], kLzsPlcFirmwareVersion);
    abRec[5] = kLzsIpVerVariante;
    abRec[6] = kLzsIpVerOem;
    abRec[7] = kLzsIpVerUmfang;
    abRec[8] = kLzsIpVerRevision;
    std::memcpy(&abRec[9], g_hardware_name, std::strlen(g_hardware_name));  // zero-filled behind
    LzsMemAbsSetWord(&abRec[9 + kLzsPlcVerNameSize], kLzsPlcVerTrailer);
    if (!LzsCsvSetExtRetCode(bConnectionId_p, abRec.data(), kLzsPlcVerRecSize)) return kLzsNetRecSizeError;
    return kLzsSuccess;
}

uint8_t LzsInfGetPlcCapabilities(uint8_t bConnectionId_p)
{
    if (!LzsSysGetStatus(kLzsSysFlagLoggedIn)) return kLzsModeErr;
    // Evaluated again before each answer so the memory and watch figures are current.
    LzsInfoEvalCapabilities();
    std::array<uint8_t, kLzsExtCapRecSize> abRec{};
    write_capabilities(abRec.data());
    if (!LzsCsvSetExtRetCode(bConnectionId_p, abRec.data(), kLzsExtCapRecSize)) return kLzsNetRecSizeError;
    return kLzsSuccess;
}

void LzsInfoEvalCapabilities()
{
    // Zeroed first, so words 3 and 5 and any beyond 9 stay 0 unless a callee writes them.
    dwLZSCapabilities.fill(0);
    dwLZSCapabilities[0] = kCapWord0;
    dwLZSCapabilities[1] = kCapWord1;
    dwLZSCapabilities[2] = kCapWord2;
    LzsEnvMemGetInfo(&dwLZSCapabilities[8], &dwLZSCapabilities[9]);
    LzsWatchGetInfo(0, &dwLZSCapabilities[6], &dwLZSCapabilities[7]);
    LzsEnvGetOEMCap(&dwLZSCapabilities[4]);
}

// Returns kLzsEventNoRoom for a buffer under the 41-byte record, otherwise the record length. It
// sends the words of the last LzsInfoEvalCapabilities call without evaluating them again.
uint16_t LzsInfExtCapCallback(uint8_t, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t)
{
    if (wBuffSize_p < kLzsExtCapRecSize) return kLzsEventNoRoom;
    write_capabilities(pBuff_p);
    return kLzsExtCapRecSize;
}
