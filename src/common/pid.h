// PID control loops driven by the register image: 32 loops, each defined by register numbers in
// its address record and worked on in its value record, both in the PID block PID_PARA_ADDR.
#pragma once
#include "init/para.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Loops are computed only while this is 1; the configuration protocol clears it while it
// rewrites the address records, and Pid_Val_To_Reg sets it again.
extern std::atomic<uint8_t> PIDSaveValFlag;

// Address record (32 bytes at 32·n): register numbers in the Modbus numbering, 0 = not assigned.
struct PIDAdrConfig {
    uint16_t St_adr = 0;    // state: 1 automatic, anything else manual
    uint16_t Sk_adr = 0;    // process value
    uint16_t Uk_adr = 0;    // output, written in automatic
    uint16_t Ek_adr = 0;    // magnitude of the control error, written
    uint16_t Sp_adr = 0;    // setpoint
    uint16_t Er_adr = 0;    // dead band
    uint16_t Umax_adr = 0;  // output limits
    uint16_t Umin_adr = 0;
    uint16_t Kp_adr = 0;    // REAL register pairs, low word first
    uint16_t Ti_adr = 0;
    uint16_t Td_adr = 0;
    uint16_t Tt_adr = 0;    // sample time in service visits
    uint16_t enable = 0;    // not a register: the loop is serviced only when non-zero
};
// Field offsets of an address record.
inline constexpr std::size_t PID_ADR_ENABLE_OFFSET = 24;
inline constexpr std::size_t PID_ADR_REGS = 12;  // St_adr .. Tt_adr

// Value record (64 bytes at 1024 + 64·n): the loop's working copy.
struct PIDConfig {
    uint16_t St = 0;
    uint16_t Tt = 0;
    float Sp = 0, Kp = 0, Ti = 0, Td = 0, Er = 0, Umax = 0, Umin = 0;
    float Sk = 0, Ek = 0, Ek_1 = 0, Uk = 0, PIDk = 0;
    uint16_t Old_St = 0;  // state at the previous visit: 1 automatic
    uint16_t Tc = 0;      // visits left until the next computation
};

// Byte-wise access to the records in PID_PARA_ADDR (n < PID_COUNT).
PIDAdrConfig pid_adr_get(uint8_t n);
void pid_adr_put(uint8_t n, const PIDAdrConfig& adr);
PIDConfig pid_val_get(uint8_t n);
void pid_val_put(uint8_t n, const PIDConfig& val);

// REAL to a 16-bit register: truncation towards zero through an unsigned 32-bit integer
// (negative and NaN give 0, 2^32 and more give 4294967295), of which the low 16 bits are kept.
uint16_t pid_real_to_u16(float x);

// Loop numbers are 0..31; every function below ignores any other number (result 0).
void close_all_pid();
void close_pid(uint8_t n);
void enable_pid(uint8_t n, uint8_t en);
void open_pid(uint8_t n, const PIDAdrConfig* adr);
uint8_t set_pid_para(uint8_t n, const PIDConfig* cfg);
uint8_t set_pid_state(uint8_t n, uint16_t st);
// One service visit of loop n: 0 if it is not configured, else 1.
uint8_t cal_reg_pid(uint8_t n);
// Loop n's enable word is not 0.
bool pid_enabled(uint8_t n);

// Straight lines through (n0, x0) and (n1, x1), single precision.
float cal_line_x(uint16_t n, uint16_t n1, uint16_t n0, float x1, float x0);
uint16_t cal_line_n(float x, uint16_t n1, uint16_t n0, float x1, float x0);

// Value records to registers (enabled loops) and back (all loops), for the configuration protocol.
void Pid_Val_To_Reg();
void Pid_Reg_To_Val();
