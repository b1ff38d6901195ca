// Board temperature (TMP100): arrives with the local IO subsystem.
#include "drivers/tmp100.h"

int tmp100_init() { return 0; }
int tmp100_input() { return 0; }
