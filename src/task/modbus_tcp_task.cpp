// Modbus TCP server: the thread bodies arrive with their subsystem; until then they end at once.
#include "task/modbus_tcp_task.h"

void* modbus_tcp_task(void*) { return nullptr; }
