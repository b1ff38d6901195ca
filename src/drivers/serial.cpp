// Serial ports: arrive with the serial subsystem.
#include "drivers/serial.h"

int us_open(int, const UsartConfig*) { return 0; }
void us_close(int) {}
int us_config_valid(int) { return 0; }
