// Byte-stream adapter of the programming-system link: the reception ring fed by the TCP
// receive thread and the serial tunnel, and the current connection.
#pragma once
#include <cstdint>

// Descriptor of the current connection (TCP socket or serial port); -1 when none. Guarded by
// zorv_sem.
extern int zorv_net_com_fd;

// Append `len` bytes to the reception ring; called with zorv_sem held. Returns `len`.
int write_to_zorv(const uint8_t* buf, int len);
