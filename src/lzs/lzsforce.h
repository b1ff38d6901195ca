// Force table. The initialisation entry; the table arrives with the forcing work.
#pragma once
#include <cstdint>

void LzsForceInitForceTab();
// Applies the force table before and after a task's cycle: 255, or 0 without a valid resource.
uint8_t LzsForce();
