// Modbus TCP server.
#pragma once

void* modbus_tcp_task(void* arg);
