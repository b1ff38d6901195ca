// Local IO of the simulated board (see local_io.hpp).
#include "sim/local_io.hpp"

#include "sim/sim_board.hpp"

#include <sys/stat.h>

#include <cstdio>

namespace zorv::sim {
namespace {

// Pins of the board's wiring that the models and the published outputs follow.
constexpr int kDiGroup = 0, kDoGroup = 1, kDoEnablePin = 10, kCtlGroup = 2, kTtsPin = 0, kOledCmdPin = 5;
// A display redraw arrives byte by byte; publishing at most this often spares the disk.
constexpr auto kDisplayPublishInterval = std::chrono::milliseconds(50);

}  // namespace

LocalIo::LocalIo(SimBoard& board, std::string root) : board_(board), root_(std::move(root))
{
    // The models are found by device path when the controller opens that node.
    board_.attach_spi("/dev/spidev1.0", [this](std::span<const uint8_t> tx, std::span<uint8_t> rx) { adc_.transfer(tx, rx); });
    board_.attach_spi("/dev/spidev0.0", [this](std::span<const uint8_t> tx, std::span<uint8_t> rx) { meter_.transfer(tx, rx); });
    board_.attach_spi("/dev/spidev0.1", [this](std::span<const uint8_t> tx, std::span<uint8_t>) {
        // The command/data pin is sampled at transfer time, so the controller must set it before
        // sending bytes. The display's rx is left untouched.
        const bool data = board_.level(kCtlGroup, kOledCmdPin) != 0;
        for (uint8_t b : tx) display_.byte(data, b);
    });
    board_.attach_i2c("/dev/i2c-1", [this](uint8_t addr, std::span<const uint8_t> tx, std::span<uint8_t> rx) {
        return sensor_.transfer(addr, tx, rx);
    });
    // Pulses fed while the controller was down are not counted, as on a board that was off.
    const InputState s = parse_inputs(read_state(inputs_file(root_)));
    // Seeding pulses_seen_ before apply makes this first apply add no pulses.
    pulses_seen_ = s.pulses;
    apply(s);
}

void LocalIo::apply(const InputState& s)
{
    for (int i = 0; i < kDiCount; ++i) board_.set_level(kDiGroup, i, s.di[static_cast<std::size_t>(i)]);
    for (int i = 0; i < kPulseCount; ++i) {
        const auto n = static_cast<std::size_t>(i);
        // The file's totals only grow; a smaller one is a file made anew and counts from there.
        if (s.pulses[n] > pulses_seen_[n]) board_.add_pulses(kDiGroup, i, s.pulses[n] - pulses_seen_[n]);
        pulses_seen_[n] = s.pulses[n];
    }
    for (int i = 0; i < kAiCount; ++i) adc_.set_raw(i, s.ai[static_cast<std::size_t>(i)]);
    sensor_.set_temperature_register(s.temp);
    for (const auto& [reg, v] : s.meter) meter_.set_register(reg, v);
}

void LocalIo::sync()
{
    struct stat st {};
    FileId id;
    if (::stat(inputs_file(root_).c_str(), &st) == 0)
        id = {st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_size};
    if (!(id == inputs_id_)) {
        inputs_id_ = id;
        // The first sync re-applies the file the constructor read, since inputs_id_ starts at its
        // default. Equal pulse totals add nothing.
        apply(parse_inputs(read_state(inputs_file(root_))));
    }
    publish_outputs();
    publish_display();
}

void LocalIo::set_io_led(int io, int on_off)
{
    // Out-of-range indices are ignored. Every call counts as a switch, even when the state does
    // not change.
    if (io < 0 || io >= kIoLedCount) return;
    std::lock_guard lock(led_mutex_);
    io_leds_[static_cast<std::size_t>(io)] = on_off ? 1 : 0;
    ++io_led_switches_[static_cast<std::size_t>(io)];
}

int LocalIo::io_led_switches(int io)
{
    if (io < 0 || io >= kIoLedCount) return 0;
    std::lock_guard lock(led_mutex_);
    return io_led_switches_[static_cast<std::size_t>(io)];
}

int LocalIo::io_led(int io)
{
    if (io < 0 || io >= kIoLedCount) return 0;
    std::lock_guard lock(led_mutex_);
    return io_leds_[static_cast<std::size_t>(io)];
}

void LocalIo::publish_outputs()
{
    OutputState s;
    for (int i = 0; i < kDoCount; ++i) s.dout[static_cast<std::size_t>(i)] = static_cast<uint8_t>(board_.level(kDoGroup, i));
    s.do_enable = static_cast<uint8_t>(board_.level(kDoGroup, kDoEnablePin));
    s.tts_enable = static_cast<uint8_t>(board_.level(kCtlGroup, kTtsPin));
    {
        std::lock_guard lock(led_mutex_);
        s.io_led = io_leds_;
    }
    std::string text = format_outputs(s);
    // Only a successful write is remembered, so a failed one is retried at the next sync.
    if (outputs_published_ && *outputs_published_ == text) return;
    if (write_state(root_, outputs_file(root_), text) == 0) outputs_published_ = std::move(text);
}

void LocalIo::publish_display()
{
    const uint64_t generation = display_.generation();
    // A display is always written at least once. After that, an unchanged generation means no new
    // bytes arrived.
    if (display_published_ && generation == display_generation_) return;
    const auto now = std::chrono::steady_clock::now();
    // Returning before the generation is recorded means the skipped change is published at a later
    // sync, at most 50 ms after the last write.
    if (display_published_ && now - display_time_ < kDisplayPublishInterval) return;
    const DisplayImage img = display_.image();
    display_generation_ = generation;
    display_time_ = now;
    // The generation and time are recorded before this check, so a redraw that produces an
    // identical picture costs no write.
    if (display_published_ && *display_published_ == img) return;
    if (write_state(root_, display_file(root_), format_display(img)) == 0) display_published_ = img;
}

}  // namespace zorv::sim
