// Configuration protocol servers (TCP and UDP).
#pragma once

void* cfg_tcp_task(void* arg);
void* cfg_udp_task(void* arg);
