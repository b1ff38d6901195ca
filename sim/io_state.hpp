// The simulated board's local IO as files under ROOT/sim/, shared by the controller and zorvsim
// (separate processes): zorvsim writes the inputs, the controller picks them up at its next
// scan and publishes what it drove. Every file is replaced whole, so a reader never sees half
// of one; a file that is missing or does not parse leaves the values at rest (all zero, but the
// meter's line period, which reads as no line connected).
#pragma once
#include "drivers/ele.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace zorv::sim {

inline constexpr int kDiCount = 12;
inline constexpr int kPulseCount = 4;
inline constexpr int kDoCount = 10;
inline constexpr int kAiCount = 8;
inline constexpr int kIoLedCount = 30;  // per-IO LEDs: DI 0-11, DO 12-21, analogue 22-29
inline constexpr int kDisplayWidth = 128;
inline constexpr int kDisplayHeight = 64;

// The meter chip's line-period register with no line connected: all ones, a frequency of 0 Hz
// (a period register of 0 would read as the chip's fastest count, 256 kHz).
inline constexpr uint32_t kMeterPeriodNoLine = 0xFFFF;

// What the outside world applies to the board.
struct InputState {
    std::array<uint8_t, kDiCount> di{};         // DI1..DI12 levels
    std::array<uint32_t, kPulseCount> pulses{};  // pulses fed to DI1..DI4 since the root was made
    std::array<uint16_t, kAiCount> ai{};        // converter words of channels 0..7
    uint16_t temp = 0;                          // the sensor's temperature register
    std::map<uint16_t, uint32_t> meter{{ELE_PERIOD_REG, kMeterPeriodNoLine}};  // meter chip registers by address
};

// What the board drives.
struct OutputState {
    std::array<uint8_t, kDoCount> dout{};  // DO1..DO10 pin levels as last written
    uint8_t do_enable = 0;                 // the outputs' enable pin
    uint8_t tts_enable = 0;                // enable pin driven at the end of start-up
    std::array<uint8_t, kIoLedCount> io_led{};
    bool operator==(const OutputState&) const = default;
};

// The display's glass as seen: one byte per pixel row of 16 bytes, most significant bit left,
// 1 = lit. Kept as a binary PBM picture so that ordinary image tools open it too.
using DisplayImage = std::array<uint8_t, kDisplayWidth * kDisplayHeight / 8>;
inline bool pixel(const DisplayImage& img, int x, int y)
{
    return (img[static_cast<std::size_t>(y * (kDisplayWidth / 8) + x / 8)] >> (7 - x % 8)) & 1;
}

std::string format_inputs(const InputState& s);
// Lines it does not understand and values out of range are skipped.
InputState parse_inputs(std::string_view text);
std::string format_outputs(const OutputState& s);
OutputState parse_outputs(std::string_view text);
std::string format_display(const DisplayImage& img);
bool parse_display(std::string_view bytes, DisplayImage& img);

// Paths of the files under a root ("ROOT/sim/inputs" and so on).
std::string inputs_file(const std::string& root);
std::string outputs_file(const std::string& root);
std::string display_file(const std::string& root);

// Whole-file reads ("" when missing) and crash-safe replacement (creates ROOT/sim/).
// write_state returns 0 or the errno of the failing step.
std::string read_state(const std::string& file);
int write_state(const std::string& root, const std::string& file, std::string_view data);

// Holds an exclusive lock on ROOT/sim/inputs.lock, so that two zorvsim runs changing the inputs
// at the same time do not lose one change.
class InputsLock {
public:
    explicit InputsLock(const std::string& root);
    ~InputsLock();
    InputsLock(const InputsLock&) = delete;
    InputsLock& operator=(const InputsLock&) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace zorv::sim
