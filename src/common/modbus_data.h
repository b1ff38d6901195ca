// Modbus register image in FRAM: typed accessors by register number.
#pragma once
#include <cstdint>

uint16_t read_reg_n(int reg_addr);
void write_reg_n(int reg_addr, uint16_t data);
uint32_t read_reg_ln(int reg_addr, int swap);
void write_reg_ln(int reg_addr, uint32_t data, int swap);
