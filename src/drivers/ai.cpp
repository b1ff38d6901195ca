// Analogue inputs: arrives with the local IO subsystem.
#include "drivers/ai.h"

int ai_init() { return 0; }
int ai_input() { return 0; }
