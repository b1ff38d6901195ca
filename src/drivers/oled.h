// The display: a 128 x 64 monochrome OLED with its controller on "/dev/spidev0.1", a reset pin
// and a command/data pin on the pin driver; 8 pages of 8 pixel rows.
#pragma once
#include <cstdint>

inline constexpr int OLED_WIDTH = 128;
inline constexpr int OLED_PAGES = 8;

// Fonts from the space on: 6 x 8 (one page) and 8 x 16 (two pages: bytes 0-7 the upper one).
extern const uint8_t F6x8[92][6];
extern const uint8_t F8X16[95][16];

int oled_init();
void oled_wr_cmd(int fd, uint8_t cmd);
void oled_wr_data(int fd, uint8_t data);
void oled_clear(int fd);
void OLED_SetPos(int fd, uint8_t x, uint8_t y);
void OLED_ShowStr(int fd, uint8_t x, uint8_t y, const char* text, uint8_t TextSize);
