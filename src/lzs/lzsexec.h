// Firmware-block call interface: the entries start-up, stop and the error register use; the
// block tables arrive with the firmware-block work.
#pragma once
#include <cstdint>

void LzsExecInitFrmwBlcks();
void LzsExecCloseFrmwBlcks();
uint8_t LzsExecGetIecErrCode();

// Result code of the last failing block.
extern uint8_t bIecFBErr_l;
