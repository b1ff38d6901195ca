// Expansion-module scanning: the serial scheduler (scan_task, one pass every 10 ms) that queues
// due main-list entries for their port's master thread, and the CAN thread (fc_scan_task) that
// polls the extra list itself and serves configuration relays to CAN nodes.
#pragma once
#include "init/para.h"

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int SCAN_PERIOD_MS = 10;      // one serial scheduler pass
inline constexpr int FC_SCAN_PERIOD_MS = 100;  // pause after each pass of the CAN thread
inline constexpr uint32_t FC_SCAN_DEFAULT = 10; // CAN passes instead of a decoded period of 0
inline constexpr uint8_t CAN_STATUS_ERR = 16;   // Sys_Err bit of a failed CAN exchange

// Passes until each main-list entry is due (0 = due; IOM_SCAN_NEVER: polled once, never again).
// Written by the scheduler only.
extern std::array<uint32_t, IOM_PARA_COUNT> module_scan_time;
// Per port 1..3: the list index from which the next module of that port may be queued.
extern std::size_t us1_qk;
extern std::size_t us2_qk;
extern std::size_t us3_qk;
// The same counters for the extra list, in CAN passes. Written by the CAN thread only.
extern std::array<uint32_t, IOM_EXTRA_PARA_COUNT> extra_scan_time;
// The relay record of the last configuration relay (module_type 250).
extern std::array<uint8_t, IOM_ENTRY_SIZE> cfg_module;

// One scheduler pass: triggers first, then the main list in order.
void scan_once();
// One CAN pass over the extra list (relays served between the entries), without the pause.
void fc_scan_once();
// Serves a pending configuration relay, if any; true if there was one.
bool fc_relay_serve();
// All counters due and the pointers at the list start, as after power-up.
void scan_reset();

void* scan_task(void* arg);
void* fc_scan_task(void* arg);
