// Energy metering: the three-phase metering chip on "/dev/spidev0.0", its configuration and
// calibration record, and the scan that publishes volts, amperes, watts and so on as REALs.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// Scaling: full-scale voltage and current, the chip's full-scale codes, the energy divisor and
// the period clock; the scan passes the current factor ELE_AMP and the voltage factor ELE_VOL.
inline constexpr float ELE_VFS = 311.17f;
inline constexpr float ELE_IFS = 14.141f;
inline constexpr double ELE_RMS_FULL = 4191910.0;
inline constexpr double ELE_POWER_FULL = 33516140.0;
inline constexpr double ELE_ENERGY_DIV = 10000.0;
inline constexpr double ELE_PERIOD_CLOCK = 256000.0;
inline constexpr double ELE_AMP = 20.0;
inline constexpr double ELE_VOL = 1.0;
// Power per code, as the scan computes it (single precision, then widened).
double ele_power_factor(double amp, double vol);

// Chip registers read by the scan, per phase A, B, C.
struct EleRegs {
    uint16_t current, voltage, active, reactive, apparent, active_energy, reactive_energy, apparent_energy;
};
inline constexpr std::array<EleRegs, 3> ELE_REGS = {{
    {0x43C0, 0x43C1, 0xE513, 0xE516, 0xE519, 0xE400, 0xE406, 0xE40C},
    {0x43C2, 0x43C3, 0xE514, 0xE517, 0xE51A, 0xE401, 0xE407, 0xE40D},
    {0x43C4, 0x43C5, 0xE515, 0xE518, 0xE51B, 0xE402, 0xE408, 0xE40E},
}};
inline constexpr uint16_t ELE_PERIOD_REG = 0xE607;

// Calibration record (168 bytes at ELE_CALIB_ADDR, little-endian, CRC of bytes 2-167 in crc).
inline constexpr std::size_t ELE_PARA_SIZE = 168;
struct Engy_Param {
    uint16_t crc, rrr;
    float vfs, ifs;
    int32_t ia_gain, ib_gain, ic_gain, in_gain;
    int32_t va_gain, vb_gain, vc_gain;
    int32_t aphcal, bphcal, cphcal;
    int32_t wa_gain, wb_gain, wc_gain;
    int32_t wa_vgain, wb_vgain, wc_vgain;
    int32_t wa_again, wb_again, wc_again;
    int32_t ia_rmsos, ib_rmsos, ic_rmsos, in_rmsos;
    int32_t va_rmsos, vb_rmsos, vc_rmsos;
    int32_t wa_wattos, wb_wattos, wc_wattos;
    int32_t wa_varos, wb_varos, wc_varos;
    int32_t vlevel;
    int32_t wthr0, wthr1, varthr0, varthr1, vathr0, vathr1;
};
extern Engy_Param stElePara;
// The defaults of the record.
Engy_Param ele_param_default();
// Record <-> its 168-byte image.
void ele_param_to_bytes(const Engy_Param& p, uint8_t* out);
Engy_Param ele_param_from_bytes(const uint8_t* in);

// Measured values (REAL unless stated).
struct ele_data_t {
    float UA, UB, UC, IA, IB, IC, IN;
    float AngA, AngB, AngC, CosA, CosB, CosC;
    float PtA, PtB, PtC, QtA, QtB, QtC, StA, StB, StC;
    float Pt, Qt, St, CosT, AverV, AverI, AverP, AverC;
    float WPtA, WQtA, WStA, WPtB, WQtB, WStB, WPtC, WQtC, WStC;
    float WPt, WQt, WSt, Freq;
    uint16_t DxSt;
};
extern ele_data_t Ele_data;

extern int ele_fd;
extern int ele_count;

// Chip access: one full-duplex transfer each.
uint8_t engy_read_byte(int fd, uint16_t addr);
uint16_t engy_read_word(int fd, uint16_t addr);
uint32_t engy_read_dword(int fd, uint16_t addr);
void engy_write_byte(int fd, uint16_t addr, uint8_t value);
void engy_write_word(int fd, uint16_t addr, uint16_t value);
void engy_write_dword(int fd, uint16_t addr, uint32_t value);

int ele_init();
void ele_cfg_init(int fd);
void engy_config(int fd);
int ele_param_load();
int ele_data(double amp, double vol, ele_data_t* data);
int ele_input();
