// Force table. The initialisation entry; the table arrives with the forcing work.
#pragma once
#include <cstdint>

void LzsForceInitForceTab();
