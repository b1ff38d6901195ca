// The controller's block tables (2 and 3). Its blocks arrive with the controller-block work;
// until then every position is empty.
#include "lzs/lzsiectab.h"

// Table 2: entry 0 empty, entries 1 to 67 the controller's blocks.
const std::array<tLzsIecFB, kLzsOem1FBEntrys> Oem1FBTab_g{};

// Table 3: one empty entry.
const std::array<tLzsIecFB, kLzsOem2FBEntrys> Oem2FBTab_g{};

void LzsSetOEMFBTable(const tLzsIecFB** ppFBTab_p, uint16_t* pwFBTabEntrys_p)
{
    ppFBTab_p[2] = Oem1FBTab_g.data();
    pwFBTabEntrys_p[2] = kLzsOem1FBEntrys;
    ppFBTab_p[3] = Oem2FBTab_g.data();
    pwFBTabEntrys_p[3] = kLzsOem2FBEntrys;
}
