// Board temperature: the sensor on "/dev/i2c-1" at address 0x48, read every 101st local IO scan
// and published as a REAL in input registers 30009/30010.
#pragma once
#include <cstdint>

inline constexpr uint8_t TMP100_ADDR = 0x48;
inline constexpr uint8_t TMP100_REG_TEMP = 0;
inline constexpr uint8_t TMP100_REG_CONFIG = 1;
inline constexpr uint8_t TMP100_CONFIG = 0x60;  // continuous conversion, 12-bit resolution
inline constexpr int TMP100_SCANS = 100;        // scans between two readings, less one
inline constexpr uint16_t TMP100_REG = 30009;

extern int tmp100_fd;
extern int tmp100_count;
extern int tmp100_i_count;

int i2c_write_reg(int fd, uint8_t addr, uint8_t val);
int i2c_read_reg(int fd, uint8_t addr, uint16_t* val);
int tmp100_init();
float tmp100_read();
void tmp100_input();
