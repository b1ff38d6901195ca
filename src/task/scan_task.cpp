// Expansion-module scanning (serial scheduler and CAN): the thread bodies arrive with their subsystem; until then they end at once.
#include "task/scan_task.h"

void* scan_task(void*) { return nullptr; }
void* fc_scan_task(void*) { return nullptr; }
