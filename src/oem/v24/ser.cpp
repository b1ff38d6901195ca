// Byte-stream adapter of the programming-system link: arrives with the link.
#include "oem/v24/ser.h"

int zorv_net_com_fd = -1;

int write_to_zorv(const uint8_t*, int len) { return len; }
