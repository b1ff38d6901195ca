// Analogue inputs: one sample of every channel per local IO scan, averaged over a sliding window
// and scaled with the calibration table kept in FRAM under its CRC.
#include "drivers/ai.h"

#include "common/le.h"
#include "common/modbus.h"
#include "common/modbus_data.h"
#include "drivers/led.h"
#include "init/fram.h"
#include "platform/platform.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

// Each ai_input call clocks one sample of all eight channels out of the SPI converter. The raw
// value goes to its input register and to the channel's 128-slot ring. Once the ring holds a full
// window, the mean, scaled by the channel's two-point calibration, goes to the engineering
// register and switches the channel LED. ai_param_load copies the calibration table from
// AI_CALIB_ADDR and falls back to defaults when the CRC in its first two bytes does not match;
// ai_param_save stamps that CRC before copying back. Other threads ask for a reload through an
// atomic flag that the scan consumes.
const ai_config ai_cfg[AI_NUM] = {{30001, 30011}, {30002, 30012}, {30003, 30013}, {30004, 30014},
                                  {30005, 30015}, {30006, 30016}, {30007, 30017}, {30008, 30018}};
ai_data_t ai_buf[AI_NUM] = {};
int32_t ai_idata[AI_NUM] = {};
uint8_t led_ai_flag[AI_NUM] = {};
uint8_t ai_param[AI_PARA_SIZE] = {};
int ai_fd = -1;
int ai_count = 0;

namespace {

constexpr const char* AI_DEVICE = "/dev/spidev1.0";
constexpr uint8_t AI_SPI_MODE = 0;
constexpr uint8_t AI_SPI_BITS = 16;
constexpr uint32_t AI_SPI_HZ = 600000;

// Reads a little-endian field of the channel's 32-byte record; for example, channel 2's n0 is at
// 64 + 8 = 72.
uint16_t field(int channel, std::size_t off) { return le_get16(ai_param + AI_PARA_REC * static_cast<std::size_t>(channel) + off); }

// The CRC covers bytes 2 to 255, which keeps the stored CRC out of its own sum.
uint16_t table_crc() { return CRC16(ai_param + 2, static_cast<uint16_t>(AI_PARA_SIZE - 2)); }

void pause_ms(long ms) { zorv::platform::board().device_delay_ms(ms); }

}  // namespace

// The default rt of 20 lies outside 1 to 9, so the window is 10 samples; raw 10800 maps to 10000
// and raw 54048 maps to 50000.
void ai_param_dft()
{
    std::memset(ai_param, 0, sizeof ai_param);
    for (int n = 0; n < AI_NUM; ++n) {
        uint8_t* r = ai_param + AI_PARA_REC * static_cast<std::size_t>(n);
        le_put16(r + AI_RT, 20);
        le_put16(r + AI_STD_N0, 10000);
        le_put16(r + AI_STD_N1, 50000);
        le_put16(r + AI_N0, 10800);
        le_put16(r + AI_N1, 54048);
    }
}

int ai_param_save()
{
    const uint16_t crc = table_crc();
    le_put16(ai_param, crc);
    std::printf("crc:(%x %x)\r\n", crc, le_get16(ai_param));
    // With a null AI_CALIB_ADDR the CRC is still stamped in RAM but nothing is stored; the result
    // is 1 either way.
    if (AI_CALIB_ADDR) std::memcpy(AI_CALIB_ADDR, ai_param, AI_PARA_SIZE);
    return 1;
}

int ai_param_load()
{
    if (AI_CALIB_ADDR) std::memcpy(ai_param, AI_CALIB_ADDR, AI_PARA_SIZE);
    const uint16_t crc = table_crc();
    std::printf("crc:(%x %x)\r\n", crc, le_get16(ai_param));
    // A null address and a CRC mismatch both replace the table with defaults and return 0.
    if (AI_CALIB_ADDR && crc == le_get16(ai_param)) return 1;
    ai_param_dft();
    return 0;
}

int ai_init()
{
    // When the device is already open, this counts one more user and returns the same descriptor;
    // the table is loaded only on the first open.
    if (ai_fd > 0 && ai_count > 0) {
        ++ai_count;
        return ai_fd;
    }
    ai_param_load();
    const int fd = zorv::platform::board().spi_open(AI_DEVICE, AI_SPI_MODE, AI_SPI_BITS, AI_SPI_HZ);
    if (fd < 0) {
        std::printf("can't open device");
        return -1;
    }
    ai_fd = fd;
    ++ai_count;
    return fd;
}

int ai_data(int fd, uint16_t* data)
{
    uint16_t rx[AI_NUM + 1] = {};
    auto& board = zorv::platform::board();
    // Nine transfers serve eight channels, because each result arrives one transfer late; a failed
    // transfer leaves its word at 0.
    for (int i = 0; i <= AI_NUM; ++i) {
        // One 16-bit word per transfer, in the host's byte order as spidev takes words.
        uint8_t out[2], in[2] = {};
        std::memcpy(out, &AI_CMD[i], 2);
        if (board.spi_transfer(fd, out, in) >= 0) std::memcpy(&rx[i], in, 2);
        pause_ms(1);
    }
    // The converter answers each command during the next transfer.
    for (int i = 0; i < AI_NUM; ++i) data[i] = rx[i + 1];
    return AI_NUM;
}

namespace {
std::atomic<bool> ai_reload{false};
}  // namespace

void ai_param_reload_request() { ai_reload.store(true); }

void ai_input()
{
    // The exchange clears the flag, so each request loads the table at most once, and it does so
    // in the scan's own thread.
    if (ai_reload.exchange(false)) ai_param_load();
    if (ai_fd < 0 || ai_count <= 0) return;
    uint16_t sample[AI_NUM];
    ai_data(ai_fd, sample);
    for (int i = 0; i < AI_NUM; ++i) {
        ai_data_t& b = ai_buf[i];
        b.buf[b.wrp] = sample[i];
        b.wrp = static_cast<uint16_t>((b.wrp + 1) % AI_BUF_LEN);
        write_reg_n(ai_cfg[i].n_adr, sample[i]);

        const int rt = field(i, AI_RT);
        // An rt of 1 to 9 sets the window length; any other value sets 10.
        const int len = rt >= 1 && rt <= 9 ? rt : 10;
        // Once count reaches len, each scan adds one sample and advances rdp by one, so the mean
        // covers the last len samples; with len 10, the tenth scan gives the first value.
        const int count = b.rdp < b.wrp ? b.wrp - b.rdp : b.wrp - b.rdp + AI_BUF_LEN;
        if (count < len) continue;

        int64_t sum = 0;
        for (int k = 0; k < count; ++k) sum += b.buf[(b.rdp + k) % AI_BUF_LEN];
        const auto avg = static_cast<int32_t>(sum / count);
        ai_idata[i] = avg;
        b.rdp = static_cast<uint16_t>((b.rdp + 1) % AI_BUF_LEN);

        const int n0 = field(i, AI_N0), n1 = field(i, AI_N1);
        // Equal calibration points would make the slope divide by zero, so this channel's
        // engineering value and LED are skipped.
        if (n1 == n0) continue;
        const int std_n0 = field(i, AI_STD_N0), std_n1 = field(i, AI_STD_N1);
        // With the defaults, raw 32424 gives (32424 - 10800) * 40000 / 43248 + 10000 = 30000.
        const auto k = static_cast<float>(static_cast<double>(std_n1 - std_n0) / static_cast<double>(n1 - n0));
        const float e = static_cast<float>(avg - n0) * k + static_cast<float>(std_n0);
        // Far outside the calibration the value no longer fits an integer: clamp, then keep
        // the low 16 bits as the register does.
        const float clamped = std::clamp(e, -2147483648.0f, 2147483520.0f);
        int32_t value = static_cast<int32_t>(clamped);
        // Values under 100, negatives included, read as 0.
        if (value < 100) value = 0;
        write_reg_n(ai_cfg[i].std_adr, static_cast<uint16_t>(value));

        // The LED is switched only when the state changes, with led_ai_flag holding the last
        // state.
        if (value >= AI_LED_ON) {
            if (!led_ai_flag[i]) io_led_onoff(AI_LED_BASE + i, 1);
            led_ai_flag[i] = 1;
        } else {
            if (led_ai_flag[i]) io_led_onoff(AI_LED_BASE + i, 0);
            led_ai_flag[i] = 0;
        }
    }
}

int calib_read_sdata(uint16_t* data)
{
    std::printf("sdata:");
    for (int i = 0; i < AI_NUM; ++i) {
        data[i] = read_reg_n(ai_cfg[i].n_adr);
        std::printf("%x ", data[i]);
    }
    std::printf("\n");
    return 16;
}

int calib_read_param(uint8_t* data)
{
    std::memcpy(data, ai_param, AI_PARA_SIZE);
    return static_cast<int>(AI_PARA_SIZE);
}

void calib_write_param(const uint8_t* data, std::size_t len)
{
    std::memcpy(ai_param, data, std::min(len, AI_PARA_SIZE));
}
