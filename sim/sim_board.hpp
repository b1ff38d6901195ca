// The simulated board: FRAM as a file under the root, pseudo-terminal pairs for the serial
// ports, a CAN bus on a datagram socket (ROOT/dev/can0), an in-memory pin driver and device
// models that later subsystems attach. It never
// changes the machine it runs on: everything it keeps lives under the root.
#pragma once
#include "platform/platform.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace zorv::sim {

class SimBoard final : public platform::Board {
public:
    SimBoard();
    ~SimBoard() override;
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    bool simulated() const override { return true; }
    bool prepare_fram(std::string& error) override;
    bool hw_addr(const char* ifname, uint8_t mac[6]) override;
    bool prepare_serial(int port) override;
    int dido_open() override;
    int dido_request(int fd, unsigned long request, std::span<uint8_t, 8> pio) override;
    int spi_open(const char* device, uint8_t mode, uint8_t bits, uint32_t max_hz) override;
    int spi_transfer(int fd, std::span<const uint8_t> tx, std::span<uint8_t> rx) override;
    int i2c_open(const char* device) override;
    int i2c_transfer(int fd, uint8_t addr, std::span<const uint8_t> tx, std::span<uint8_t> rx) override;
    bool rtc_read(struct tm& out) override;
    bool rtc_write(const struct tm& in) override;
    time_t system_time() override;
    bool set_system_time(time_t t) override;
    int can_open(const char* ifname) override;
    void close_fd(int fd) override;
    void idle() override;

    // Pin driver state: 4 groups of 32 pins, a level and a pulse count each.
    static constexpr int kGroups = 4;
    static constexpr int kPins = 32;
    void set_level(int group, int pin, uint32_t level);
    uint32_t level(int group, int pin) const;
    void add_pulses(int group, int pin, uint32_t n);

    // Device models: a transfer on a simulated SPI device or I2C address is handed to the
    // model attached to it; without one, reads return zeros.
    using SpiModel = std::function<void(std::span<const uint8_t> tx, std::span<uint8_t> rx)>;
    using I2cModel = std::function<bool(uint8_t addr, std::span<const uint8_t> tx, std::span<uint8_t> rx)>;
    void attach_spi(const std::string& device, SpiModel model);
    void attach_i2c(const std::string& device, I2cModel model);

private:
    struct SerialLink;
    struct CanBus;
    int open_node(const std::string& absolute, const std::string& device);
    void load_clock_offset();

    mutable std::mutex mutex_;
    std::array<std::array<std::atomic<uint32_t>, kPins>, kGroups> levels_{};
    std::array<std::array<std::atomic<uint32_t>, kPins>, kGroups> counts_{};
    std::map<int, std::string> fd_device_;
    std::map<std::string, SpiModel> spi_models_;
    std::map<std::string, I2cModel> i2c_models_;
    std::map<int, std::unique_ptr<SerialLink>> serial_;
    std::unique_ptr<CanBus> can_;
    std::atomic<int64_t> clock_offset_{0};
    bool clock_loaded_ = false;
};

// The simulated board in use, or null on the real board.
SimBoard* active();
// Install a fresh simulated board as the platform's board and return it.
SimBoard& install();

}  // namespace zorv::sim
