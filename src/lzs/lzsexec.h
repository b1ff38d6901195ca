// Firmware-block call interface: the entries start-up, stop and the error register use; the
// block tables arrive with the firmware-block work.
#pragma once
#include <cstdint>

void LzsExecInitFrmwBlcks();
void LzsExecCloseFrmwBlcks();
uint8_t LzsExecGetIecErrCode();
// Calls firmware block FrmwModNr_p on the selected instance: 255, or 0 with Error_g =
// kIpFirmwareExecError when the block fails or does not exist.
uint8_t LzsExecFrmwFnct(uint16_t FrmwModNr_p);

// Result code of the last failing block.
extern uint8_t bIecFBErr_l;
