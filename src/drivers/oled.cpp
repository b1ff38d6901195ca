// Display access: the controller's set-up sequence and text drawn from the two fonts.
#include "drivers/oled.h"

#include "drivers/dio.h"
#include "platform/platform.hpp"

#include <cstdio>

namespace {

constexpr const char* OLED_DEVICE = "/dev/spidev0.1";
constexpr uint8_t OLED_SPI_MODE = 0;
constexpr uint8_t OLED_SPI_BITS = 8;
constexpr uint32_t OLED_SPI_HZ = 1000000;

// Display off, column 0, start line 0, page 0, contrast 255, segment remap, remapped scan,
// normal, multiplex 64, offset 0, clock, pre-charge, COM pins, VCOMH, page addressing, charge
// pump on, display follows memory, normal, display on.
constexpr uint8_t OLED_SETUP[] = {0xAE, 0x00, 0x10, 0x40, 0xB0, 0x81, 0xFF, 0xA1, 0xC8, 0xA6, 0xA8, 0x3F, 0xD3, 0x00,
                                  0xD5, 0x80, 0xD9, 0xF1, 0xDA, 0x12, 0xDB, 0x40, 0x20, 0x02, 0x8D, 0x14, 0xA4, 0xA6, 0xAF};

// The command/data pin is set before every byte, low for a command and high for data, and each
// byte is a transfer of its own.
void send(int fd, bool data, uint8_t b)
{
    io_write(&oled_cmd_cfg, data ? 1 : 0);
    const uint8_t tx[1] = {b};
    uint8_t rx[1] = {};
    zorv::platform::board().spi_transfer(fd, tx, rx);
}

}  // namespace

void oled_wr_cmd(int fd, uint8_t cmd) { send(fd, false, cmd); }
void oled_wr_data(int fd, uint8_t data) { send(fd, true, data); }

void oled_clear(int fd)
{
    for (int page = 0; page < OLED_PAGES; ++page) {
        // For each page: select it, set the column to 0 (low nibble, then high nibble), and write
        // 128 zero bytes.
        oled_wr_cmd(fd, static_cast<uint8_t>(0xB0 + page));
        oled_wr_cmd(fd, 0x00);
        oled_wr_cmd(fd, 0x10);
        for (int x = 0; x < OLED_WIDTH; ++x) oled_wr_data(fd, 0);
    }
}

void OLED_SetPos(int fd, uint8_t x, uint8_t y)
{
    // The column is split into nibbles: x = 70 (0x46) sends 0x14 for the high part and 0x06 for
    // the low part.
    oled_wr_cmd(fd, static_cast<uint8_t>(0xB0 + y));
    oled_wr_cmd(fd, static_cast<uint8_t>(0x10 | (x >> 4)));
    oled_wr_cmd(fd, static_cast<uint8_t>(x & 0x0F));
}

void OLED_ShowStr(int fd, uint8_t x, uint8_t y, const char* text, uint8_t TextSize)
{
    if (!text || (TextSize != 1 && TextSize != 2)) return;
    for (const char* p = text; *p; ++p) {
        // Fonts start at the space, so 'A' (65) is glyph 33.
        const int index = static_cast<unsigned char>(*p) - 32;
        const int glyphs = TextSize == 1 ? 92 : 95;
        if (TextSize == 1) {
            // The wrap test runs before the font check. A wrap moves y down by one page for both
            // sizes.
            if (x > 126) x = 0, ++y;
        } else {
            if (x > 120) x = 0, ++y;
        }
        // A character outside the font is skipped and takes no room.
        if (index < 0 || index >= glyphs) continue;
        if (TextSize == 1) {
            OLED_SetPos(fd, x, y);
            for (uint8_t b : F6x8[index]) oled_wr_data(fd, b);
            x = static_cast<uint8_t>(x + 6);
        } else {
            // A 16-pixel glyph is drawn as bytes 0-7 on page y, then bytes 8-15 on page y + 1 at
            // the same column.
            OLED_SetPos(fd, x, y);
            for (int i = 0; i < 8; ++i) oled_wr_data(fd, F8X16[index][i]);
            OLED_SetPos(fd, x, static_cast<uint8_t>(y + 1));
            for (int i = 8; i < 16; ++i) oled_wr_data(fd, F8X16[index][i]);
            x = static_cast<uint8_t>(x + 8);
        }
    }
}

int oled_init()
{
    io_open();
    // The pin driver must be open for the reset and command/data pins. Reset is held low for 3 ms.
    io_write(&oled_reset_cfg, 0);
    zorv::platform::board().device_delay_ms(3);
    io_write(&oled_reset_cfg, 1);
    const int fd = zorv::platform::board().spi_open(OLED_DEVICE, OLED_SPI_MODE, OLED_SPI_BITS, OLED_SPI_HZ);
    if (fd < 0) {
        std::printf("can't open device");
        return -1;
    }
    std::printf("spi mode: %d\n", OLED_SPI_MODE);
    std::printf("bits per word: %d\n", OLED_SPI_BITS);
    std::printf("max speed: %d Hz (%d KHz)\n", static_cast<int>(OLED_SPI_HZ), static_cast<int>(OLED_SPI_HZ / 1000));
    // Each set-up byte goes out as a command, in table order. The clear then blanks all 8 pages.
    for (uint8_t c : OLED_SETUP) oled_wr_cmd(fd, c);
    oled_clear(fd);
    return fd;
}
