// The simulated board's chip models on the edge cases the firmware relies on, and the state
// files they share with zorvsim.
#include "sim/devices.hpp"
#include "sim/io_state.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace zorv::sim {
namespace {

// The command goes out in host byte order through memcpy, and the answer comes back the same way.
// The word returned answers the previous command, not this one.
uint16_t adc_word(AdcModel& adc, uint16_t command)
{
    uint8_t tx[2], rx[2] = {};
    std::memcpy(tx, &command, 2);
    adc.transfer(tx, rx);
    uint16_t v = 0;
    std::memcpy(&v, rx, 2);
    return v;
}

TEST(AdcModel, AnswersEachCommandDuringTheNextTransfer)
{
    AdcModel adc;
    for (int ch = 0; ch < 8; ++ch) adc.set_raw(ch, static_cast<uint16_t>(1000 + ch));
    // The controller's command words request channels 0..7 in this order.
    const uint16_t commands[] = {0x8400, 0xC400, 0x9400, 0xD400, 0xA400, 0xE400, 0xB400, 0xF400, 0x8400};
    // The first transfer has no earlier command to answer.
    EXPECT_EQ(adc_word(adc, commands[0]), 0);  // nothing converted yet
    // The answer to command i is channel i-1, so the ninth command, 0x8400 again, brings back
    // channel 7's 1007.
    for (int i = 1; i < 9; ++i) EXPECT_EQ(adc_word(adc, commands[i]), 1000 + i - 1) << i;
    // Without the start bit nothing is converted: the next answer is 0.
    adc_word(adc, 0x0400);
    EXPECT_EQ(adc_word(adc, 0x8400), 0);
}

std::vector<uint8_t> meter_xfer(MeterModel& m, std::vector<uint8_t> tx)
{
    std::vector<uint8_t> rx(tx.size());
    m.transfer(tx, rx);
    return rx;
}

TEST(MeterModel, RegisterFileAnswersReadsMostSignificantByteFirstAndRecordsWrites)
{
    MeterModel m;
    m.set_register(0x43C1, 0x00A1B2C3);
    // A read is 0x01 and the 16-bit address, high byte first, followed by four zero bytes clocked
    // out while the 32-bit value arrives, most significant byte first.
    EXPECT_EQ(meter_xfer(m, {0x01, 0x43, 0xC1, 0, 0, 0, 0}), (std::vector<uint8_t>{0, 0, 0, 0x00, 0xA1, 0xB2, 0xC3}));
    // A write is 0x00 and the address; the number of data bytes after it sets the width. Here 2, 1
    // and 4 data bytes record widths 2, 1 and 4.
    meter_xfer(m, {0x00, 0xE6, 0x18, 0x00, 0x80});  // word write
    meter_xfer(m, {0x00, 0xEC, 0x01, 0x02});        // byte write
    meter_xfer(m, {0x00, 0xE5, 0x03, 0x00, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(m.writes(), (std::vector<MeterModel::Write>{{0xE618, 2, 128}, {0xEC01, 1, 2}, {0xE503, 4, 0xFFFFFF}}));
    // Reading E618 with two clock bytes returns the 0x0080 written before.
    EXPECT_EQ(meter_xfer(m, {0x01, 0xE6, 0x18, 0, 0}), (std::vector<uint8_t>{0, 0, 0, 0x00, 0x80}));
    // Lengths that are no chip access change nothing and read zeros.
    meter_xfer(m, {0x00, 0xE6, 0x18, 1, 2, 3});
    EXPECT_EQ(m.writes().size(), 3u);
    EXPECT_EQ(meter_xfer(m, {0x01, 0x43, 0xC1}), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(Tmp100Model, PointerRegisterResolutionAndAddress)
{
    Tmp100Model s;
    s.set_temperature_register(0x1917);  // 25.09 degrees with bits below 1/16
    uint8_t rx[2] = {};
    const uint8_t ptr0[] = {0};
    EXPECT_FALSE(s.transfer(0x49, ptr0, {}));  // nobody at another address
    ASSERT_TRUE(s.transfer(0x48, ptr0, {}));
    ASSERT_TRUE(s.transfer(0x48, {}, rx));
    // At power-up only 9 bits count: of the low byte 0x17, only the top bit is kept, and it is 0,
    // leaving 0x1900.
    EXPECT_EQ((rx[0] << 8) | rx[1], 0x1900);  // power-up: 9 bits
    const uint8_t config[] = {1, 0x60, 0};
    // Pointer 1 selects the configuration register, and 0x60 is stored as sent.
    ASSERT_TRUE(s.transfer(0x48, config, {}));
    EXPECT_EQ(s.configuration(), 0x60);
    ASSERT_TRUE(s.transfer(0x48, ptr0, {}));
    ASSERT_TRUE(s.transfer(0x48, {}, rx));
    // With 12 bits, the top four bits of 0x17 remain, giving 0x1910.
    EXPECT_EQ((rx[0] << 8) | rx[1], 0x1910);  // 12 bits: 1/16 degree
    const uint8_t write_temp[] = {0, 0x55, 0x55};
    ASSERT_TRUE(s.transfer(0x48, write_temp, rx));  // read-only register
    EXPECT_EQ((rx[0] << 8) | rx[1], 0x1910);
}

void cmds(DisplayModel& d, std::initializer_list<uint8_t> bytes)
{
    // Each byte is sent with the data flag false, as a command.
    for (uint8_t b : bytes) d.byte(false, b);
}

TEST(DisplayModel, PageAddressingColumnsAndWrap)
{
    DisplayModel d;
    // B3 selects page 3, and the low nibbles of 0x17 and 0x0E give the column's high and low
    // halves: 0x7E = 126.
    cmds(d, {0xB3, 0x17, 0x0E});  // page 3, column 0x7E
    for (uint8_t b : {0x11, 0x22, 0x33}) d.byte(true, b);
    EXPECT_EQ(d.ram(3, 126), 0x11);
    EXPECT_EQ(d.ram(3, 127), 0x22);
    // After column 127 the pointer returns to column 0 of the same page, and page 4 stays
    // untouched.
    EXPECT_EQ(d.ram(3, 0), 0x33);  // wraps within the page
    EXPECT_EQ(d.ram(4, 0), 0x00);
}

TEST(DisplayModel, ArgumentsAreNotCommands)
{
    DisplayModel d;
    cmds(d, {0x81, 0xAF});  // contrast 0xAF, not "display on"
    // A1/C8 and page 0, column 0 put the 0xFF byte at the top left of the glass.
    cmds(d, {0xA1, 0xC8, 0xB0, 0x00, 0x10});
    d.byte(true, 0xFF);
    EXPECT_EQ(d.image(), DisplayImage{});  // still off: dark
    cmds(d, {0xAF});
    EXPECT_TRUE(pixel(d.image(), 0, 0));
}

TEST(DisplayModel, SegmentRemapAndScanDirectionOrientTheGlass)
{
    struct Case {
        uint8_t seg, com;
        int x, y;  // where RAM column 0, page 0, bit 0 shows
    };
    // A1 with C8 shows bit 0 of column 0, page 0 at the top left. A0 mirrors it to x 127, and C0
    // moves it to y 63.
    for (const Case& c : {Case{0xA1, 0xC8, 0, 0}, Case{0xA0, 0xC8, 127, 0}, Case{0xA1, 0xC0, 0, 63}, Case{0xA0, 0xC0, 127, 63}}) {
        DisplayModel d;
        cmds(d, {c.seg, c.com, 0xAF, 0xB0, 0x00, 0x10});
        d.byte(true, 0x01);
        const DisplayImage img = d.image();
        int lit = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x) lit += pixel(img, x, y);
        // Exactly one pixel lit shows that one bit maps to one point.
        EXPECT_EQ(lit, 1);
        EXPECT_TRUE(pixel(img, c.x, c.y)) << std::hex << int{c.seg} << ' ' << int{c.com};
    }
}

TEST(DisplayModel, HorizontalAddressingMovesToTheNextPage)
{
    DisplayModel d;
    // 0x20 0x00 selects horizontal addressing, 0x21 limits columns to 126..127 and 0x22 limits
    // pages to 1..2, so the third byte continues at column 126 of page 2.
    cmds(d, {0x20, 0x00, 0x21, 126, 127, 0x22, 1, 2});
    for (uint8_t b : {1, 2, 3}) d.byte(true, b);
    EXPECT_EQ(d.ram(1, 126), 1);
    EXPECT_EQ(d.ram(1, 127), 2);
    EXPECT_EQ(d.ram(2, 126), 3);
}

TEST(IoState, RoundTripsAndSkipsWhatItDoesNotUnderstand)
{
    InputState s;
    s.di[2] = 1;
    s.pulses[3] = 4000000000u;
    s.ai[7] = 65535;
    s.temp = 0xE700;
    s.meter[0xE607] = 5119;
    const InputState back = parse_inputs(format_inputs(s));
    EXPECT_EQ(back.di, s.di);
    EXPECT_EQ(back.pulses, s.pulses);
    EXPECT_EQ(back.ai, s.ai);
    EXPECT_EQ(back.temp, s.temp);
    EXPECT_EQ(back.meter, s.meter);
    // None of these lines sets anything: after parsing, di, ai, temp and meter still equal their
    // defaults.
    const InputState junk = parse_inputs("di 13 1\ndi 0 1\ndi 1 2\nai 8 5\nai 1 65536\ntemp -1\nmeter 0x10000 1\ngarbage\n\ndi 2 1 extra\nai 0 12x\n");
    EXPECT_EQ(junk.di, (std::array<uint8_t, kDiCount>{}));
    EXPECT_EQ(junk.ai, (std::array<uint16_t, kAiCount>{}));
    EXPECT_EQ(junk.temp, 0);
    EXPECT_EQ(junk.meter, InputState{}.meter);

    OutputState o;
    o.dout[9] = 1;
    o.tts_enable = 1;
    o.io_led[29] = 1;
    EXPECT_EQ(parse_outputs(format_outputs(o)), o);
    DisplayImage img{}, back_img{};
    img[5] = 0xA5;
    EXPECT_TRUE(parse_display(format_display(img), back_img));
    EXPECT_EQ(back_img, img);
    // Dropping the first character makes the display text unreadable, and parse_display reports
    // false.
    EXPECT_FALSE(parse_display(format_display(img).substr(1), back_img));
}

}  // namespace
}  // namespace zorv::sim
