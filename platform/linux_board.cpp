// The real board: Linux device nodes, ioctls and sockets, exactly as the hardware is reached.
#include "platform/platform.hpp"

#include <fcntl.h>
#include <linux/can.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/rtc.h>
#include <linux/spi/spidev.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace zorv::platform {
namespace {

// Each method passes its request straight to the Linux device node, ioctl or socket it names, and
// builds device paths through path() so that a root prefix set with set_root applies here too.
class LinuxBoard final : public Board {
public:
    bool simulated() const override { return false; }

    bool prepare_fram(std::string&) override { return true; }

    bool hw_addr(const char* ifname, uint8_t mac[6]) override
    {
        // The datagram socket serves only as a handle for the interface ioctl and is closed on
        // every path after it.
        int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (s < 0) return false;
        struct ifreq req {};
        // Copying at most IFNAMSIZ - 1 bytes into the zero-initialised request keeps the name
        // terminated; a longer name is cut short.
        std::strncpy(req.ifr_name, ifname, IFNAMSIZ - 1);
        bool ok = ::ioctl(s, SIOCGIFHWADDR, &req) >= 0;
        // mac is written only when the ioctl succeeds, so on false the caller's buffer is
        // untouched.
        if (ok) std::memcpy(mac, req.ifr_hwaddr.sa_data, 6);
        ::close(s);
        return ok;
    }

    // Serial ports are real device nodes here, so there is nothing to create.
    bool prepare_serial(int) override { return true; }

    int dido_open() override { return ::open(path("/dev/dido").c_str(), O_RDWR); }

    int dido_request(int fd, unsigned long request, std::span<uint8_t, 8> pio) override
    {
        // The record is passed by address, so the driver can read it and write an answer back into
        // the same 8 bytes.
        return ::ioctl(fd, request, pio.data());
    }

    int spi_open(const char* device, uint8_t mode, uint8_t bits, uint32_t max_hz) override
    {
        int fd = ::open(path(device).c_str(), O_RDWR);
        if (fd < 0) return -1;
        // The three settings are written in this order; if any one fails the descriptor is closed,
        // so the caller gets -1 and has nothing to release.
        if (::ioctl(fd, SPI_IOC_WR_MODE, &mode) < 0 || ::ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0 ||
            ::ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &max_hz) < 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    int spi_transfer(int fd, std::span<const uint8_t> tx, std::span<uint8_t> rx) override
    {
        // Speed 0 keeps the maximum clock set in spi_open.
        return spi_transfer_hz(fd, tx, rx, 0);
    }

    int spi_transfer_hz(int fd, std::span<const uint8_t> tx, std::span<uint8_t> rx, uint32_t speed_hz) override
    {
        struct spi_ioc_transfer xfer {};
        xfer.speed_hz = speed_hz;  // 0: the descriptor's maximum
        xfer.tx_buf = reinterpret_cast<uintptr_t>(tx.data());
        // A zero receive address makes spidev drop the incoming bytes.
        xfer.rx_buf = rx.empty() ? 0 : reinterpret_cast<uintptr_t>(rx.data());
        xfer.len = static_cast<uint32_t>(tx.size());
        // The transfer length comes from tx, so a non-empty rx must hold at least as many bytes:
        // tx of 4 and rx of 2 return -1 with nothing sent.
        if (!rx.empty() && rx.size() < tx.size()) return -1;
        return ::ioctl(fd, SPI_IOC_MESSAGE(1), &xfer);
    }

    int i2c_open(const char* device) override { return ::open(path(device).c_str(), O_RDWR); }

    int i2c_setup(int fd, int retries, int timeout, uint8_t addr) override
    {
        // Retries and time-out are set before the address; a failure in either returns -1 and
        // leaves the address unset.
        if (::ioctl(fd, I2C_RETRIES, retries) < 0 || ::ioctl(fd, I2C_TIMEOUT, timeout) < 0) return -1;
        return ::ioctl(fd, I2C_SLAVE, static_cast<long>(addr));
    }

    int i2c_transfer(int fd, uint8_t addr, std::span<const uint8_t> tx, std::span<uint8_t> rx) override
    {
        struct i2c_msg msgs[2] {};
        // n counts the messages filled: a write, a read, or both issued in one I2C_RDWR call,
        // write first.
        int n = 0;
        if (!tx.empty()) {
            msgs[n].addr = addr;
            msgs[n].flags = 0;
            // The length is narrowed to 16 bits, so a span of 65536 bytes or more is sent short.
            msgs[n].len = static_cast<uint16_t>(tx.size());
            msgs[n].buf = const_cast<uint8_t*>(tx.data());
            ++n;
        }
        if (!rx.empty()) {
            msgs[n].addr = addr;
            msgs[n].flags = I2C_M_RD;
            msgs[n].len = static_cast<uint16_t>(rx.size());
            msgs[n].buf = rx.data();
            ++n;
        }
        struct i2c_rdwr_ioctl_data data {};
        data.msgs = msgs;
        data.nmsgs = static_cast<uint32_t>(n);
        return ::ioctl(fd, I2C_RDWR, &data);
    }

    bool rtc_read(struct tm& out) override
    {
        // The clock device is opened and closed on each call; no descriptor is kept between reads.
        int fd = ::open(path("/dev/rtc0").c_str(), O_RDONLY);
        if (fd < 0) return false;
        struct rtc_time t {};
        bool ok = ::ioctl(fd, RTC_RD_TIME, &t) >= 0;
        ::close(fd);
        if (!ok) return false;
        // Zeroing first leaves tm_isdst and the other fields the clock does not supply at 0; the
        // rest are copied field by field with the same meanings (years since 1900, months 0-11).
        out = {};
        out.tm_sec = t.tm_sec;
        out.tm_min = t.tm_min;
        out.tm_hour = t.tm_hour;
        out.tm_mday = t.tm_mday;
        out.tm_mon = t.tm_mon;
        out.tm_year = t.tm_year;
        out.tm_wday = t.tm_wday;
        out.tm_yday = t.tm_yday;
        return true;
    }

    bool rtc_write(const struct tm& in) override
    {
        // Setting the clock needs write access, hence O_RDWR where rtc_read opens read-only.
        int fd = ::open(path("/dev/rtc0").c_str(), O_RDWR);
        if (fd < 0) return false;
        struct rtc_time t {};
        t.tm_sec = in.tm_sec;
        t.tm_min = in.tm_min;
        t.tm_hour = in.tm_hour;
        t.tm_mday = in.tm_mday;
        t.tm_mon = in.tm_mon;
        t.tm_year = in.tm_year;
        t.tm_wday = in.tm_wday;
        t.tm_yday = in.tm_yday;
        bool ok = ::ioctl(fd, RTC_SET_TIME, &t) >= 0;
        ::close(fd);
        return ok;
    }

    time_t system_time() override { return ::time(nullptr); }

    bool set_system_time(time_t t) override
    {
        struct timeval tv {};
        // Microseconds stay 0, so the system clock is set to the whole second.
        tv.tv_sec = t;
        return ::settimeofday(&tv, nullptr) == 0;
    }

    int can_open(const char* ifname) override
    {
        int s = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
        if (s < 0) return -1;
        struct ifreq req {};
        std::strncpy(req.ifr_name, ifname, IFNAMSIZ - 1);
        // The interface name is resolved to its index, and binding to that index limits the raw
        // socket to that interface; every failing step closes the socket and returns -1.
        if (::ioctl(s, SIOCGIFINDEX, &req) < 0) {
            ::close(s);
            return -1;
        }
        struct sockaddr_can addr {};
        addr.can_family = AF_CAN;
        addr.can_ifindex = req.ifr_ifindex;
        if (::bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) < 0) {
            ::close(s);
            return -1;
        }
        return s;
    }

    void close_fd(int fd) override
    {
        // Negative descriptors are skipped, so the result of a failed open can be passed here
        // unchecked.
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// The class sits in an anonymous namespace, so this factory is the only way to obtain one.
std::unique_ptr<Board> make_linux_board() { return std::make_unique<LinuxBoard>(); }

}  // namespace zorv::platform
