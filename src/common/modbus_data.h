// Modbus register image in FRAM: the four tables, their addressing by register number and by
// zero-based index, and the typed accessors every thread uses without locks.
#pragma once
#include <cstddef>
#include <cstdint>

// Table placement relative to MODBUS_ADDR and table sizes.
inline constexpr std::size_t MODBUS_DI_OFFSET = 0;       // discrete inputs, 256 words of bits
inline constexpr std::size_t MODBUS_INPUT_OFFSET = 512;  // input registers
inline constexpr std::size_t MODBUS_COIL_OFFSET = 8704;  // coils, 256 words of bits
inline constexpr std::size_t MODBUS_HOLD_OFFSET = 9216;  // holding registers
inline constexpr uint16_t MODBUS_BITS = 4096;            // coils, discrete inputs
inline constexpr uint16_t MODBUS_INPUTS = 1024;
inline constexpr uint16_t MODBUS_HOLDS = 9999;

// First register number of each table (the zero-based index is the number minus this).
inline constexpr uint16_t MODBUS_COIL_BASE = 1;
inline constexpr uint16_t MODBUS_DI_BASE = 10001;
inline constexpr uint16_t MODBUS_INPUT_BASE = 30001;
inline constexpr uint16_t MODBUS_HOLD_BASE = 40001;

// reg_type 1: the address is a register number; any other value: a zero-based index.
inline constexpr int REG_TYPE_NUMBER = 1;

// Bit tables. on_off 1 sets, 0 clears, other values change nothing. Each set or clear is one
// atomic read-modify-write of its 16-bit word, since other threads change neighbouring bits.
uint16_t read_coil(uint16_t coil_addr, int reg_type);
void write_coil(uint16_t coil_addr, uint16_t on_off, int reg_type);
uint16_t read_state(uint16_t status_addr, int reg_type);
void write_state(uint16_t state_addr, uint16_t on_off, int reg_type);
// Word tables: one 16-bit store per register.
uint16_t read_input(uint16_t input_addr, int reg_type);
void write_input(uint16_t input_addr, uint16_t data, int reg_type);
uint16_t read_hold(uint16_t hold_addr, int reg_type);
void write_hold(uint16_t hold_addr, uint16_t data, int reg_type);

// By register number, any table; numbers in no table read 0 and are not written.
uint16_t read_reg_n(uint16_t reg_addr);
void write_reg_n(uint16_t reg_addr, uint16_t data);
// Two registers of the input or holding table: swap 1 puts the high half in reg_addr, any
// other value the low half. Each register is bounded on its own.
float read_reg_f(uint16_t reg_addr, int swap);
void write_reg_f(uint16_t reg_addr, float data, int swap);
uint32_t read_reg_ln(uint16_t reg_addr, int swap);
void write_reg_ln(uint16_t reg_addr, uint32_t data, int swap);
// Copies reg_num registers by number, upwards; with swap 1 exchanges the words of each pair.
void move_reg(uint16_t d_reg_adr, uint16_t s_reg_adr, uint16_t reg_num, int swap);
