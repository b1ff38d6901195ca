// Power-flow recording. Everything runs on the runtime's thread: the commands only set request
// flags, which the scheduler applies between tasks, never while one runs. The message buffer is
// the interpreter's from the start of a recording run until it is handed back, then the data
// server's until the message has been copied out.
#include "lzs/lzspflow.h"

#include "lzs/lzsdsv.h"
#include "lzs/lzserr.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsip.h"
#include "lzs/lzsmem.h"
#include "lzs/lzsmemreg.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"

#include <array>
#include <cstring>

tLzsPflowRange LzsPflowRange_g{};

namespace {

uint8_t bLzsPlowEventHandle_l = kLzsNoEventHandle;
std::array<uint8_t, kLzsPflowBuffSize> PflowBuff_l{};
uint16_t wUsedPflowBuffSize_l = 0;  // bytes waiting to be sent; 0 = free

// Recording registers.
uint16_t wPflowPgmNr_g = 0;
uint16_t hPflowInst_g = 0;
uint16_t wPflowStartOffs_g = 0;
uint16_t wPflowEndOffs_g = 0;
uint16_t wPflowDataBuffSize_g = 0;
uint8_t* pDataBuff_g = nullptr;
uint16_t wUsedBuffSize_g = 0;
uint16_t wIPOffs_g = 0;
uint16_t wIPInst_l = 0;  // instance that executes the instruction at wIPOffs_g
uint8_t fPflowEnable_g = 0;
uint8_t fPflowOK_g = 0;
uint8_t fPflowBuffOK_g = 0;
uint8_t fPflowChangeRange_g = 0;
uint8_t fPflowStop_g = 0;
uint8_t fPflowActive_l = 0;

constexpr uint16_t kEndMarkSize = 2;
constexpr uint16_t kRecordHead = 3;

uint16_t value_size(tIpAEType t)
{
    switch (t) {
    case kIpBit:
    case kIpByte:
        return 1;
    case kIpWord:
        return 2;
    case kIpDword:
        return 4;
    case kIp64Bit:
        return 8;
    default:
        return 0;
    }
}

void put_value(uint8_t* p, const tIpAE& ae, uint16_t wSize)
{
    // The accumulator's bytes are the value's little-endian bytes, low word first.
    std::memcpy(p, ae.m_ab.data(), wSize);
}

// Lends the recording buffer: only while recording is on and the previous message has gone.
uint8_t* open_buffer()
{
    if (!fPflowActive_l || wUsedPflowBuffSize_l != 0) return nullptr;
    wUsedPflowBuffSize_l = kLzsPflowHeadSize;
    return PflowBuff_l.data() + kLzsPflowHeadSize;
}

void close_buffer(uint16_t wUsed)
{
    wUsedPflowBuffSize_l = static_cast<uint16_t>(kLzsPflowHeadSize + wUsed);
    PflowBuff_l[0] = kLzsPflowData;
    LzsMemAbsSetWord(&PflowBuff_l[1], wUsed);
    if (fPflowInstanceWasReached_g) {
        LzsDsvSignalEvent(0, LzsPflowCallback, bLzsPlowEventHandle_l);
    } else {
        // Nothing recorded: nothing is sent, and the next run may record.
        wUsedPflowBuffSize_l = 0;
    }
}

void end_recording()
{
    LzsMemAbsSetWord(pDataBuff_g + wUsedBuffSize_g, 0);
    wUsedBuffSize_g = static_cast<uint16_t>(wUsedBuffSize_g + kEndMarkSize);
    close_buffer(wUsedBuffSize_g);
    fPflowOK_g = 0;
    fPflowBuffOK_g = 0;
    pDataBuff_g = nullptr;
}

}  // namespace

void LzsPflowInitPowerflow()
{
    fPflowActive_l = 0;
    fPflowEnable_g = 0;
    fPflowChangeRange_g = 0;
    fPflowStop_g = 0;
    fPflowOK_g = 0;
    fPflowBuffOK_g = 0;
    wUsedPflowBuffSize_l = 0;
    bLzsPlowEventHandle_l = LzsDsvGetEventHandle();
}

uint8_t LzsPflowStart(tLzsPSCmd* pLzsPSCmd_p)
{
    if (!LzsSysGetStatus(kLzsSysFlagResourceValid)) return kLzsInvalidPgm;
    if (pLzsPSCmd_p->m_wParamSize < 8) return kLzsParamValueError;
    const uint8_t* p = pLzsPSCmd_p->m_pParamLst;
    tLzsPflowRange r{LzsMemAbsGetWord(p), LzsMemAbsGetWord(p + 2), LzsMemAbsGetWord(p + 4), LzsMemAbsGetWord(p + 6)};
    // The instance must be a filled slot of the program's table (of some program for 0).
    bool fValid = false;
    const uint16_t cProgs = LzsTdtGetProgCount();
    for (uint16_t i = 0; i < cProgs && pSegmentTables_l != nullptr && !fValid; ++i) {
        const tLzsResourceSegmentTables& rec = pSegmentTables_l[i];
        if (rec.pSegTable == nullptr || (r.m_Pgm != 0 && rec.nPgmNum != r.m_Pgm)) continue;
        fValid = r.m_hPflowInst < rec.cSegTabEntrys && rec.pSegTable[r.m_hPflowInst].m_pPrimarySeg != nullptr;
    }
    if (!fValid) return kLzsInvalidSegNr;
    LzsPflowRange_g = r;
    fPflowChangeRange_g = 0xFF;
    return kLzsSuccess;
}

uint8_t LzsPflowStop(tLzsPSCmd*)
{
    fPflowChangeRange_g = 0;
    fPflowStop_g = 0xFF;
    return kLzsSuccess;
}

uint8_t LzsPflowApplyRequests()
{
    uint8_t bResult = kLzsSuccess;
    // 1.
    if (fPflowStop_g) {
        fPflowStop_g = 0;
        LzsIpPflowStop();
        fPflowActive_l = 0;
    }
    // 2.
    if (fPflowChangeRange_g) {
        fPflowChangeRange_g = 0;
        bResult = LzsIpPflowStart(LzsPflowRange_g.m_Pgm, LzsPflowRange_g.m_hPflowInst, LzsPflowRange_g.m_StartOffs,
                                  LzsPflowRange_g.m_EndOffs, kLzsPflowDataBuffSize);
        fPflowActive_l = bResult == kLzsSuccess ? 0xFF : 0;
    }
    return bResult;
}

uint8_t LzsIpPflowStart(uint16_t wPflowPgmNr_p, uint16_t hPflowInst_p, uint16_t StartOffs_p, uint16_t EndOffs_p,
                        uint16_t wDataBuffSize_p)
{
    // Room for the instance handle, one record head and the end mark at the least.
    if (wDataBuffSize_p < 5 || wDataBuffSize_p > kLzsPflowDataBuffSize) {
        fPflowEnable_g = 0;
        return kLzsIpExecError;
    }
    wPflowPgmNr_g = wPflowPgmNr_p;
    hPflowInst_g = hPflowInst_p;
    wPflowStartOffs_g = StartOffs_p;
    wPflowEndOffs_g = EndOffs_p;
    wPflowDataBuffSize_g = wDataBuffSize_p;
    fPflowEnable_g = 0xFF;
    return kLzsSuccess;
}

uint8_t LzsIpPflowStop()
{
    wPflowPgmNr_g = 0;
    hPflowInst_g = 0;
    wPflowStartOffs_g = 0;
    wPflowEndOffs_g = 0;
    fPflowEnable_g = 0;
    return kLzsSuccess;
}

uint16_t LzsPflowCallback(uint8_t bConnectionId_p, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t bMode_p)
{
    if (bMode_p != 1) {
        LzsDsvSignalEvent(bConnectionId_p, LzsPflowCallback, bLzsPlowEventHandle_l);
        return 0;
    }
    const uint16_t wWaiting = wUsedPflowBuffSize_l;
    if (wWaiting > wBuffSize_p) return kLzsEventNoRoom;
    std::memcpy(pBuff_p, PflowBuff_l.data(), wWaiting);
    wUsedPflowBuffSize_l = 0;
    return wWaiting;
}

uint8_t IpPflowIsActive() { return fPflowActive_l && fPflowEnable_g ? 0xFF : 0; }

void IpPflowStartSession()
{
    fPflowOK_g = 0;
    fPflowBuffOK_g = 0;
    // 1.
    fPflowInstanceWasReached_g = 0;
    if (pIpTaskData_g == nullptr || (wPflowPgmNr_g != 0 && pIpTaskData_g->m_PgmNr != wPflowPgmNr_g)) return;
    pDataBuff_g = open_buffer();
    if (pDataBuff_g == nullptr) return;
    LzsMemAbsSetWord(pDataBuff_g, hPflowInst_g);
    wUsedBuffSize_g = 2;
    fPflowOK_g = 0xFF;
    fPflowBuffOK_g = 0xFF;
}

void IpPflowWorkSession(uint8_t bMode_p)
{
    if (!fPflowOK_g) return;
    if (bMode_p == 1) {
        // 2. The position and the instance that executes it, before the instruction moves either.
        wIPOffs_g = LzsMemCodeGetPos();
        wIPInst_l = pIpTaskData_g->m_CurrInst;
        return;
    }
    // 3.
    if (wIPInst_l != hPflowInst_g || wIPOffs_g < wPflowStartOffs_g || wIPOffs_g > wPflowEndOffs_g) return;
    fPflowInstanceWasReached_g = 0xFF;
    const uint16_t wAE = value_size(TypeAE_g);
    const uint16_t wAEs = value_size(TypeAEs_g);
    const uint32_t dwRecord = uint32_t{kRecordHead} + wAE + wAEs;
    if (dwRecord + wUsedBuffSize_g + kEndMarkSize > wPflowDataBuffSize_g) {
        end_recording();
        return;
    }
    uint8_t* p = pDataBuff_g + wUsedBuffSize_g;
    LzsMemAbsSetWord(p, wIPOffs_g);
    p[2] = static_cast<uint8_t>(((TypeAEs_g & 0x0F) << 4) | (TypeAE_g & 0x0F));
    put_value(p + kRecordHead, RegAE_g, wAE);
    put_value(p + kRecordHead + wAE, RegAEs_g, wAEs);
    wUsedBuffSize_g = static_cast<uint16_t>(wUsedBuffSize_g + dwRecord);
}

void IpPflowStopSession()
{
    // 4.
    if (fPflowOK_g) end_recording();
}

// The recording does not consult the flag; the system block IT_FB_SET_PFLOW keeps it.
void LzsPflowSetAllowUCode(uint8_t fAllow_p) { fPflowAllowUCode_g = fAllow_p; }
