// Modbus register image: arrives with the Modbus subsystem.
#include "common/modbus_data.h"

uint16_t read_reg_n(int) { return 0; }
void write_reg_n(int, uint16_t) {}
uint32_t read_reg_ln(int, int) { return 0; }
void write_reg_ln(int, uint32_t, int) {}
