// Board temperature through the sensor's temperature and configuration registers.
#include "drivers/tmp100.h"

#include "common/le.h"
#include "common/modbus_data.h"
#include "platform/platform.hpp"

#include <cstdio>

// Descriptor of the open I2C device, or -1 until tmp100_init succeeds; tmp100_count counts the
// users that called tmp100_init.
int tmp100_fd = -1;
int tmp100_count = 0;
// Scan counter of tmp100_input, reset to 0 each time a reading is taken.
int tmp100_i_count = 0;

namespace {
constexpr const char* TMP100_DEVICE = "/dev/i2c-1";
constexpr int TMP100_RETRIES = 1;
constexpr int TMP100_TIMEOUT = 100;  // units of 10 ms
}  // namespace

int i2c_write_reg(int fd, uint8_t addr, uint8_t val)
{
    const uint8_t buf[3] = {addr, val, 0};
    // All three bytes of buf go out in one write with nothing read back; any non-negative result
    // is reported as 3 bytes written.
    const int r = zorv::platform::board().i2c_transfer(fd, TMP100_ADDR, buf, {});
    return r < 0 ? r : 3;
}

int i2c_read_reg(int fd, uint8_t addr, uint16_t* val)
{
    auto& board = zorv::platform::board();
    const uint8_t ptr[1] = {addr};
    // A read takes two transfers: first the register address alone, then a separate two-byte read,
    // decoded big-endian.
    const int w = board.i2c_transfer(fd, TMP100_ADDR, ptr, {});
    if (w < 0) return w;
    uint8_t rx[2] = {};
    const int r = board.i2c_transfer(fd, TMP100_ADDR, {}, rx);
    if (r < 0) return r;
    *val = be_get16(rx);
    return 2;
}

int tmp100_init()
{
    // A second init only counts one more user. A descriptor of 0 is never reused and leads to a
    // fresh open.
    if (tmp100_fd > 0 && tmp100_count > 0) {
        ++tmp100_count;
        return tmp100_fd;
    }
    auto& board = zorv::platform::board();
    const int fd = board.i2c_open(TMP100_DEVICE);
    if (fd < 0) {
        std::printf("open/dev/i2c-1failed/n");
        return -1;
    }
    // One retry and a 1 s timeout (100 × 10 ms). The result of the configuration write is not
    // checked.
    board.i2c_setup(fd, TMP100_RETRIES, TMP100_TIMEOUT, TMP100_ADDR);
    i2c_write_reg(fd, TMP100_REG_CONFIG, TMP100_CONFIG);
    tmp100_fd = fd;
    ++tmp100_count;
    return fd;
}

float tmp100_read()
{
    // A port that was never opened and a failed read both give 0.0, the same as a true 0 °C.
    if (tmp100_fd < 0 || tmp100_count <= 0) return 0.0f;
    uint16_t v = 0;
    if (i2c_read_reg(tmp100_fd, TMP100_REG_TEMP, &v) <= 0) return 0.0f;
    // The register is a signed 16-bit value in 1/256 °C. For example 0x1900 is 6400, giving 25.0,
    // and 0xFFF0 is -16, giving -0.0625.
    return static_cast<float>(static_cast<int16_t>(v) / 256.0);
}

void tmp100_input()
{
    // The pre-increment takes a reading when the counter reaches 101, that is on every 101st call.
    if (++tmp100_i_count > TMP100_SCANS) {
        tmp100_i_count = 0;
        write_reg_f(TMP100_REG, tmp100_read(), 0);
    }
}
