// Standard and system function blocks, firmware table 0. The instance offsets below are the
// contract with the compiled program. Every access goes through the near accessors, so an
// instance shorter than its block's layout stops the task with kIpArryIndexInvalid instead of
// reaching past its segment.
#include "lzs/lzsstdfb.h"

#include "lzs/lzserr.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsiectab.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzsmemreg.h"
#include "lzs/lzspflow.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "lzs/lzsvar.h"
#include "oem/lzsenv.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace {

constexpr uint8_t kTrue = 0xFF;
constexpr uint8_t kFalse = 0;
constexpr int16_t kIntMax = 32767;
constexpr int16_t kIntMin = -32768;

// Offsets shared by several members.
constexpr tPlcOffset kOut8 = 8;  // first output
constexpr tPlcOffset kFunIn = 12;  // input of the IT_Fun_ members, result at 8

// Counters: CTU and CTD share one layout, CTUD has its own.
constexpr tPlcOffset kCtQ = 8, kCtCV = 10, kCtClk = 12, kCtClkMem = 13, kCtResetLoad = 15, kCtPV = 16;
constexpr tPlcOffset kCtudQU = 8, kCtudQD = 9, kCtudCV = 10, kCtudCU = 12, kCtudCUMem = 13, kCtudCD = 15,
                     kCtudCDMem = 16, kCtudR = 18, kCtudLD = 19, kCtudPV = 20;

// Timers: TP, TON and TOF share one layout.
constexpr tPlcOffset kTmQ = 8, kTmET = 12, kTmIN = 16, kTmPT = 20, kTmEdge = 24, kTmPTLatched = 28, kTmStart = 32;

// Variable access by name: input words of the two blocks.
constexpr tPlcOffset kVarDataInst = 32, kVarDataDes = 16;
constexpr tPlcOffset kVarAddrInst = 16, kVarAddrOut = 12;

int16_t get_int(tPlcOffset off) { return static_cast<int16_t>(LzsMemNearGetWord(off)); }
void set_int(tPlcOffset off, int16_t v) { LzsMemNearSetWord(off, static_cast<uint16_t>(v)); }

// Elapsed milliseconds since the start tick; modular, so a tick wrap during timing is harmless.
uint32_t elapsed_since(tPlcOffset wStartOff_p)
{
    return LzsEnvGetTickCount() - LzsMemNearGetDword(wStartOff_p);
}

// The timing step shared by the three timers: start on an edge, then compare the latched PT
// with the elapsed time as unsigned numbers. Returns TRUE when PT has run out (ET = PT).
bool timer_runs_out(uint8_t fEdge_p)
{
    if (fEdge_p) {
        LzsMemNearSetDword(kTmPTLatched, LzsMemNearGetDword(kTmPT));
        LzsMemNearSetDword(kTmStart, LzsEnvGetTickCount());
    }
    const uint32_t dwPT = LzsMemNearGetDword(kTmPTLatched);
    const uint32_t dwElapsed = elapsed_since(kTmStart);
    if (dwPT <= dwElapsed) {
        LzsMemNearSetDword(kTmET, dwPT);
        return true;
    }
    LzsMemNearSetDword(kTmET, dwElapsed);
    return false;
}

// The kernel's decimal text to number (lzs_atoi): white space (space, 9 to 13), an optional
// sign, digits up to the first other character, saturated to the signed 32-bit range. Reads
// at most cMax_p bytes and stops at a NUL.
int32_t decimal_text_value(const uint8_t* p, std::size_t cMax_p)
{
    std::size_t i = 0;
    while (i < cMax_p && (p[i] == ' ' || (p[i] >= 9 && p[i] <= 13))) ++i;
    bool fNeg = false;
    if (i < cMax_p && (p[i] == '+' || p[i] == '-')) fNeg = p[i++] == '-';
    const int64_t kLimit = fNeg ? int64_t{INT32_MAX} + 1 : int64_t{INT32_MAX};
    int64_t v = 0;
    for (; i < cMax_p && p[i] >= '0' && p[i] <= '9'; ++i) {
        v = v * 10 + (p[i] - '0');
        if (v > kLimit) v = kLimit;  // saturated; further digits cannot bring it back
    }
    return static_cast<int32_t>(fNeg ? -v : v);
}

// The STRING variable that a variable-access block names by instance handle and offset, copied
// with its terminating NUL into szName_p. The handle must name a data segment of the current
// table and the size word, the characters and their NUL must lie inside it: the handle and the
// offset come from the program, and the look-up writes the upper-cased name back. Returns the
// characters' address in that segment, or null (nothing read beyond the check, nothing copied).
uint8_t* name_from_instance(tPlcOffset wInputOff_p, std::array<char, 2 * kLzsVarMaxNameLen + 2>& szName_p)
{
    const tPlchInst hInst = LzsMemNearGetWord(wInputOff_p);
    const tPlcOffset wOff = LzsMemNearGetWord(static_cast<tPlcOffset>(wInputOff_p + 2));
    if (Error_g != 0) return nullptr;
    uint8_t* pSeg = LzsSegReadSegAddr(hInst, kLzsSegKindPrimary);
    if (pSeg == nullptr || LzsSegGetSegType(hInst) != kPlcSegData || !LzsMemCheckSegHeader(pSeg, kSegHeaderMinSize))
        return nullptr;
    const uint32_t dwSegSize = LzsGetSegSegmentSize(pSeg);
    // The size word and at least the NUL: offset + 3 bytes, and never in the first six bytes.
    if (wOff < kSegHeaderMinSize || uint32_t{wOff} + 3 > dwSegSize) return nullptr;
    uint8_t* pChars = pSeg + wOff + 2;
    const std::size_t cAvail = dwSegSize - (uint32_t{wOff} + 2);
    for (std::size_t i = 0; i < cAvail && i < szName_p.size(); ++i) {
        szName_p[i] = static_cast<char>(pChars[i]);
        if (pChars[i] == 0) return pChars;
    }
    return nullptr;  // no NUL inside the segment, or longer than any name the table can hold
}

// The look-up converts the name to upper case in place; the program's string sees it.
void write_name_back(uint8_t* pChars_p, const std::array<char, 2 * kLzsVarMaxNameLen + 2>& szName_p)
{
    for (std::size_t i = 0; szName_p[i] != '\0'; ++i) pChars_p[i] = static_cast<uint8_t>(szName_p[i]);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Edge memories.

uint8_t IecRisingEdgeDetect(uint8_t fSignal_p, tPlcOffset wOffsCompSignal_p)
{
    const uint8_t fEdge = (fSignal_p && !LzsMemNearGetBit(wOffsCompSignal_p)) ? kTrue : kFalse;
    LzsMemNearSetBit(wOffsCompSignal_p, fSignal_p ? 1 : 0);
    return fEdge;
}

uint8_t IecFallingEdgeDetect(uint8_t fSignal_p, tPlcOffset wOffsCompSignal_p)
{
    const uint8_t fEdge = (!fSignal_p && LzsMemNearGetBit(wOffsCompSignal_p)) ? kTrue : kFalse;
    LzsMemNearSetBit(wOffsCompSignal_p, fSignal_p ? 1 : 0);
    return fEdge;
}

// ---------------------------------------------------------------------------------------------
// Bistables and edge detectors.

uint8_t IecFB_SR()
{
    if (LzsMemNearGetBit(12)) {
        LzsMemNearSetBit(kOut8, 1);
    } else if (LzsMemNearGetBit(13)) {
        LzsMemNearSetBit(kOut8, 0);
    }
    return kIecOK;
}

uint8_t IecFB_RS()
{
    if (LzsMemNearGetBit(13)) {
        LzsMemNearSetBit(kOut8, 0);
    } else if (LzsMemNearGetBit(12)) {
        LzsMemNearSetBit(kOut8, 1);
    }
    return kIecOK;
}

uint8_t IecFB_R_TRIG()
{
    LzsMemNearSetBit(kOut8, IecRisingEdgeDetect(LzsMemNearGetBit(12), 16));
    return kIecOK;
}

uint8_t IecFB_F_TRIG()
{
    LzsMemNearSetBit(kOut8, IecFallingEdgeDetect(LzsMemNearGetBit(12), 16));
    return kIecOK;
}

// ---------------------------------------------------------------------------------------------
// Counters. They saturate at the INT limits; a reset or load leaves the edge memory as it was,
// so a CU held through the reset counts again afterwards only if its edge was not yet seen.

uint8_t IecFB_CTU()
{
    // 1.
    if (LzsMemNearGetBit(kCtResetLoad)) {
        set_int(kCtCV, 0);
    } else if (IecRisingEdgeDetect(LzsMemNearGetBit(kCtClk), kCtClkMem)) {
        // 2.
        const int16_t cv = get_int(kCtCV);
        if (cv != kIntMax) set_int(kCtCV, static_cast<int16_t>(cv + 1));
    }
    // 3.
    LzsMemNearSetBit(kCtQ, get_int(kCtCV) >= get_int(kCtPV) ? 1 : 0);
    return kIecOK;
}

uint8_t IecFB_CTD()
{
    // 1.
    if (LzsMemNearGetBit(kCtResetLoad)) {
        set_int(kCtCV, get_int(kCtPV));
    } else if (IecRisingEdgeDetect(LzsMemNearGetBit(kCtClk), kCtClkMem)) {
        // 2.
        const int16_t cv = get_int(kCtCV);
        if (cv != kIntMin) set_int(kCtCV, static_cast<int16_t>(cv - 1));
    }
    // 3.
    LzsMemNearSetBit(kCtQ, get_int(kCtCV) <= 0 ? 1 : 0);
    return kIecOK;
}

uint8_t IecFB_CTUD()
{
    if (LzsMemNearGetBit(kCtudR)) {
        // 1.
        set_int(kCtudCV, 0);
    } else if (LzsMemNearGetBit(kCtudLD)) {
        // 2.
        set_int(kCtudCV, get_int(kCtudPV));
    } else if (IecRisingEdgeDetect(LzsMemNearGetBit(kCtudCU), kCtudCUMem)) {
        // 3. The CD edge is left for the next call.
        const int16_t cv = get_int(kCtudCV);
        if (cv != kIntMax) set_int(kCtudCV, static_cast<int16_t>(cv + 1));
    } else if (IecRisingEdgeDetect(LzsMemNearGetBit(kCtudCD), kCtudCDMem)) {
        // 4.
        const int16_t cv = get_int(kCtudCV);
        if (cv != kIntMin) set_int(kCtudCV, static_cast<int16_t>(cv - 1));
    }
    // 5.
    const int16_t cv = get_int(kCtudCV);
    LzsMemNearSetBit(kCtudQU, cv >= get_int(kCtudPV) ? 1 : 0);
    LzsMemNearSetBit(kCtudQD, cv <= 0 ? 1 : 0);
    return kIecOK;
}

// ---------------------------------------------------------------------------------------------
// Timers. PT is latched when timing starts, so a PT changed while the timer runs takes effect
// at the next start only.

uint8_t IecFB_TP()
{
    const uint8_t fIn = LzsMemNearGetBit(kTmIN);
    // 1. A running pulse ignores IN and its edge memory.
    if (!LzsMemNearGetBit(kTmQ)) {
        if (IecRisingEdgeDetect(fIn, kTmEdge)) {
            LzsMemNearSetDword(kTmPTLatched, LzsMemNearGetDword(kTmPT));
            LzsMemNearSetDword(kTmStart, LzsEnvGetTickCount());
            LzsMemNearSetBit(kTmQ, 1);
        } else if (!fIn) {
            LzsMemNearSetDword(kTmET, 0);
        }
    }
    // 2.
    if (LzsMemNearGetBit(kTmQ) && timer_runs_out(kFalse)) LzsMemNearSetBit(kTmQ, 0);
    return kIecOK;
}

uint8_t IecFB_TON()
{
    const uint8_t fIn = LzsMemNearGetBit(kTmIN);
    // 1.
    const uint8_t fEdge = IecRisingEdgeDetect(fIn, kTmEdge);
    if (!fIn) {
        // 2.
        LzsMemNearSetDword(kTmET, 0);
        LzsMemNearSetBit(kTmQ, 0);
    } else if (!LzsMemNearGetBit(kTmQ)) {
        // 3.
        if (timer_runs_out(fEdge)) LzsMemNearSetBit(kTmQ, 1);
    }
    // 4. IN and Q TRUE: nothing changes.
    return kIecOK;
}

uint8_t IecFB_TOF()
{
    const uint8_t fIn = LzsMemNearGetBit(kTmIN);
    // 1.
    const uint8_t fEdge = IecFallingEdgeDetect(fIn, kTmEdge);
    if (fIn) {
        // 2.
        LzsMemNearSetDword(kTmET, 0);
        LzsMemNearSetBit(kTmQ, 1);
    } else if (LzsMemNearGetBit(kTmQ)) {
        // 3.
        if (timer_runs_out(fEdge)) LzsMemNearSetBit(kTmQ, 0);
    }
    // 4. IN and Q FALSE: nothing changes.
    return kIecOK;
}

// ---------------------------------------------------------------------------------------------
// TIME helpers.

uint8_t IT_Fun_Time_To_Dint()
{
    LzsMemNearSetDword(kOut8, LzsMemNearGetDword(kFunIn));
    return kIecOK;
}

uint8_t IT_Fun_Dint_To_Time()
{
    LzsMemNearSetDword(kOut8, LzsMemNearGetDword(kFunIn));
    return kIecOK;
}

uint8_t IT_Fun_GetTime()
{
    LzsMemNearSetDword(kOut8, LzsEnvGetTickCount() - LzsMemNearGetDword(kFunIn));
    return kIecOK;
}

// Against the tick of the current cycle's start: the same value all through one cycle.
uint8_t IT_Fun_GetTimeCS()
{
    LzsMemNearSetDword(kOut8, dLastCSTime_g - LzsMemNearGetDword(kFunIn));
    return kIecOK;
}

uint8_t IT_Fun_Time_To_Real()
{
    const auto lTime = static_cast<int32_t>(LzsMemNearGetDword(kFunIn));
    LzsMemNearSetDword(kOut8, std::bit_cast<uint32_t>(static_cast<float>(lTime)));
    return kIecOK;
}

// ---------------------------------------------------------------------------------------------
// STRING to INT: the STRING slot at 8 (characters from 10, at most 32 and a NUL), the result's
// low 16 bits at 6. The characters are read only as far as the instance reaches.

uint8_t IT_FB_String2Int()
{
    constexpr tPlcOffset kChars = 10;
    constexpr std::size_t kSlotChars = 33;  // 32 characters and the NUL
    const uint8_t* p = LzsMemNearAddr(kChars, 1);
    if (p == nullptr) return kIecOK;  // the instance is too short: the task stops with the access error
    const std::size_t cAvail = static_cast<std::size_t>(wIpDSSize_g - kChars);
    std::size_t cMax = cAvail < kSlotChars ? cAvail : kSlotChars;
    for (std::size_t i = 0; i < cMax; ++i) {
        if (p[i] == 0) {
            cMax = i;
            break;
        }
    }
    LzsMemNearSetWord(6, static_cast<uint16_t>(decimal_text_value(p, cMax)));
    return kIecOK;
}

// ---------------------------------------------------------------------------------------------
// Variables by name. The STRING variable named by instance handle (32) and offset (34) holds
// "path.name"; OK at 8 and the seven descriptor words from 16.

uint8_t IT_FB_GetVarData()
{
    std::array<char, 2 * kLzsVarMaxNameLen + 2> szName{};
    uint8_t* pChars = name_from_instance(kVarDataInst, szName);
    tVarDes sDes{};
    const uint8_t fFound = pChars != nullptr ? LzsVarGetVarInfo(szName.data(), &sDes) : 0;
    if (pChars != nullptr) write_name_back(pChars, szName);
    if (fFound) {
        const std::array<uint16_t, 7> awDes{sDes.wTyp, sDes.wSize, sDes.wProg, sDes.wSeg,
                                            sDes.wOff, sDes.wBit,  sDes.wScope};
        for (std::size_t i = 0; i < awDes.size(); ++i)
            LzsMemNearSetWord(static_cast<tPlcOffset>(kVarDataDes + 2 * i), awDes[i]);
    }
    LzsMemNearSetBit(kOut8, fFound ? 1 : 0);
    return kIecOK;
}

// The address is a 32-bit DWORD: the variable's address on the controller. A 64-bit host keeps
// its low 32 bits, which only says that the variable exists.
uint8_t IT_FB_GetVarAddress()
{
    std::array<char, 2 * kLzsVarMaxNameLen + 2> szName{};
    uint8_t* pChars = name_from_instance(kVarAddrInst, szName);
    const uint8_t* pAddr = pChars != nullptr ? LzsVarGetVarAddress(szName.data()) : nullptr;
    if (pChars != nullptr) write_name_back(pChars, szName);
    if (pAddr != nullptr) LzsMemNearSetDword(kVarAddrOut, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pAddr)));
    LzsMemNearSetBit(kOut8, pAddr != nullptr ? 1 : 0);
    return kIecOK;
}

// ---------------------------------------------------------------------------------------------
// Task information, error query, event-task run control, resume, power flow.

uint8_t IT_FB_GetTaskInfo()
{
    if (sTaskInfos_g == nullptr || wCurrTask_g >= LzsTdtGetProgCount()) return kIecOK;
    const tTaskInfo& t = sTaskInfos_g[wCurrTask_g];
    const std::array<uint32_t, 6> adw{t.dwCount, t.dwLastCT, t.dwAverageCT, t.dwMinCT, t.dwMaxCT, t.dwState};
    for (std::size_t i = 0; i < adw.size(); ++i) LzsMemNearSetDword(static_cast<tPlcOffset>(kOut8 + 4 * i), adw[i]);
    return kIecOK;
}

uint8_t IT_FB_GetError()
{
    uint16_t wNumber = 0;
    switch (SignaledEventTaskType_g) {
    case kEventTaskDivByZeroError: wNumber = 1; break;
    case kEventTaskArrayIndexError: wNumber = 2; break;
    case kEventTaskFwFbExecError: wNumber = 3; break;
    case kEventTaskProgExecError: wNumber = 4; break;
    case kEventTaskIecCycleError: wNumber = 5; break;
    case kEventTaskBlueScreen: wNumber = 6; break;
    case kEventTaskRtxBaseTimerError: wNumber = 7; break;
    default: break;
    }
    LzsMemNearSetWord(kOut8, wNumber);
    return kIecOK;
}

// Outputs: 8 run state, 9 event code, 12 elapsed time, 16 cycle count, 20 error code; input 24
// the run request. The run control of this runtime cannot fail.
uint8_t ExtFB_ETRC()
{
    uint8_t fRunState = 0;
    tEventTaskType Code = kEventTaskUnknown;
    uint32_t dwElapsed = 0;
    uint32_t dwCycles = 0;
    uint8_t bError = kEventTaskNoEventTask;
    LzsIpEventTaskRunCtrl(LzsMemNearGetBit(24), &fRunState, &Code, &dwElapsed, &dwCycles, &bError);
    LzsMemNearSetBit(8, fRunState ? 1 : 0);
    LzsMemNearSetByte(9, Code);
    LzsMemNearSetDword(12, dwElapsed);
    LzsMemNearSetDword(16, dwCycles);
    LzsMemNearSetByte(20, bError);
    return kIecOK;
}

uint8_t IT_FB_Resume_RTS()
{
    LzsMemNearSetBit(kOut8, 0);
    LzsSysSetStatus(kLzsSysFlagRun, 1);
    LzsSysUpdateMode();
    LzsMemNearSetBit(kOut8, 1);
    return kIecOK;
}

// EN at 8, ENO at 9, the enable input at 12.
uint8_t IT_FB_SET_PFLOW()
{
    const uint8_t fEn = LzsMemNearGetBit(8);
    if (fEn) LzsPflowSetAllowUCode(LzsMemNearGetBit(12));
    LzsMemNearSetBit(9, fEn ? 1 : 0);
    return kIecOK;
}

// ---------------------------------------------------------------------------------------------

const std::array<tLzsIecFB, kLzsStandardFBEntrys> StandardFBTab_g{
    nullptr,              // 0
    IecFB_SR,             // 1
    IecFB_RS,             // 2
    IecFB_R_TRIG,         // 3
    IecFB_F_TRIG,         // 4
    IecFB_CTU,            // 5
    IecFB_CTD,            // 6
    IecFB_CTUD,           // 7
    IecFB_TP,             // 8
    IecFB_TON,            // 9
    IecFB_TOF,            // 10
    nullptr,              // 11
    IT_Fun_Time_To_Dint,  // 12
    IT_Fun_Dint_To_Time,  // 13
    IT_Fun_GetTime,       // 14
    IT_Fun_GetTimeCS,     // 15
    IT_FB_String2Int,     // 16
    IT_FB_GetVarData,     // 17
    IT_FB_GetVarAddress,  // 18
    IT_FB_GetTaskInfo,    // 19
    nullptr,              // 20
    IT_FB_GetError,       // 21
    ExtFB_ETRC,           // 22
    IT_FB_Resume_RTS,     // 23
    IT_Fun_Time_To_Real,  // 24
    nullptr,              // 25
    IT_FB_SET_PFLOW,      // 26
};
