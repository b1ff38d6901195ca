// Serial reception and transmission threads: the thread bodies arrive with their subsystem; until then they end at once.
#include "task/us_task.h"

void* us_rx_task(void*) { return nullptr; }
void* us_tx_task(void*) { return nullptr; }
