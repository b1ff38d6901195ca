// Chip models of the simulated board (see devices.hpp).
#include "sim/devices.hpp"

#include "common/le.h"

#include <algorithm>
#include <cstring>

namespace zorv::sim {

// ---- converter ----------------------------------------------------------------------------

int AdcModel::channel_of(uint16_t command)
{
    // Single-ended channel select A2 A1 A0 in bits 14-12; the chip numbers its inputs so that
    // A2 is the lowest bit of the channel, A0 the middle one and A1 the highest.
    const int a2 = (command >> 14) & 1, a1 = (command >> 13) & 1, a0 = (command >> 12) & 1;
    // Bits 14-12 of 1,0,0 give channel 1, of 0,0,1 channel 2 and of 0,1,0 channel 4.
    return a2 | (a0 << 1) | (a1 << 2);
}

void AdcModel::set_raw(int channel, uint16_t raw)
{
    // Out-of-range channels are ignored.
    if (channel < 0 || channel >= kAiCount) return;
    std::lock_guard lock(mutex_);
    raw_[static_cast<std::size_t>(channel)] = raw;
}

void AdcModel::transfer(std::span<const uint8_t> tx, std::span<uint8_t> rx)
{
    std::lock_guard lock(mutex_);
    // A transfer of several words is several conversions back to back.
    for (std::size_t off = 0; off + 2 <= tx.size(); off += 2) {
        uint16_t command = 0;
        std::memcpy(&command, tx.data() + off, 2);
        // The answer is the conversion latched by the previous word, and this word latches the
        // next, so the first word after start-up answers 0 and a word without the start bit makes
        // the following answer 0.
        const uint16_t answer = pending_;
        pending_ = (command & 0x8000) ? raw_[static_cast<std::size_t>(channel_of(command))] : 0;
        // If rx is shorter than tx, only the answers that fit are written.
        if (off + 2 <= rx.size()) std::memcpy(rx.data() + off, &answer, 2);
    }
}

// ---- energy meter --------------------------------------------------------------------------

void MeterModel::transfer(std::span<const uint8_t> tx, std::span<uint8_t> rx)
{
    // rx is cleared first, so any transfer rejected below reads back as zeros.
    std::fill(rx.begin(), rx.end(), uint8_t{0});
    if (tx.size() < 4) return;
    // Width counts the bytes after the command byte and the two address bytes: a 5-byte transfer
    // has width 2.
    const std::size_t width = tx.size() - 3;
    if (width != 1 && width != 2 && width != 4) return;  // not a chip access: the chip ignores it
    const uint16_t address = be_get16(tx.data() + 1);
    std::lock_guard lock(mutex_);
    if (tx[0] == 0x01) {
        // Checking count first keeps a read of an unset register from inserting it; such a
        // register reads 0.
        const uint32_t v = regs_.count(address) ? regs_[address] : 0;
        // The value goes out most significant byte first from rx[3]: width 2 with 0x1234 gives
        // rx[3] = 0x12, rx[4] = 0x34.
        for (std::size_t i = 0; i < width && 3 + i < rx.size(); ++i)
            rx[3 + i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
    } else if (tx[0] == 0x00) {
        uint32_t v = 0;
        for (std::size_t i = 0; i < width; ++i) v = (v << 8) | tx[3 + i];
        regs_[address] = v;
        // Every write is recorded, even one that repeats the stored value; only reset clears the
        // record.
        writes_.push_back({address, static_cast<int>(width), v});
    }
}

void MeterModel::set_register(uint16_t address, uint32_t value)
{
    std::lock_guard lock(mutex_);
    regs_[address] = value;
}

uint32_t MeterModel::get_register(uint16_t address)
{
    std::lock_guard lock(mutex_);
    auto it = regs_.find(address);
    return it == regs_.end() ? 0 : it->second;
}

std::vector<MeterModel::Write> MeterModel::writes()
{
    std::lock_guard lock(mutex_);
    return writes_;
}

void MeterModel::reset()
{
    std::lock_guard lock(mutex_);
    regs_.clear();
    writes_.clear();
}

// ---- temperature sensor --------------------------------------------------------------------

void Tmp100Model::set_temperature_register(uint16_t reg)
{
    std::lock_guard lock(mutex_);
    temp_ = reg;
}

uint8_t Tmp100Model::configuration()
{
    std::lock_guard lock(mutex_);
    return config_;
}

bool Tmp100Model::transfer(uint8_t addr, std::span<const uint8_t> tx, std::span<uint8_t> rx)
{
    // False stands for no answer on the bus; nothing is locked or changed then.
    if (addr != address_ || (tx.empty() && rx.empty())) return false;
    std::lock_guard lock(mutex_);
    if (!tx.empty()) {
        // Only the low two bits select the pointer; pointers 2 and 3 read back as zero.
        pointer_ = tx[0] & 0x03;
        if (tx.size() > 1 && pointer_ == 1) config_ = tx[1];
        // The temperature register is read-only; the limit registers are not modelled.
    }
    if (!rx.empty()) {
        uint16_t v = 0;
        if (pointer_ == 0) {
            // Configuration bits 6-5 give 9 to 12 bits: 0x60 gives 12 bits and mask 0xFFF0, 0
            // gives 9 bits and mask 0xFF80.
            const int bits = 9 + ((config_ >> 5) & 3);
            v = static_cast<uint16_t>(temp_ & (0xFFFF << (16 - bits)));
        } else if (pointer_ == 1) {
            v = static_cast<uint16_t>(config_ << 8);
        }
        // Bytes read past the second are 0.
        for (std::size_t i = 0; i < rx.size(); ++i) rx[i] = i == 0 ? static_cast<uint8_t>(v >> 8) : i == 1 ? static_cast<uint8_t>(v) : 0;
    }
    return true;
}

// ---- display controller --------------------------------------------------------------------

namespace {
// Argument bytes that follow a command.
int arguments_of(uint8_t c)
{
    // command() uses this count to collect a command's argument bytes before acting on it.
    switch (c) {
    case 0x81: case 0x20: case 0xA8: case 0xD3: case 0xD5: case 0xD9: case 0xDA: case 0xDB: case 0x8D: return 1;
    case 0x21: case 0x22: case 0xA3: return 2;
    case 0x29: case 0x2A: return 5;
    case 0x26: case 0x27: return 6;
    default: return 0;
    }
}
}  // namespace

void DisplayModel::byte(bool data, uint8_t b)
{
    std::lock_guard lock(mutex_);
    if (!data) {
        command(b);
        return;
    }
    // The byte is stored at the cursor before it moves; the generation counts only bytes that
    // change the memory.
    auto& cell = ram_[static_cast<std::size_t>(page_)][static_cast<std::size_t>(column_)];
    if (cell != b) {
        cell = b;
        ++generation_;
    }
    switch (mode_) {
    case 0:  // horizontal: along the columns of the window, then to the next page
        // With columns 10-12 as the window, a byte written at column 12 sends the cursor back to
        // column 10 on the next page, and past page_end back to page_start.
        if (++column_ > col_end_) {
            column_ = col_start_;
            if (++page_ > page_end_) page_ = page_start_;
        }
        break;
    case 1:  // vertical: down the pages, then to the next column
        if (++page_ > page_end_) {
            page_ = page_start_;
            if (++column_ > col_end_) column_ = col_start_;
        }
        break;
    default:  // page addressing: the column wraps within the page
        // Page addressing ignores the window and wraps over the full 128 columns.
        if (++column_ > 127) column_ = 0;
        break;
    }
}

void DisplayModel::command(uint8_t b)
{
    if (args_needed_ > 0) {
        // Only the first two arguments are kept; the extra ones of the 5- and 6-byte commands are
        // counted and dropped.
        if (args_got_ < 2) args_[static_cast<std::size_t>(args_got_)] = b;
        ++args_got_;
        if (--args_needed_ > 0) return;
        const uint8_t a0 = args_[0], a1 = args_[1];
        switch (pending_) {
        case 0x81: contrast_ = a0; break;
        // Mode 3 is taken as page addressing.
        case 0x20: mode_ = a0 & 3; if (mode_ == 3) mode_ = 2; break;
        case 0x21:
            // A new window also moves the cursor to its start.
            col_start_ = a0 & 0x7F, col_end_ = a1 & 0x7F;
            column_ = col_start_;
            break;
        case 0x22:
            page_start_ = a0 & 7, page_end_ = a1 & 7;
            page_ = page_start_;
            break;
        // The offset shifts the picture, so it counts as a change; contrast does not.
        case 0xD3: offset_ = a0 & 0x3F; ++generation_; break;
        default: break;  // timing and analogue settings: nothing the picture shows
        }
        return;
    }
    // A command with arguments only arms the collection: 0x21 takes the next two bytes as its
    // window.
    const int n = arguments_of(b);
    if (n > 0) {
        pending_ = b;
        args_needed_ = n;
        args_got_ = 0;
        return;
    }
    // Positioning commands change nothing that shows.
    if (b <= 0x0F) column_ = (column_ & 0xF0) | b;
    else if (b <= 0x1F) column_ = ((b & 0x07) << 4) | (column_ & 0x0F);
    else if (b >= 0xB0 && b <= 0xB7) page_ = b & 7;
    // Cursor commands return here without a generation step; 0x13 then 0x05 put the cursor at
    // column 0x35.
    if (b <= 0x1F || (b >= 0xB0 && b <= 0xB7)) return;
    if (b >= 0x40 && b <= 0x7F) start_line_ = b & 0x3F;
    else if (b == 0xA0 || b == 0xA1) remap_ = b & 1;
    else if (b == 0xC0 || b == 0xC8) scan_dec_ = b == 0xC8;
    else if (b == 0xA4 || b == 0xA5) all_on_ = b & 1;
    else if (b == 0xA6 || b == 0xA7) invert_ = b & 1;
    else if (b == 0xAE || b == 0xAF) on_ = b & 1;
    else return;  // no-operation and scrolling: not modelled
    // These commands count as a change even when they set the value already in force.
    ++generation_;
}

DisplayImage DisplayModel::image()
{
    std::lock_guard lock(mutex_);
    DisplayImage img{};
    // While the display is off the image stays all zeros.
    if (!on_) return img;
    for (int y = 0; y < kDisplayHeight; ++y) {
        // Without the decreasing scan the rows come out upside down, as with the glass mounting
        // described for the class.
        const int com = scan_dec_ ? y : kDisplayHeight - 1 - y;
        const int row = (com + start_line_ + offset_) % kDisplayHeight;
        for (int x = 0; x < kDisplayWidth; ++x) {
            const int col = remap_ ? x : kDisplayWidth - 1 - x;
            // Memory row r is bit r % 8 of page r / 8.
            bool lit = (ram_[static_cast<std::size_t>(row / 8)][static_cast<std::size_t>(col)] >> (row % 8)) & 1;
            // All-on lights every pixel whatever the inversion; otherwise inversion flips each
            // pixel.
            lit = all_on_ || (lit != invert_);
            // The image packs one bit per pixel, kDisplayWidth / 8 bytes per row, most significant
            // bit leftmost.
            if (lit) img[static_cast<std::size_t>(y * (kDisplayWidth / 8) + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    return img;
}

uint8_t DisplayModel::ram(int page, int column)
{
    std::lock_guard lock(mutex_);
    // Positions outside the memory read 0.
    if (page < 0 || page > 7 || column < 0 || column > 127) return 0;
    return ram_[static_cast<std::size_t>(page)][static_cast<std::size_t>(column)];
}

uint64_t DisplayModel::generation()
{
    std::lock_guard lock(mutex_);
    return generation_;
}

}  // namespace zorv::sim
