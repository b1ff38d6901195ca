// Firmware-block tables 0 and 1 and their hand-over to the interpreter. Each table lives with its
// blocks: table 0 (standard and system blocks) in lzsstdfb.cpp, table 1 (typed operator and
// conversion functions) in lzsiecfn.cpp.
#include "lzs/lzsiectab.h"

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
