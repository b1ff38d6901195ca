// Task scheduling entries used by the board: the system tick and interrupt triggers.
#include <cstdint>
#pragma once

uint8_t LzsIpOnSystemTick(uint32_t dSystemTick_p);
uint8_t LzsIpTriggerInterruptString(const char* pszInterruptName_p);
