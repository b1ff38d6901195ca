// Interpreter: task commands, the fetch-and-execute loop, the error dump. The instruction
// handlers and their dispatch tables are in lzsipop.cpp.
#include "lzs/lzsip.h"

#include "lzs/lzsbreak.h"
#include "lzs/lzsdsv.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsipop.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzsmemreg.h"
#include "lzs/lzspflow.h"
#include "lzs/lzsseg.h"

tIpAE RegAE_g{};
tIpAE RegAEs_g{};
tIpAEType TypeAE_g = kIpUndef;
tIpAEType TypeAEs_g = kIpUndef;
tIpRef RegRef_g{};
tIpAttnByte Error_g;
tIpTaskData* pIpTaskData_g = nullptr;
uint16_t wMaxAeLen_g = 0;
std::atomic<tIpStatus> Status_g{0};

void IpRaiseAttention() { IpSetStatus(kIpAttention); }

namespace {

uint8_t bDumpEventHandle_l = kLzsNoEventHandle;

// The dump record of the next receipt: kLzsDump and the valid bytes of DumpBuffer_g.
uint16_t dump_callback(uint8_t, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t)
{
    const uint16_t wLen = LzsMemAbsGetWord(DumpBuffer_g.data());
    if (wLen > DumpBuffer_g.size()) return 0;
    if (wBuffSize_p < wLen + 1u) return kLzsEventNoRoom;
    pBuff_p[0] = kLzsDump;
    std::memcpy(pBuff_p + 1, DumpBuffer_g.data(), wLen);
    return static_cast<uint16_t>(wLen + 1);
}

}  // namespace

void IpSetDumpEventHandle(uint8_t bHandle_p) { bDumpEventHandle_l = bHandle_p; }

void IpWriteErrorDump(uint8_t bErr_p)
{
    uint8_t* d = DumpBuffer_g.data();
    LzsMemAbsSetWord(d, 0xCDCD);
    LzsMemAbsSetWord(d + 2, bErr_p);
    LzsMemAbsSetWord(d + 4, pIpTaskData_g != nullptr ? pIpTaskData_g->m_PgmNr : 0);
    LzsMemAbsSetWord(d + 6, pIpTaskData_g != nullptr ? pIpTaskData_g->m_CurrInst : 0);
    LzsMemAbsSetWord(d + 8, (RegIP != nullptr && RegCS != nullptr) ? LzsMemCodeGetPos() : 0);
    // Call chain from the innermost caller outwards, as far as the buffer holds it.
    uint16_t n = 0;
    std::size_t pos = 12;
    uint16_t wInst = 0;
    uint16_t wOff = 0;
    for (uint16_t i = UsedIStackEntrys; i > 0 && pos + 4 <= DumpBuffer_g.size(); --i) {
        if (!LzsMemGetInstStackEntry(static_cast<uint16_t>(i - 1), &wInst, &wOff, nullptr)) break;
        LzsMemAbsSetWord(d + pos, wInst);
        LzsMemAbsSetWord(d + pos + 2, wOff);
        pos += 4;
        ++n;
    }
    LzsMemAbsSetWord(d + 10, n);
    LzsMemAbsSetWord(d, static_cast<uint16_t>(pos));
}

namespace {

// Steps 4 and 5 of IpExecCommand, after the handler ran.
uint8_t finish_instruction(uint8_t bResult_p)
{
    if (fSingleStep_g != 0 && pIpTaskData_g != nullptr && wSingleStepPrg_g == pIpTaskData_g->m_PgmNr) [[unlikely]] {
        LzsBreakPointSetTemp(nPgmNum_g, pIpTaskData_g->m_CurrInst, LzsMemCodeGetPos());
        fSingleStep_g = 0;
    }
    if (Error_g == 0) [[likely]]
        return bResult_p;
    IpWriteErrorDump(Error_g);
    if (bDumpEventHandle_l != kLzsNoEventHandle) LzsDsvSignalEvent(0, dump_callback, bDumpEventHandle_l);
    return 0;
}

}  // namespace

uint8_t IpExecCommand()
{
    // 1. to 3. Fetch and dispatch; BREAK is a table entry of its own (lzsipop.cpp).
    uint8_t* ip = RegIP;
    if (!LzsMemCodeHas(1)) [[unlikely]]
        return finish_instruction(0);
    RegIP = IpPrimaryTable[*ip](ip + 1);
    // 4. and 5.
    return finish_instruction(255);
}

namespace {

// The run loop without power-flow recording: the instruction pointer is kept in a register and
// written back to RegIP only when something else needs it. Far enough from the end of the code
// IpRunFast runs the instructions (the common ones without a call and without the operand-fetch
// test; the last few through the checked table). Everything unusual (an error, a stop, single
// stepping, the end of the code) raises kIpAttention and takes the general path.
void run_fast()
{
    uint8_t* ip = RegIP;
    for (;;) {
        ip = IpRunFast(ip);
        if (IpGetStatusAttention() == 0) {
            // Outside the code: IpExecCommand records the fault.
            RegIP = ip;
            if (IpExecCommand() == 0 || IpGetStatus() != 0) return;
            ip = RegIP;
            continue;
        }
        RegIP = ip;
        if (finish_instruction(255) == 0 || IpGetStatus() != 0) return;
        // Nothing stops the run: the attention is over unless single stepping goes on.
        if (fSingleStep_g == 0) IpDropAttention();
        ip = RegIP;
    }
}

}  // namespace

tIpErrorCode IpCycle(tIpTaskData* pIpTaskData_p, uint8_t IpTaskCmd_p)
{
    pIpTaskData_g = pIpTaskData_p;
    switch (IpTaskCmd_p) {
    case kIpInitTask:
        Error_g = 0;
        RegAE_g.d(0);
        RegAEs_g.d(0);
        TypeAE_g = kIpUndef;
        TypeAEs_g = kIpUndef;
        Error_g = LzsMemInitTask(pIpTaskData_p);
        pIpTaskData_p->m_CurrInst = pIpTaskData_p->m_MainInst;
        pIpTaskData_p->m_Status = 0;
        return Error_g;
    case kIpSaveTask:
        pIpTaskData_p->m_CurrAE = RegAE_g.d();
        pIpTaskData_p->m_CurrAEs = RegAEs_g.d();
        pIpTaskData_p->m_TypeAE = TypeAE_g;
        pIpTaskData_p->m_TypeAEs = TypeAEs_g;
        MemTask_l.m_UsedIStackEntrys = UsedIStackEntrys;
        MemTask_l.m_MaxIStackEntrys = MaxIStackEntrys;
        Error_g = 0;
        return Error_g;
    case kIpRestoreTask:
        RegAE_g.d(pIpTaskData_p->m_CurrAE);
        RegAEs_g.d(pIpTaskData_p->m_CurrAEs);
        TypeAE_g = pIpTaskData_p->m_TypeAE;
        TypeAEs_g = pIpTaskData_p->m_TypeAEs;
        // The registers have just been reloaded from the task's record: derive the bounds again.
        Error_g = LzsMemLoadBounds();
        return Error_g;
    case kIpRunTask: {
        Error_g = 0;
        IpClearStatus();
        // A single-step request made while no task ran still counts.
        if (fSingleStep_g != 0) IpRaiseAttention();
        const uint8_t bBounds = LzsMemLoadBounds();
        if (bBounds != 0) [[unlikely]] {
            Error_g = bBounds;
            finish_instruction(0);
            pIpTaskData_p->m_Status = IpGetStatus();
            return Error_g;
        }
        if (IpPflowIsActive()) {
            IpPflowStartSession();
            while (IpGetStatus() == 0) {
                IpPflowWorkSession(1);
                if (IpExecCommand() == 0) break;
                IpPflowWorkSession(2);
            }
            IpPflowStopSession();
        } else {
            run_fast();
        }
        pIpTaskData_p->m_Status = IpGetStatus();
        MemTask_l.m_UsedIStackEntrys = UsedIStackEntrys;
        return Error_g;
    }
    default:
        Error_g = kIpTaskCmdInvalid;
        return Error_g;
    }
}
