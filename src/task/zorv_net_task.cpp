// Programming-system link reception on TCP: the thread bodies arrive with their subsystem; until then they end at once.
#include "task/zorv_net_task.h"

void* zorv_recv_task(void*) { return nullptr; }
