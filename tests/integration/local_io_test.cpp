// The simulated controller's own IO driven end to end: inputs set with zorvsim on its root, read
// back over Modbus TCP with libmodbus; outputs written over Modbus, seen in what the board
// publishes; the display picture compared with the font.
#include "common/le.h"
#include "common/modbus.h"
#include "drivers/ai.h"
#include "drivers/oled.h"
#include "init/fram.h"
#include "sim/io_state.hpp"
#include "support/process.hpp"
#include "support/tmp_root.hpp"
#include "zorvsim/zorvsim.hpp"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

namespace zorv::test {
namespace {

using namespace std::chrono_literals;

// Closes the libmodbus context and then frees it, so that a `reset` or the end of the test
// releases the connection held by `mb`.
struct ModbusDeleter {
    void operator()(modbus_t* ctx) const
    {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};

// `start` must run before `bit`, `input`, `input32` or `real`, because until then `mb` is empty.
// `board` is set by `start`, or set directly when a test writes the board's files and calls
// `zorvsim` before the controller runs.
class LocalIo : public ::testing::Test {
protected:
    void start(const std::string& name = "board")
    {
        board = (root.dir() / name).string();
        controller = std::make_unique<Controller>(board, free_port_base());
        ASSERT_TRUE(controller->start());
        // Modbus TCP listens on the port base plus 2. The connect is retried, since the controller
        // may not be listening yet when `start` returns.
        mb.reset(modbus_new_tcp("127.0.0.1", controller->port_base() + 2));
        ASSERT_TRUE(mb);
        ASSERT_TRUE(wait_until([&] { return modbus_connect(mb.get()) == 0; })) << controller->log();
    }
    void TearDown() override
    {
        // The controller's log is printed only for a failed test.
        if (HasFailure() && controller) std::printf("controller log:\n%s\n", controller->log().c_str());
    }
    // zorvsim --root BOARD args...; expects success.
    void zorvsim(std::vector<std::string> args)
    {
        // Prefixing `--root` with the fixture's board makes every call act on this test's board,
        // so `board` has to be set first.
        args.insert(args.begin(), {"--root", board});
        std::ostringstream out, err;
        ASSERT_EQ(zsim::run(args, out, err), 0) << err.str();
    }
    int bit(int di_number)
    {
        uint8_t v = 0xFF;
        // Discrete input numbers count from 10001, so 10003 is address 2. The result is -1 when
        // the read fails, which keeps a failure apart from the levels 0 and 1.
        if (modbus_read_input_bits(mb.get(), di_number - 10001, 1, &v) != 1) return -1;
        return v;
    }
    int input(int reg)
    {
        uint16_t v = 0;
        // Input register 30001 is address 0. The result is -1 on failure, which can never equal a
        // 16-bit value.
        if (modbus_read_input_registers(mb.get(), reg - 30001, 1, &v) != 1) return -1;
        return v;
    }
    // Two input registers, low word first.
    uint32_t input32(int reg)
    {
        uint16_t v[2] = {};
        if (modbus_read_input_registers(mb.get(), reg - 30001, 2, v) != 2) return 0xFFFFFFFF;
        // For example, 70500 is 0x00011364: v[0] holds 0x1364 and v[1] holds 1. A failed read
        // gives 0xFFFFFFFF.
        return static_cast<uint32_t>(v[0]) | (static_cast<uint32_t>(v[1]) << 16);
    }
    float real(int reg)
    {
        const uint32_t bits = input32(reg);
        float f = 0;
        // The two words are reinterpreted as a float. The failure pattern 0xFFFFFFFF is a NaN, and
        // a NaN compares unequal to every value, so a wait on `real` simply keeps polling.
        std::memcpy(&f, &bits, 4);
        return f;
    }
    // The outputs file is read again on each call, so a `wait_until` sees new values as they
    // arrive.
    sim::OutputState outputs() { return sim::parse_outputs(sim::read_state(sim::outputs_file(board))); }

    TmpRoot root;
    std::string board;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<modbus_t, ModbusDeleter> mb;
};

TEST_F(LocalIo, InputLevelsAppearInDiscreteInputsAndCoilsDriveTheOutputs)
{
    start();
    zorvsim({"di", "3", "1"});
    zorvsim({"di", "12", "1"});
    ASSERT_TRUE(wait_until([&] { return bit(10003) == 1 && bit(10012) == 1; }));
    // The neighbours of the set inputs, and input 11 between them, must stay low; this shows that
    // each level lands on its own bit.
    for (int n : {10001, 10002, 10004, 10011}) EXPECT_EQ(bit(n), 0) << n;
    zorvsim({"di", "3", "0"});
    EXPECT_TRUE(wait_until([&] { return bit(10003) == 0; }));

    ASSERT_EQ(modbus_write_bit(mb.get(), 9, 1), 1);  // coil 10
    // Coil address 9 is `dout[9]`, and the other nine outputs must stay 0.
    ASSERT_TRUE(wait_until([&] { return outputs().dout[9] == 1; }));
    const auto out = outputs();
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out.dout[static_cast<std::size_t>(i)], 0) << i;
    EXPECT_EQ(out.tts_enable, 1);
    EXPECT_EQ(out.io_led[21], 1);  // DO10's indicator
    EXPECT_EQ(out.io_led[11], 1);  // DI12's
    EXPECT_EQ(out.io_led[2], 0);   // DI3 went off again
    ASSERT_EQ(modbus_write_bit(mb.get(), 9, 0), 1);
    EXPECT_TRUE(wait_until([&] { return outputs().dout[9] == 0; }));
}

TEST_F(LocalIo, PulsesGiveTheRateAndTheRunningTotal)
{
    start();
    zorvsim({"pulses", "2", "500"});
    // The rate register holds the pulses of one 100 ms report: watch it closely.
    bool rate_seen = false;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!rate_seen && std::chrono::steady_clock::now() < end) {
        rate_seen = input(30052) == 500;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(rate_seen);
    // The running total of input 2, read as two words, reaches the 500 pulses sent.
    EXPECT_TRUE(wait_until([&] { return input32(30063) == 500; }));
    // The total needs both of its words.
    zorvsim({"pulses", "2", "70000"});
    // 500 plus 70000 is 70500, which is above 65535. A reader that took only the low word would
    // see 4964.
    EXPECT_TRUE(wait_until([&] { return input32(30063) == 70500; }));
    // Once no pulses arrive, the next report brings the rate back to 0.
    EXPECT_TRUE(wait_until([&] { return input(30052) == 0; }));
    // The total at 30061 stays 0 because only input 2 was pulsed.
    EXPECT_EQ(input32(30061), 0u);
}

TEST_F(LocalIo, AnalogueInputsAveragedAndCalibratedWithTheChannelLed)
{
    start();
    // Defaults: 10800 -> 10000, 54048 -> 50000; 9720 computes to 9001 (LED on), 9719 to 9000.
    zorvsim({"ai", "0", "10800"});
    zorvsim({"ai", "1", "54048"});
    zorvsim({"ai", "2", "9720"});
    zorvsim({"ai", "3", "9719"});
    zorvsim({"ai", "4", "0"});
    ASSERT_TRUE(wait_until([&] { return input(30001) == 10000 && input(30002) == 50000 && input(30003) == 9001 && input(30004) == 9000; }));
    EXPECT_EQ(input(30005), 0);  // far below the lower point: clamped to 0
    // Registers 30011 and 30012 return the raw values as set, without calibration.
    EXPECT_EQ(input(30011), 10800);
    EXPECT_EQ(input(30012), 54048);
    // `io_led` 22 onward follow AI channels 0 onward. Each lights when its calibrated value
    // exceeds 9000, so channel 2 (9001) is lit and channel 3 (9000) is not.
    ASSERT_TRUE(wait_until([&] { return outputs().io_led[24] == 1; }));
    auto out = outputs();
    EXPECT_EQ(out.io_led[22], 1);
    EXPECT_EQ(out.io_led[23], 1);
    EXPECT_EQ(out.io_led[25], 0);
    zorvsim({"ai", "2", "9719"});
    EXPECT_TRUE(wait_until([&] { return input(30003) == 9000 && outputs().io_led[24] == 0; }));
}

// A calibration table in FRAM is used while its CRC holds and replaced by the defaults otherwise.
TEST_F(LocalIo, CalibrationTableFromFramOrDefaultsWhenDamaged)
{
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "intact");
        const std::string name = damaged ? "damaged" : "intact";
        // Each pass uses its own directory, so each controller reads the FRAM file written for
        // that pass.
        board = (root.dir() / name).string();
        std::filesystem::create_directories(board + "/dev");
        std::string fram(FRAM_SIZE, '\0');
        auto* t = reinterpret_cast<uint8_t*>(fram.data()) + FRAM_AI_CALIB_OFFSET;
        // Eight 32-byte records, each of which maps raw 0..1000 onto 0..10000. That is why 500
        // reads back as 5000.
        for (std::size_t n = 0; n < 8; ++n) {
            uint8_t* r = t + 32 * n;
            le_put16(r + AI_RT, 1);
            le_put16(r + AI_STD_N0, 0);
            le_put16(r + AI_STD_N1, 10000);
            le_put16(r + AI_N0, 0);
            le_put16(r + AI_N1, 1000);
        }
        // The CRC sits in the table's first two bytes and covers the 254 bytes after them.
        le_put16(t, CRC16(t + 2, 254));
        // Byte 40 lies inside record 1, at offset 8. Flipping one of its bits leaves the stored
        // CRC wrong.
        if (damaged) t[40] ^= 1;
        write_file(board + "/dev/fram", fram);
        // The input level is set before the controller starts, so its first samples already see
        // 500.
        zorvsim({"ai", "0", "500"});
        start(name);
        // 500 with the table: 5000; with the defaults: (500 - 10800) * 40000 / 43248 + 10000 = 473.
        const int want = damaged ? 473 : 5000;
        EXPECT_TRUE(wait_until([&] { return input(30001) == want; })) << input(30001);
        // The controller is stopped so that the next pass can start its own.
        controller->stop();
    }
}

TEST_F(LocalIo, TemperatureAsRealAfterItsScan)
{
    start();
    zorvsim({"temp", "25"});
    EXPECT_TRUE(wait_until([&] { return real(30009) == 25.0f; })) << real(30009);
    zorvsim({"temp", "-25"});
    EXPECT_TRUE(wait_until([&] { return real(30009) == -25.0f; })) << real(30009);
    // 21.3 × 16 = 340.8, which rounds to 341, and 341 / 16 = 21.3125.
    zorvsim({"temp", "21.3"});  // nearest 1/16 degree
    EXPECT_TRUE(wait_until([&] { return real(30009) == 21.3125f; })) << real(30009);
}

TEST_F(LocalIo, MeterValuesSetWithTheToolAppearInTheirRegisters)
{
    start();
    zorvsim({"meter", "a", "voltage", "230"});
    zorvsim({"meter", "b", "current", "5.5"});
    zorvsim({"meter", "c", "active", "-1200"});
    zorvsim({"meter", "c", "apparent", "1500"});
    zorvsim({"meter", "a", "energy", "1234.5"});
    zorvsim({"meter", "freq", "50"});
    // The frequency register is waited for before the others are checked at once.
    ASSERT_TRUE(wait_until([&] { return real(30077) == 50.0f; })) << controller->log();
    EXPECT_NEAR(real(30021), 230.0, 0.0001);    // UA, resolution 74 uV
    EXPECT_NEAR(real(30029), 5.5, 0.0001);      // IB
    EXPECT_NEAR(real(30037), -1200.0, 0.0001);  // PtC, resolution 0.034 mW
    EXPECT_NEAR(real(30049), 1500.0, 0.0001);   // StC
    // The power factor is active over apparent power: -1200 / 1500 = -0.8.
    EXPECT_NEAR(real(30055), -0.8, 0.0001);     // CosC
    EXPECT_NEAR(real(30057), 1234.5, 0.001);    // WPtA
    // The energy of 1234.5 is given as the whole number 1234.
    EXPECT_EQ(input32(30081), 1234u);           // WPt as a whole number
    EXPECT_NEAR(real(30069), -1200.0, 0.0001);  // Pt
}

TEST_F(LocalIo, DisplayPictureShowsTheGreeting)
{
    start();
    sim::DisplayImage img{};
    ASSERT_TRUE(wait_until([&] {
        if (!sim::parse_display(sim::read_state(sim::display_file(board)), img)) return false;
        for (int x = 0; x < 128; ++x)
            if (sim::pixel(img, x, 21)) return true;  // the second line is being drawn
        return false;
    }));
    // Every 8 x 16 cell of both lines holds its glyph; below them the glass is dark.
    const std::string lines[2] = {"Ovrak:Welcome!!", "Ovrak:Tamrel!!"};
    ASSERT_TRUE(wait_until([&] {
        sim::parse_display(sim::read_state(sim::display_file(board)), img);
        for (int line = 0; line < 2; ++line)
            for (std::size_t c = 0; c < 16; ++c) {
                // Font rows start at character 32. Cells past the end of the string get -1 and
                // must be dark.
                const int glyph = c < lines[line].size() ? lines[line][c] - 32 : -1;
                for (int x = 0; x < 8; ++x)
                    for (int y = 0; y < 16; ++y) {
                        // Each glyph is 16 bytes: bytes 0..7 are the columns of the upper 8 rows
                        // and bytes 8..15 those of the lower 8. For example, pixel x=3, y=10 is
                        // bit 2 of byte 11.
                        const bool want = glyph >= 0 && ((F8X16[glyph][x + (y / 8) * 8] >> (y % 8)) & 1);
                        if (sim::pixel(img, static_cast<int>(c) * 8 + x, line * 16 + y) != want) return false;
                    }
            }
        // Rows 32..63, below the two lines, must have no lit pixel.
        for (int y = 32; y < 64; ++y)
            for (int x = 0; x < 128; ++x)
                if (sim::pixel(img, x, y)) return false;
        return true;
    }));
    const std::string png = (root.dir() / "display.png").string();
    zorvsim({"display", png});
    // A PNG file always begins with this 8-byte signature.
    EXPECT_EQ(read_file(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
}  // namespace zorv::test
