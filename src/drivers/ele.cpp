// Energy metering: arrives with the local IO subsystem.
#include "drivers/ele.h"

int ele_init() { return 0; }
int ele_input() { return 0; }
