// Programming-system link reception on TCP.
#pragma once

void* zorv_recv_task(void* arg);
