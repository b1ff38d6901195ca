// Data server: one row of event slots per connection; a slot holds the callback that writes
// its record into the next receipt.
#include "lzs/lzsdsv.h"

#include "lzs/lzscom.h"

#include <array>

namespace {

// Holds one row per connection and one slot per event handle. A slot is null or holds the one
// callback that waits to write its record, and the whole array starts out null.
std::array<std::array<tEventCallback, kLzsMaxEventHandles>, kLzsMaxConnections> arrEventQueue_g{};
// Counts the handles given out so far. Valid handles run from 0 to this count minus one, and only
// LzsDsvInitDataServer sets the count back.
uint8_t bEventHandles_l = 0;

}  // namespace

void LzsDsvInitDataServer()
{
    for (auto& row : arrEventQueue_g) row.fill(nullptr);
    bEventHandles_l = 0;
}

uint8_t LzsDsvGetEventHandle()
{
    if (bEventHandles_l >= kLzsMaxEventHandles) return kLzsNoEventHandle;
    return bEventHandles_l++;
}

uint8_t LzsDsvSignalEvent(uint8_t bConnectionId_p, tEventCallback pEventCallBack_p, uint8_t bEventHandle_p)
{
    // A handle at or above the count was never given out, so it is refused even though its slot
    // exists.
    if (bConnectionId_p >= kLzsMaxConnections || bEventHandle_p >= bEventHandles_l || pEventCallBack_p == nullptr) {
        return 0;
    }
    arrEventQueue_g[bConnectionId_p][bEventHandle_p] = pEventCallBack_p;
    return 255;
}

uint16_t LzsDsvExecEventHdlr(uint8_t bConnectionId_p, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t bMode_p)
{
    if (bConnectionId_p >= kLzsMaxConnections || pBuff_p == nullptr) return 0;
    auto& row = arrEventQueue_g[bConnectionId_p];
    uint16_t wUsed = 0;
    // The loop stops once wUsed reaches the buffer size. Slots that come later stay pending for
    // the next receipt.
    for (uint8_t h = 0; h < bEventHandles_l && wUsed < wBuffSize_p; ++h) {
        const tEventCallback pCallback = row[h];
        if (pCallback == nullptr) continue;
        // Taken out before the call: a callback may signal itself again to stay pending.
        row[h] = nullptr;
        const uint16_t wRoom = static_cast<uint16_t>(wBuffSize_p - wUsed);
        const uint16_t wWritten = pCallback(bConnectionId_p, pBuff_p + wUsed, wRoom, bMode_p);
        // kLzsEventNoRoom puts the callback back, so it is tried again next time. A count larger
        // than wRoom is not added, and the callback is not put back.
        if (wWritten == kLzsEventNoRoom) {
            row[h] = pCallback;
        } else if (wWritten <= wRoom) {
            wUsed = static_cast<uint16_t>(wUsed + wWritten);
        }
    }
    return wUsed;
}

bool LzsDsvIsEventPending(uint8_t bConnectionId_p, uint8_t bEventHandle_p)
{
    // Checks against the array bound, not the count given out. A handle never given out reads as
    // not pending because its slot stays null.
    return bConnectionId_p < kLzsMaxConnections && bEventHandle_p < kLzsMaxEventHandles &&
           arrEventQueue_g[bConnectionId_p][bEventHandle_p] != nullptr;
}
