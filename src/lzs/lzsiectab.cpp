// Firmware-block tables 0 and 1. Table 0 (standard and system blocks) lives with its blocks in
// lzsstdfb.cpp. The table-1 blocks arrive with the IEC library; until then every position is
// empty and a call to it fails as "called FB not available".
#include "lzs/lzsiectab.h"

// Table 1: typed operator and conversion functions (entry 0 stays empty).
const std::array<tLzsIecFB, kLzsKestromFBEntrys> KestromFBTab_g{};

void LzsIecSetFBTable(const tLzsIecFB** ppFBTab_p, uint16_t* pwFBTabEntrys_p)
{
    ppFBTab_p[0] = StandardFBTab_g.data();
    pwFBTabEntrys_p[0] = kLzsStandardFBEntrys;
    ppFBTab_p[1] = KestromFBTab_g.data();
    pwFBTabEntrys_p[1] = kLzsKestromFBEntrys;
    LzsSetOEMFBTable(ppFBTab_p, pwFBTabEntrys_p);
}

// The blocks of this controller keep no state outside their instances.
void LzsIecInitFrmwBlcks() {}
void LzsIecCloseFrmwBlcks() {}
