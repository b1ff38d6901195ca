// Firmware-block call interface: arrives with the firmware-block work. Until then no block can
// fail, and the last block result is the one the error register would report.
#include "lzs/lzsexec.h"

#include "lzs/lzserr.h"
#include "lzs/lzsip.h"

uint8_t bIecFBErr_l = kIecOK;

void LzsExecInitFrmwBlcks() { bIecFBErr_l = kIecOK; }
void LzsExecCloseFrmwBlcks() {}
uint8_t LzsExecGetIecErrCode() { return bIecFBErr_l; }

// The block tables are not there yet: every block number names a block that does not exist.
uint8_t LzsExecFrmwFnct(uint16_t)
{
    bIecFBErr_l = kIecFBNotSupported;
    Error_g = kIpFirmwareExecError;
    return 0;
}
