// Data server: the event queue through which runtime modules push records (state changes,
// errors, capabilities, watch data...) into the next receipt to the programming system.
#pragma once
#include "lzs/lzstypes.h"

#include <cstdint>

inline constexpr uint8_t kLzsMaxEventHandles = 10;
inline constexpr uint8_t kLzsNoEventHandle = 255;

void LzsDsvInitDataServer();
// The next free handle (0 to 9), 255 when all are taken.
uint8_t LzsDsvGetEventHandle();
// Queues a callback on a handle; a slot holds one callback, signalling again replaces it. 255,
// or 0 for a handle not handed out or a null callback.
uint8_t LzsDsvSignalEvent(uint8_t bConnectionId_p, tEventCallback pEventCallBack_p, uint8_t bEventHandle_p);
// Runs the pending callbacks in handle order into pBuff_p; a callback whose record does not fit
// stays pending. Returns the bytes written.
uint16_t LzsDsvExecEventHdlr(uint8_t bConnectionId_p, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t bMode_p);
// True while a callback is pending on the handle.
bool LzsDsvIsEventPending(uint8_t bConnectionId_p, uint8_t bEventHandle_p);
