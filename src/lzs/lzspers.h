// Persistence image of the loaded resource.
#pragma once
#include <cstdint>

uint8_t LzsRestoreSystem(const char* pszStorageName_p);
