// The simulated board's local IO: the chip models attached to their buses, the inputs that
// zorvsim leaves under ROOT/sim/ applied to pins and chips, and the outputs, indicator LEDs and
// display picture published there. The main loop's idle step, once per IO scan, runs sync(), so
// a change made with zorvsim is seen at the controller's next scan.
#pragma once
#include "sim/devices.hpp"
#include "sim/io_state.hpp"

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace zorv::sim {

class SimBoard;

class LocalIo {
public:
    LocalIo(SimBoard& board, std::string root);
    LocalIo(const LocalIo&) = delete;
    LocalIo& operator=(const LocalIo&) = delete;

    // Pick up changed inputs and publish changed outputs.
    void sync();
    void set_io_led(int io, int on_off);
    // How often the hook switched LED io, and its state.
    int io_led_switches(int io);
    int io_led(int io);

    AdcModel& adc() { return adc_; }
    MeterModel& meter() { return meter_; }
    Tmp100Model& sensor() { return sensor_; }
    DisplayModel& display() { return display_; }

private:
    void apply(const InputState& s);
    void publish_outputs();
    void publish_display();

    SimBoard& board_;
    std::string root_;
    AdcModel adc_;
    MeterModel meter_;
    Tmp100Model sensor_;
    DisplayModel display_;

    // Identity of the inputs file last applied: it is always replaced, never rewritten in place.
    struct FileId {
        ino_t ino = 0;
        int64_t mtime_ns = -1;
        off_t size = -1;
        bool operator==(const FileId&) const = default;
    };
    FileId inputs_id_;
    std::array<uint32_t, kPulseCount> pulses_seen_{};
    std::optional<std::string> outputs_published_;
    std::mutex led_mutex_;
    std::array<uint8_t, kIoLedCount> io_leds_{};
    std::array<int, kIoLedCount> io_led_switches_{};
    uint64_t display_generation_ = 0;
    std::optional<DisplayImage> display_published_;
    std::chrono::steady_clock::time_point display_time_{};
};

}  // namespace zorv::sim
