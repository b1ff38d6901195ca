// The platform layer: every device the controller touches goes through here, with a real Linux
// side and a simulated board (--sim). Board code names absolute paths ("/dev/fram") and maps them
// with path(); the board object supplies what a path alone cannot (pseudo-terminals, SPI, I2C...).
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zorv::platform {

// Prefix for every absolute path the controller names. "/" on the board.
void set_root(std::string root);
const std::string& root();
// ROOT + absolute path. A relative path is returned unchanged.
std::string path(std::string_view absolute);
// The address every server binds to (INADDR_ANY unless --bind or --sim says otherwise).
void set_bind_address(uint32_t addr_host_order);
uint32_t bind_address();
// Single-quote a text for /bin/sh.
std::string shell_quote(std::string_view text);

// What a board must provide beyond plain files. Every operation returns false / -1 on failure
// and never throws.
class Board {
public:
    virtual ~Board() = default;
    virtual bool simulated() const = 0;

    // Called before "/dev/fram" is opened and mapped: the simulated board makes sure the backing
    // file exists with exactly kFramSize bytes. On failure `error` holds one line for the user.
    virtual bool prepare_fram(std::string& error) = 0;

    // Hardware address of a network interface ("eth0").
    virtual bool hw_addr(const char* ifname, uint8_t mac[6]) = 0;

    // Called before serial port n (1..5) is configured and opened: the simulated board creates
    // ROOT/dev/ttySn (the controller's side) and ROOT/dev/ttySn.ext (the outside side).
    virtual bool prepare_serial(int port) = 0;

    // Pin driver "/dev/dido": one request with an 8-byte pin record, as the ioctl takes it.
    virtual int dido_open() = 0;
    virtual int dido_request(int fd, unsigned long request, std::span<uint8_t, 8> pio) = 0;

    // Full-duplex SPI transfer on a spidev device ("/dev/spidev0.0"); rx may be empty.
    virtual int spi_open(const char* device, uint8_t mode, uint8_t bits, uint32_t max_hz) = 0;
    virtual int spi_transfer(int fd, std::span<const uint8_t> tx, std::span<uint8_t> rx) = 0;
    // The same at a clock of its own for this transfer.
    virtual int spi_transfer_hz(int fd, std::span<const uint8_t> tx, std::span<uint8_t> rx, uint32_t /*speed_hz*/)
    {
        return spi_transfer(fd, tx, rx);
    }
    // i2c-dev set-up of a descriptor: bus retries, time-out (units of 10 ms) and slave address.
    virtual int i2c_setup(int /*fd*/, int /*retries*/, int /*timeout*/, uint8_t /*addr*/) { return 0; }

    // I2C on an i2c-dev device ("/dev/i2c-1"): write tx then read rx from a 7-bit address.
    virtual int i2c_open(const char* device) = 0;
    virtual int i2c_transfer(int fd, uint8_t addr, std::span<const uint8_t> tx, std::span<uint8_t> rx) = 0;

    // Real-time clock "/dev/rtc0" and the system clock. The simulated board keeps its own
    // offset to the host clock and never sets the host's.
    virtual bool rtc_read(struct tm& out) = 0;
    virtual bool rtc_write(const struct tm& in) = 0;
    virtual time_t system_time() = 0;
    virtual bool set_system_time(time_t t) = 0;

    // Raw CAN socket on an interface ("can0").
    virtual int can_open(const char* ifname) = 0;

    virtual void close_fd(int fd) = 0;

    // Wait for a device (conversion time, reset pulse). The simulated board's chip models
    // answer at once, so it does not wait: a scan there costs no converter pauses.
    virtual void device_delay_ms(long ms);

    // Per-IO indicator LEDs (inputs 0-11, outputs 12-21, analogue channels 22-29). The board
    // has none; the simulated board shows them to zorvsim.
    virtual void io_led(int /*io*/, int /*on_off*/) {}

    // Called by the main loop once per IO scan. The board runs flat out; the simulated board
    // yields the processor briefly so that a simulated controller does not hold a whole core.
    virtual void idle() {}
};

Board& board();
void use_board(std::unique_ptr<Board> board);
std::unique_ptr<Board> make_linux_board();

inline constexpr std::size_t kFramSize = 131072;

}  // namespace zorv::platform
