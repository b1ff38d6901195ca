// The local IO drivers against the simulated board's pin driver and chip models: digital and
// pulse IO, analogue inputs, the temperature sensor, the energy meter and the display.
#include "common/le.h"
#include "common/modbus.h"
#include "common/modbus_data.h"
#include "drivers/ai.h"
#include "drivers/dio.h"
#include "drivers/ele.h"
#include "drivers/oled.h"
#include "drivers/tmp100.h"
#include "init/fram.h"
#include "sim/sim_board.hpp"
#include "support/sim_fixture.hpp"
#include "task/timer_task.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace zorv::test {
namespace {

// Each test starts with FRAM mapped and the driver globals cleared by reset, which TearDown runs
// again so that no test inherits another's descriptors or counters.
class LocalIoDrivers : public SimBoardTest {
protected:
    void SetUp() override
    {
        SimBoardTest::SetUp();
        map_fram();
        reset();
        board = sim::active();
        io = board->local_io();
    }
    void TearDown() override
    {
        reset();
        SimBoardTest::TearDown();
    }
    // Closes each driver descriptor and sets it to -1, taking io_fd out through an atomic
    // exchange. It then zeroes the counters, the last-seen levels and the analogue buffers, and
    // restores the meter defaults.
    static void reset()
    {
        auto& b = platform::board();
        for (int* fd : {&ai_fd, &ele_fd, &tmp100_fd}) {
            b.close_fd(*fd);
            *fd = -1;
        }
        ai_count = ele_count = tmp100_count = tmp100_i_count = 0;
        b.close_fd(io_fd.exchange(-1));
        io_cnt = 0;
        std::memset(old_di_value, 0, sizeof old_di_value);
        std::memset(old_do_value, 0, sizeof old_do_value);
        std::memset(ai_buf, 0, sizeof ai_buf);
        std::memset(ai_idata, 0, sizeof ai_idata);
        std::memset(led_ai_flag, 0, sizeof led_ai_flag);
        Ele_data = {};
        stElePara = ele_param_default();
    }
    sim::SimBoard* board = nullptr;
    sim::LocalIo* io = nullptr;
};

// ---- digital and pulse IO ----

TEST_F(LocalIoDrivers, InputLevelReachesItsDiscreteInputAndTheLedHookOnlyOnChanges)
{
    ASSERT_EQ(di_init(), 1);
    board->set_level(0, 2, 1);
    // Bank 0 pin 2 lands in discrete input 10003, one above the pin index, while 10002 stays 0.
    EXPECT_EQ(di_input(), 12);
    EXPECT_EQ(read_reg_n(10003), 1);
    EXPECT_EQ(read_reg_n(10002), 0);
    // A second scan at the same level leaves the switch count at 1.
    di_input();
    EXPECT_EQ(io->io_led(2), 1);
    EXPECT_EQ(io->io_led_switches(2), 1);
    board->set_level(0, 2, 0);
    di_input();
    EXPECT_EQ(read_reg_n(10003), 0);
    EXPECT_EQ(io->io_led_switches(2), 2);
}

TEST_F(LocalIoDrivers, CoilsDriveTheOutputsEveryScan)
{
    ASSERT_EQ(do_init(), 1);
    // Coil 10 drives bank 1 pin 9, one below the coil number.
    write_reg_n(10, 1);
    EXPECT_EQ(do_output(), 10);
    EXPECT_EQ(board->level(1, 9), 1u);
    board->set_level(1, 9, 0);  // every output is written again on the next scan
    do_output();
    EXPECT_EQ(board->level(1, 9), 1u);
    // Its LED, index 21, has switched once although the output was written on two scans.
    EXPECT_EQ(io->io_led_switches(21), 1);
    EXPECT_EQ(board->level(1, 10), 0u);  // output enable driven 0
    // A coil write of 2 is no set or clear: DO1 keeps its level.
    write_reg_n(1, 1);
    write_reg_n(1, 2);
    do_output();
    EXPECT_EQ(board->level(1, 0), 1u);
}

TEST_F(LocalIoDrivers, WithoutThePinDriverInputsReadInactiveAndPulsesZero)
{
    board->set_level(0, 0, 1);
    board->add_pulses(0, 0, 9);
    // The register is preset to 1 so the check shows di_input actively writing 0.
    write_reg_n(10001, 1);
    di_input();
    EXPECT_EQ(read_reg_n(10001), 0);
    EXPECT_EQ(pi_input(0), 0u);
    EXPECT_EQ(io_write(&do_cfg[0], 1), 0);
}

TEST_F(LocalIoDrivers, PulseCountsAndTheTickRegisters)
{
    ASSERT_EQ(di_init(), 1);
    board->add_pulses(0, 1, 7);
    EXPECT_EQ(pi_input(1), 7u);
    EXPECT_EQ(pi_input(4), 0u);  // no such channel
    pi_reset(1);
    EXPECT_EQ(pi_input(1), 0u);
    // A counter that wraps between two reports still gives the true difference.
    last_time_cnt[0] = 0xFFFFFFF0u;
    board->add_pulses(0, 0, 0x10);
    pi_time_cnt = 1;
    led_time_cnt = 0;
    err_led_task();
    // In unsigned 32-bit arithmetic 0x10 - 0xFFFFFFF0 = 0x20, which is reported in 30051, while
    // 30061 holds the raw count 0x10.
    EXPECT_EQ(read_reg_n(30051), 0x20);
    EXPECT_EQ(read_reg_ln(30061, 0), 0x10u);
}

// ---- analogue inputs ----

void set_table(int rt, int std_n0, int std_n1, int n0, int n1)
{
    // Writes one AI_RT value and one two-point calibration into all eight 32-byte channel records,
    // little-endian.
    for (std::size_t n = 0; n < 8; ++n) {
        uint8_t* r = ai_param + 32 * n;
        le_put16(r + AI_RT, static_cast<uint16_t>(rt));
        le_put16(r + AI_STD_N0, static_cast<uint16_t>(std_n0));
        le_put16(r + AI_STD_N1, static_cast<uint16_t>(std_n1));
        le_put16(r + AI_N0, static_cast<uint16_t>(n0));
        le_put16(r + AI_N1, static_cast<uint16_t>(n1));
    }
}

TEST_F(LocalIoDrivers, FirstEngineeringValueOnTheWindowsScan)
{
    struct Case {
        int rt, window;
    };
    // Each case pairs AI_RT with the scan that first publishes: rt 3 and rt 9 take that many
    // scans, while rt 20 and rt 0 both take 10.
    for (const Case c : {Case{20, 10}, Case{3, 3}, Case{0, 10}, Case{9, 9}}) {
        SCOPED_TRACE(c.rt);
        reset();
        ASSERT_GE(ai_init(), 0);  // zeroed FRAM: the defaults
        set_table(c.rt, 10000, 50000, 10800, 54048);
        io->adc().set_raw(0, 10800);
        write_reg_n(30001, 7);
        // The converter answers one transfer late, so even the first scan sees the sample.
        for (int scan = 1; scan < c.window; ++scan) ai_input();
        // Until then only the raw register 30011 is written.
        EXPECT_EQ(read_reg_n(30011), 10800);
        EXPECT_EQ(read_reg_n(30001), 7);
        ai_input();
        // Raw 10800 equals N0, so the two-point line gives exactly STD_N0, 10000.
        EXPECT_EQ(read_reg_n(30001), 10000);
    }
}

TEST_F(LocalIoDrivers, AverageSlidesOverTheWindow)
{
    ASSERT_GE(ai_init(), 0);
    set_table(3, 0, 1000, 0, 1000);
    for (uint16_t raw : {300, 600, 900}) {
        io->adc().set_raw(0, raw);
        ai_input();
    }
    EXPECT_EQ(ai_idata[0], 600);
    io->adc().set_raw(0, 1200);
    ai_input();  // window 600, 900, 1200
    // The oldest sample has dropped out: (600 + 900 + 1200) / 3 = 900.
    EXPECT_EQ(ai_idata[0], 900);
    EXPECT_EQ(read_reg_n(30001), 900);
}

TEST_F(LocalIoDrivers, ScalingClampAndChannelLed)
{
    ASSERT_GE(ai_init(), 0);
    set_table(1, 0, 1000, 0, 1000);  // one sample, engineering value = raw
    struct Step {
        uint16_t raw;
        int value, led, switches;
    };
    // Values under 100 publish as 0, and LED 27 lights above 9000 and goes out at 9000 or below,
    // switching only when that state changes.
    for (const Step s : {Step{99, 0, 0, 0}, Step{100, 100, 0, 0}, Step{9001, 9001, 1, 1}, Step{9500, 9500, 1, 1},
                         Step{9000, 9000, 0, 2}, Step{8000, 8000, 0, 2}}) {
        io->adc().set_raw(5, s.raw);
        ai_input();
        EXPECT_EQ(read_reg_n(30006), s.value) << s.raw;
        EXPECT_EQ(io->io_led(27), s.led) << s.raw;
        EXPECT_EQ(io->io_led_switches(27), s.switches) << s.raw;
    }
    // Equal calibration points leave the engineering value alone.
    set_table(1, 0, 1000, 500, 500);
    io->adc().set_raw(5, 1234);
    ai_input();
    // 30006 keeps 8000 from the last step while the raw register 30016 takes the new 1234.
    EXPECT_EQ(read_reg_n(30006), 8000);
    EXPECT_EQ(read_reg_n(30016), 1234);
}

TEST_F(LocalIoDrivers, CalibrationTableCrcInFram)
{
    set_table(3, 1, 2, 3, 4);
    EXPECT_EQ(ai_param_save(), 1);
    // The record's first two bytes are CRC16 over the 254 bytes after them.
    EXPECT_EQ(le_get16(AI_CALIB_ADDR), CRC16(AI_CALIB_ADDR + 2, 254));
    ai_param_dft();
    // ai_param_dft had replaced the table, so reading back N1 = 4 shows the load came from FRAM.
    EXPECT_EQ(ai_param_load(), 1);
    EXPECT_EQ(le_get16(ai_param + AI_N1), 4);
    AI_CALIB_ADDR[100] ^= 0x40;  // damaged: the defaults, FRAM left as it is
    EXPECT_EQ(ai_param_load(), 0);
    // Channel 3's N1 and channel 0's RT show the default values, 54048 and 20.
    EXPECT_EQ(le_get16(ai_param + 32 * 3 + AI_N1), 54048);
    EXPECT_EQ(le_get16(ai_param + AI_RT), 20);
    EXPECT_NE(std::memcmp(ai_param, AI_CALIB_ADDR, AI_PARA_SIZE), 0);
}

// ---- temperature ----

TEST_F(LocalIoDrivers, TemperatureRegisterToDegrees)
{
    ASSERT_GE(tmp100_init(), 0);
    EXPECT_EQ(io->sensor().configuration(), TMP100_CONFIG);
    // The top 12 bits are signed sixteenths of a degree: 0x1900 >> 4 = 400 and 400 / 16 = 25.0,
    // while 0xE700 gives -400 and so -25.0.
    for (const auto& [reg, want] : {std::pair{0x1900, 25.0f}, {0xE700, -25.0f}, {0x0010, 0.0625f}, {0x7FF0, 127.9375f}}) {
        io->sensor().set_temperature_register(static_cast<uint16_t>(reg));
        EXPECT_EQ(tmp100_read(), want) << std::hex << reg;
    }
}

TEST_F(LocalIoDrivers, TemperaturePublishedOnEvery101stScan)
{
    ASSERT_GE(tmp100_init(), 0);
    io->sensor().set_temperature_register(0x1900);
    write_reg_f(30009, 99.0f, 0);
    // Scans 1 to 100 keep 99.0, scan 101 writes 25.0, and the next write falls on scan 202.
    for (int scan = 1; scan <= 100; ++scan) tmp100_input();
    EXPECT_EQ(read_reg_f(30009, 0), 99.0f);
    tmp100_input();
    EXPECT_EQ(read_reg_f(30009, 0), 25.0f);
    io->sensor().set_temperature_register(0xE700);
    for (int scan = 102; scan <= 201; ++scan) tmp100_input();
    EXPECT_EQ(read_reg_f(30009, 0), 25.0f);
    tmp100_input();
    EXPECT_EQ(read_reg_f(30009, 0), -25.0f);
}

TEST_F(LocalIoDrivers, TemperatureWithoutSensorPublishesZero)
{
    // A count of 100 makes this the publishing scan with no sensor opened, so 0.0 is written.
    tmp100_i_count = 100;
    write_reg_f(30009, 99.0f, 0);
    tmp100_input();
    EXPECT_EQ(read_reg_f(30009, 0), 0.0f);
}

// ---- energy meter ----

TEST_F(LocalIoDrivers, MeterConfigurationSequence)
{
    ASSERT_GE(ele_init(), 0);
    const auto w = io->meter().writes();
    using W = sim::MeterModel::Write;
    // 0x4380 gets -4070686, the gain that stays in place when no valid FRAM record loads.
    const std::vector<W> head = {{0xEC01, 1, 2}, {0xE618, 2, 128}, {0xE503, 4, 32768}, {0xE60F, 2, 0}, {0xE700, 2, 0},
                                 {0xE701, 1, 128}, {0x43B6, 4, 0}, {0xE611, 2, 0}, {0xE612, 2, 0}, {0xE613, 2, 0},
                                 {0xE610, 2, 0}, {0xE614, 2, 533}, {0xE615, 2, 533}, {0xE616, 2, 533},
                                 {0x4380, 4, static_cast<uint32_t>(-4070686)}};
    const std::vector<W> tail = {{0x43B1, 4, 15578}, {0x43B0, 4, 15578}, {0x43B2, 4, 15578}, {0xE60D, 2, 640},
                                 {0xE702, 1, 0}, {0xE503, 4, 0xFFFFFF}, {0xE228, 2, 1}};
    // Only the first 15 and the last 7 of the 56 writes are pinned here.
    ASSERT_EQ(w.size(), 11u + 41u + 4u);
    EXPECT_EQ(std::vector<W>(w.begin(), w.begin() + static_cast<long>(head.size())), head);
    EXPECT_EQ(std::vector<W>(w.end() - static_cast<long>(tail.size()), w.end()), tail);
}

TEST_F(LocalIoDrivers, MeterCalibrationLoadedButThresholdsForced)
{
    Engy_Param p = ele_param_default();
    p.ia_gain = 12345;
    p.wthr0 = 777;
    ele_param_to_bytes(p, ELE_CALIB_ADDR);
    le_put16(ELE_CALIB_ADDR, CRC16(ELE_CALIB_ADDR + 2, ELE_PARA_SIZE - 2));
    ASSERT_GE(ele_init(), 0);
    EXPECT_EQ(io->meter().get_register(0x4380), 12345u);
    // wthr0 was 777 in the record, yet 0x43AC holds 1626123: the gain came from FRAM but this
    // value did not.
    EXPECT_EQ(io->meter().get_register(0x43AC), 1626123u);
    // A damaged record is ignored.
    reset();
    // The meter model is cleared too, so the register read below comes only from the second
    // ele_init.
    io->meter().reset();
    ELE_CALIB_ADDR[20] ^= 1;
    ASSERT_GE(ele_init(), 0);
    EXPECT_EQ(io->meter().get_register(0x4380), static_cast<uint32_t>(-4070686));
}

TEST_F(LocalIoDrivers, MeterScalingAndGuards)
{
    ASSERT_GE(ele_init(), 0);
    auto& m = io->meter();
    write_reg_n(30051, 0x1234);  // a pulse rate register
    ele_input();
    EXPECT_EQ(Ele_data.Freq, 0.0f);  // a fresh board sees no line
    m.set_register(0xE607, 0);
    ele_input();
    EXPECT_EQ(Ele_data.Freq, 256000.0f);  // period 0: p = 1
    EXPECT_EQ(read_reg_f(30021, 0), 0.0f);
    EXPECT_EQ(read_reg_n(30051), 0x1234);
    m.set_register(0xE607, 5119);
    m.set_register(0x43C0, 4191910);
    const double per_code = ele_power_factor(20.0, 1.0) / 1000.0;
    m.set_register(0xE519, static_cast<uint32_t>(0.005 / per_code));  // StA just below 0.01
    m.set_register(0xE513, 1000);
    m.set_register(0xE51A, 1000000);  // StB
    m.set_register(0xE514, static_cast<uint32_t>(-500000));
    ele_input();
    // The frequency is 256000 / (period + 1), so a period of 5119 gives 256000 / 5120 = 50.
    EXPECT_EQ(read_reg_f(30077, 0), 50.0f);
    EXPECT_NEAR(read_reg_f(30027, 0), 282.82f, 0.001f);
    EXPECT_EQ(read_reg_n(30051), 0x1234);  // the pulse register stays the tick's
    EXPECT_EQ(Ele_data.CosA, 0.0f);
    // CosB is the signed 0xE514 over StB, -500000 / 1000000 = -0.5, while CosA is 0 because StA is
    // under the 0.01 guard.
    EXPECT_FLOAT_EQ(Ele_data.CosB, -0.5f);
    // 30075 comes out as -0.5 / 3, the phase factors summed and divided by three.
    EXPECT_FLOAT_EQ(read_reg_f(30075, 0), -0.5f / 3);
    m.set_register(0xE607, 0xFFFF);  // period register 0xFFFF: no frequency
    ele_input();
    EXPECT_EQ(read_reg_f(30077, 0), 0.0f);
}

// ---- display ----

TEST_F(LocalIoDrivers, DisplayTextBytesAndWrap)
{
    std::vector<std::pair<bool, uint8_t>> sent;
    board->attach_spi("/dev/spidev0.1", [&](std::span<const uint8_t> tx, std::span<uint8_t>) {
        // Each sent byte is paired with the level of bank 2 pin 5 at that moment, which is low for
        // commands and high for display data.
        for (uint8_t b : tx) sent.emplace_back(board->level(2, 5) != 0, b);
    });
    const int fd = oled_init();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(board->level(2, 3), 1u);  // out of reset
    sent.clear();
    OLED_ShowStr(fd, 0, 0, "AB", 1);
    // Each character is 0xB0 plus the page, then the column as 0x10 plus its high nibble followed
    // by its low nibble, then six F6x8 bytes; 'B' starts at column 6.
    std::vector<std::pair<bool, uint8_t>> want = {{false, 0xB0}, {false, 0x10}, {false, 0x00}};
    for (uint8_t b : F6x8['A' - 32]) want.emplace_back(true, b);
    want.insert(want.end(), {{false, 0xB0}, {false, 0x10}, {false, 0x06}});
    for (uint8_t b : F6x8['B' - 32]) want.emplace_back(true, b);
    EXPECT_EQ(sent, want);

    sent.clear();
    OLED_ShowStr(fd, 0, 0, "ABCDEFGHIJKLMNOPQ", 2);
    // A size-2 character sends 22 bytes, 3 commands and 8 data bytes for each of its two pages, so
    // 17 characters give 17 × 22 = 374.
    ASSERT_EQ(sent.size(), 17u * 22u);
    // The sixteenth character starts at column 15 × 8 = 120 = 0x78, which is sent as 0x17 and
    // 0x08.
    const std::size_t p16 = 15 * 22, p17 = 16 * 22;
    EXPECT_EQ(sent[p16 + 1].second, 0x17);  // sixteenth at column 120
    EXPECT_EQ(sent[p16 + 2].second, 0x08);
    EXPECT_EQ(sent[p17].second, 0xB1);  // seventeenth: column 0, one page lower
    EXPECT_EQ(sent[p17 + 1].second, 0x10);
    EXPECT_EQ(sent[p17 + 2].second, 0x00);
    // Byte 11 of the seventeenth character begins its lower half, on page 2.
    EXPECT_EQ(sent[p17 + 11].second, 0xB2);
}

}  // namespace
}  // namespace zorv::test
