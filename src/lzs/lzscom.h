// Runtime main-loop entries: interpreter step and command step.
#pragma once
#include <cstdint>

uint8_t LzsIpMainLoop();
uint8_t LzsCmdMainLoop();
