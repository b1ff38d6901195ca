// Models of the chips on the simulated board, each written from what the controller expects of
// it: the 8-channel converter, the energy-metering chip, the temperature sensor and the display
// controller. They see exactly the bytes of the bus transfers and nothing of the firmware.
#pragma once
#include "sim/io_state.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <vector>

namespace zorv::sim {

// 8-channel successive-approximation converter on SPI, 16-bit words. A word with the start bit
// (bit 15) set is a control byte in the high byte: bits 14-12 select the channel in the chip's
// order (A2 A1 A0 = 000 channel 0, 100 channel 1, 001 channel 2 ...). The conversion it starts
// is clocked out during the next transfer, so every word received answers the previous command;
// a word without the start bit converts nothing and is answered with zero.
class AdcModel {
public:
    void set_raw(int channel, uint16_t raw);
    // One 16-bit word in and out (spidev with 16 bits per word: the host's byte order).
    void transfer(std::span<const uint8_t> tx, std::span<uint8_t> rx);
    static int channel_of(uint16_t command);

private:
    std::mutex mutex_;
    std::array<uint16_t, kAiCount> raw_{};
    uint16_t pending_ = 0;
};

// Energy-metering chip as a register file. A transfer is: 0x01 (read) or 0x00 (write), the
// register address high byte first, then 1, 2 or 4 data bytes, most significant first. Reads
// answer from the file, writes are stored and recorded in order. The measurement registers
// the controller reads are set from the outside (set_register); a chip reset clears the file.
class MeterModel {
public:
    struct Write {
        uint16_t address;
        int width;  // bytes
        uint32_t value;
        bool operator==(const Write&) const = default;
    };
    void transfer(std::span<const uint8_t> tx, std::span<uint8_t> rx);
    void set_register(uint16_t address, uint32_t value);
    uint32_t get_register(uint16_t address);
    std::vector<Write> writes();
    void reset();

private:
    std::mutex mutex_;
    std::map<uint16_t, uint32_t> regs_;
    std::vector<Write> writes_;
};

// Temperature sensor on I2C at one address: a pointer register selects the temperature
// register (0, read-only, most significant byte first) or the configuration register (1). A
// write of one byte sets the pointer, more bytes also write the register; a read returns the
// selected register. The temperature shows only the bits of the configured resolution
// (configuration bits 6-5: 9 to 12 bits).
class Tmp100Model {
public:
    explicit Tmp100Model(uint8_t address = 0x48) : address_(address) {}
    void set_temperature_register(uint16_t reg);
    // False when nobody answers (another address or an empty transfer).
    bool transfer(uint8_t addr, std::span<const uint8_t> tx, std::span<uint8_t> rx);
    uint8_t configuration();

private:
    std::mutex mutex_;
    uint8_t address_;
    uint8_t pointer_ = 0;
    uint8_t config_ = 0;
    uint16_t temp_ = 0;
};

// Display controller with 128 x 64 pixels in 8 pages of 8 rows. Every byte arrives with the
// level of the command/data pin: data bytes set 8 vertical pixels of the current column (least
// significant bit at the top) and advance the column; commands set the page, the column (low
// and high nibble), the addressing mode, segment remap, scan direction, start line, display
// on/off, inversion and the rest of the set-up (their arguments are taken and kept).
// The glass is mounted as on the board: with segment remap and the remapped scan direction the
// controller's column 0 and page 0 appear at the top left; without them the picture is mirrored.
class DisplayModel {
public:
    void byte(bool data, uint8_t b);
    // What the glass shows now (dark while the display is off).
    DisplayImage image();
    // Display memory: page 0-7, column 0-127.
    uint8_t ram(int page, int column);
    // Counts changes of what the glass shows, so that a publisher can skip unchanged pictures.
    uint64_t generation();

private:
    void command(uint8_t b);
    std::mutex mutex_;
    std::array<std::array<uint8_t, kDisplayWidth>, kDisplayHeight / 8> ram_{};
    int page_ = 0, column_ = 0;
    int mode_ = 2;  // 0 horizontal, 1 vertical, 2 page addressing (the reset state)
    int col_start_ = 0, col_end_ = 127, page_start_ = 0, page_end_ = 7;
    bool remap_ = false, scan_dec_ = false, on_ = false, invert_ = false, all_on_ = false;
    int start_line_ = 0, offset_ = 0;
    uint8_t contrast_ = 0x7F;
    uint8_t pending_ = 0;  // command waiting for its arguments
    int args_needed_ = 0;
    std::array<uint8_t, 2> args_{};
    int args_got_ = 0;
    uint64_t generation_ = 0;
};

}  // namespace zorv::sim
