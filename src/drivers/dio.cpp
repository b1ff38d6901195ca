// Digital and pulse IO: every pin operation is one request on the shared pin-driver descriptor.
#include "drivers/dio.h"

#include "common/le.h"
#include "common/modbus_data.h"
#include "drivers/led.h"
#include "platform/platform.hpp"

#include <array>
#include <cstdio>
#include <mutex>

// Maps each digital input, output and control line to a group and pin pair. Every pin operation is
// sent as an 8-byte request on the one pin-driver descriptor, which is opened on first use and
// shared by counting users under io_mutex. di_input samples each input, writes it to register
// 10001 + i and switches LED i when it changes. do_output copies the low byte of register 1 + i to
// output i and LED DI_NUM + i. The pulse channels reuse the first PI_NUM input pins.
const pio_t di_cfg[DI_NUM] = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0},  {0, 5, 0},
                              {0, 6, 0}, {0, 7, 0}, {0, 8, 0}, {0, 9, 0}, {0, 10, 0}, {0, 11, 0}};
const pio_t do_cfg[DO_NUM] = {{1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {1, 4, 0},
                              {1, 5, 0}, {1, 6, 0}, {1, 7, 0}, {1, 8, 0}, {1, 9, 0}};
const pio_t do_en_cfg = {1, 10, 0};
const pio_t tts_en_cfg = {2, 0, 0};
const pio_t ele_reset_cfg = {2, 2, 0};
const pio_t oled_reset_cfg = {2, 3, 0};
const pio_t oled_cmd_cfg = {2, 5, 0};

std::atomic<int> io_fd{-1};
int io_cnt = 0;
uint8_t old_di_value[DI_NUM] = {};
uint8_t old_do_value[DO_NUM] = {};

namespace {

std::mutex io_mutex;

// One request with the record laid out as the driver reads it; the value comes back in
// `value` for the requests that fill it. -1 when the device is not open.
int request(unsigned long req, const pio_t* pin, uint32_t value, uint32_t* out = nullptr)
{
    const int fd = io_fd.load();
    if (fd < 0) return -1;
    std::array<uint8_t, 8> rec{};
    le_put16(rec.data(), pin->group);
    le_put16(rec.data() + 2, pin->pin);
    le_put32(rec.data() + 4, value);
    const int r = zorv::platform::board().dido_request(fd, req, rec);
    if (out) *out = r < 0 ? 0 : le_get32(rec.data() + 4);
    return r;
}

}  // namespace

int io_open()
{
    // The mutex covers only the open and close bookkeeping; requests themselves take no lock.
    std::lock_guard lock(io_mutex);
    if (io_fd.load() >= 0) {
        ++io_cnt;
        return 1;
    }
    const int fd = zorv::platform::board().dido_open();
    if (fd < 0) {
        std::printf("open device failed.\n");
        io_cnt = 0;
        return 0;
    }
    io_fd = fd;
    io_cnt = 1;
    return 1;
}

void io_close()
{
    std::lock_guard lock(io_mutex);
    if (io_fd.load() < 0) return;
    // Earlier users keep the descriptor, and only the last close releases it.
    if (--io_cnt > 0) return;
    io_cnt = 0;
    zorv::platform::board().close_fd(io_fd.exchange(-1));
}

int io_config(const pio_t* pin)
{
    // A result of 1 means only that the device was open; the request's own result is dropped.
    if (!pin || io_fd.load() < 0) return 0;
    request(DIDO_CONFIG, pin, pin->value);
    return 1;
}

int io_read(const pio_t* pin)
{
    if (!pin) return 0;
    uint32_t v = 0;
    request(DIDO_READ, pin, 0, &v);
    // Any non-zero pin value reads as 1; a closed device or a failed request reads as 0.
    return v != 0 ? 1 : 0;
}

int io_write(const pio_t* pin, uint32_t value)
{
    if (!pin || io_fd.load() < 0) return 0;
    // Only the low 8 bits of value are sent.
    request(DIDO_WRITE, pin, value & 0xFF);
    return 1;
}

uint32_t pio_read(const pio_t* pin)
{
    if (!pin) return 0;
    uint32_t v = 0;
    request(DIDO_PULSE_READ, pin, 0, &v);
    return v;
}

int pio_reset(const pio_t* pin)
{
    if (!pin) return 0;
    return request(DIDO_PULSE_RESET, pin, 0);
}

int di_init() { return io_open(); }
int do_init() { return io_open(); }

int di_input()
{
    for (int i = 0; i < DI_NUM; ++i) {
        const auto level = static_cast<uint8_t>(io_read(&di_cfg[i]));
        // The LED changes only when the level changes, while the register is written on every
        // scan.
        if (level != old_di_value[i]) {
            old_di_value[i] = level;
            io_led_onoff(i, level);
        }
        write_reg_n(static_cast<uint16_t>(10001 + i), level);
    }
    return DI_NUM;
}

int do_output()
{
    io_write(&do_en_cfg, 0);
    for (int i = 0; i < DO_NUM; ++i) {
        // The comparison with the last value drives only the LED; the pin itself is written on
        // every scan.
        const auto v = static_cast<uint8_t>(read_reg_n(static_cast<uint16_t>(1 + i)) & 0xFF);
        if (v != old_do_value[i]) {
            old_do_value[i] = v;
            io_led_onoff(i + DI_NUM, v);
        }
        io_write(&do_cfg[i], v);
    }
    io_write(&do_en_cfg, 0);
    return DO_NUM;
}

uint32_t pi_input(int channel)
{
    // Channels outside 0 to PI_NUM - 1 give 0 without any request.
    if (channel < 0 || channel >= PI_NUM) return 0;
    return pio_read(&di_cfg[channel]);
}

int pi_reset(int channel)
{
    if (channel < 0 || channel >= PI_NUM) return 0;
    return pio_reset(&di_cfg[channel]);
}
