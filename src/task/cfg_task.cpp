// Configuration protocol servers (TCP and UDP): the thread bodies arrive with their subsystem; until then they end at once.
#include "task/cfg_task.h"

void* cfg_tcp_task(void*) { return nullptr; }
void* cfg_udp_task(void*) { return nullptr; }
