// Firmware-block tables 0 and 1. The blocks themselves arrive with the IEC library; until then
// every position is empty and a call to it fails as "called FB not available".
#include "lzs/lzsiectab.h"

// Table 0: standard and system blocks, by entry (0, 11, 20 and 25 stay empty).
const std::array<tLzsIecFB, kLzsStandardFBEntrys> StandardFBTab_g{};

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
