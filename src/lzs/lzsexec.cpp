// Firmware-block call interface: the four block tables and the call by block number. A failing
// block stops its task with kIpFirmwareExecError; its result code picks the message that the
// error register reports, and the block's table and entry are written into that message.
#include "lzs/lzsexec.h"

#include "lzs/lzserr.h"
#include "lzs/lzsiectab.h"
#include "lzs/lzsinfo.h"
#include "lzs/lzsip.h"

#include <array>

uint8_t bIecFBErr_l = kIecOK;

namespace {
std::array<const tLzsIecFB*, kLzsFrmwTableCount> fpIecFBTab_l{};
std::array<uint16_t, kLzsFrmwTableCount> wFBTabEntrys_l{};
}  // namespace

void LzsExecInitFrmwBlcks()
{
    LzsIecSetFBTable(fpIecFBTab_l.data(), wFBTabEntrys_l.data());
    LzsIecInitFrmwBlcks();
    bIecFBErr_l = kIecOK;
}

void LzsExecCloseFrmwBlcks() { LzsIecCloseFrmwBlcks(); }

uint8_t LzsExecFrmwFnct(tPlcFrmwModNr FrmwModNr_p)
{
    // 1.
    const uint16_t wTable = static_cast<uint16_t>(FrmwModNr_p >> kLzsFrmwTableShift);
    const uint16_t wEntry = static_cast<uint16_t>(FrmwModNr_p & kLzsFrmwEntryMask);
    // 2. A number beyond its table, or an empty entry, names no block.
    tLzsIecFB pfnBlock = nullptr;
    if (wEntry < wFBTabEntrys_l[wTable] && fpIecFBTab_l[wTable] != nullptr) pfnBlock = fpIecFBTab_l[wTable][wEntry];
    // 3.
    bIecFBErr_l = pfnBlock != nullptr ? pfnBlock() : kIecFBNotSupported;
    if (bIecFBErr_l == kIecOK) return 255;
    Error_g = kIpFirmwareExecError;
    // 4.
    SetFBNumberInErrorString(wTable, wEntry);
    return 0;
}

uint8_t LzsExecGetIecErrCode() { return bIecFBErr_l; }

void SetFBNumberInErrorString(uint16_t wTableNumber, uint16_t wEntryNumber)
{
    LzsInfSetFBErrorIds(bIecFBErr_l, wTableNumber, wEntryNumber);
}

uint16_t LzsExecGetFBTabEntrys(uint16_t wTableNumber_p)
{
    return wTableNumber_p < kLzsFrmwTableCount ? wFBTabEntrys_l[wTableNumber_p] : 0;
}

void LzsExecSetFBTable(uint16_t wTableNumber_p, const tLzsIecFB* pTab_p, uint16_t cEntrys_p)
{
    if (wTableNumber_p >= kLzsFrmwTableCount) return;
    fpIecFBTab_l[wTableNumber_p] = pTab_p;
    wFBTabEntrys_l[wTableNumber_p] = pTab_p != nullptr ? cEntrys_p : 0;
}
