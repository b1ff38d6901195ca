// Task scheduling: arrives with the scheduler work. What is here already: making a program's
// table current with its pending online exchange, the interpreter-error record and the event
// handles, so that the kernel foundation can run without the interpreter.
#include "lzs/lzsiptask.h"

#include "lzs/lzsdsv.h"
#include "lzs/lzsip.h"
#include "lzs/lzsseg.h"

uint8_t bLzsIpErr_l = 0;

namespace {
uint8_t bLzsIpEventHandle_l = kLzsNoEventHandle;
uint8_t bLzsDumpEventHandle_l = kLzsNoEventHandle;
}  // namespace

uint8_t LzsIpOnSystemTick(uint32_t) { return 1; }
uint8_t LzsIpTriggerInterruptString(const char*) { return 1; }

void LzsIpInitIpControl()
{
    bLzsIpErr_l = 0;
    bLzsIpEventHandle_l = LzsDsvGetEventHandle();
    bLzsDumpEventHandle_l = LzsDsvGetEventHandle();
    IpSetDumpEventHandle(bLzsDumpEventHandle_l);
}

// The registers of the task are loaded here once the interpreter exists; then a code exchange of
// the main instance (result 0xFF) moves the live code base to the record's RegCS as well.
void LzsSetCurrentTaskSegments(uint16_t wTaskIndex_p)
{
    if (!LzsSegSetCurrentTable(wTaskIndex_p)) return;
    LzsSegExchangeTempSeg(wTaskIndex_p);
}

uint8_t LzsCheckIpState(uint8_t) { return 0; }
uint8_t LzsIpGetIpErrCode() { return bLzsIpErr_l; }

uint16_t LzsIpErrCallback(uint8_t, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t)
{
    if (wBuffSize_p < 1) return kLzsEventNoRoom;
    pBuff_p[0] = kLzsError;
    return 1;
}

uint8_t LzsIpGetErrEventHandle() { return bLzsIpEventHandle_l; }
