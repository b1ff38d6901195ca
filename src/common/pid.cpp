// PID control loops: arrive with the control services.
#include "common/pid.h"

std::atomic<uint8_t> PIDSaveValFlag{1};

void cal_reg_pid(int) {}
