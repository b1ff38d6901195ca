// Firmware-block call interface: arrives with the firmware-block work. Until then no block can
// fail, and the last block result is the one the error register would report.
#include "lzs/lzsexec.h"

#include "lzs/lzserr.h"

uint8_t bIecFBErr_l = kIecOK;

void LzsExecInitFrmwBlcks() { bIecFBErr_l = kIecOK; }
void LzsExecCloseFrmwBlcks() {}
uint8_t LzsExecGetIecErrCode() { return bIecFBErr_l; }
