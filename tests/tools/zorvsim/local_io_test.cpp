// zorvsim's local IO commands on a root without a controller: what they leave under ROOT/sim,
// how they convert physical values to chip codes, and how they refuse bad arguments.
#include "drivers/ele.h"
#include "sim/io_state.hpp"
#include "support/tmp_root.hpp"
#include "zorvsim/local_io.hpp"
#include "zorvsim/png.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace zorv::test {
namespace {

struct Result {
    int status;
    std::string out, err;
};

// Every run gets --root pointing at the fixture's temporary root, so no test reads or writes the
// real root.
class ZorvsimIo : public ::testing::Test {
protected:
    Result run(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--root", root.dir().string()});
        std::ostringstream out, err;
        const int status = zsim::run(args, out, err);
        return {status, out.str(), err.str()};
    }
    // Reads the inputs state file back through the simulator's own parser.
    sim::InputState inputs() { return sim::parse_inputs(sim::read_state(sim::inputs_file(root.dir().string()))); }
    TmpRoot root;
};

TEST_F(ZorvsimIo, InputsAccumulateInTheStateFile)
{
    // Channels are 1-based on the command line and 0-based in the state: DI 12 lands in di[11].
    ASSERT_EQ(run({"di", "12", "1"}).status, 0);
    ASSERT_EQ(run({"pulses", "4", "10"}).status, 0);
    // Pulses add to the stored total: 10 + 5 gives 15.
    ASSERT_EQ(run({"pulses", "4", "5"}).status, 0);
    ASSERT_EQ(run({"ai", "7", "0xFFFF"}).status, 0);
    // -25 °C is stored as a chip code, 0xE700; TemperatureToTheNearestSixteenth traces how.
    ASSERT_EQ(run({"temp", "-25"}).status, 0);
    const auto s = inputs();
    EXPECT_EQ(s.di[11], 1);
    EXPECT_EQ(s.pulses[3], 15u);
    EXPECT_EQ(s.ai[7], 65535);
    EXPECT_EQ(s.temp, 0xE700);
    // Only whole files: no temporary file is left beside the state.
    for (const auto& e : std::filesystem::directory_iterator(root.dir() / "sim"))
        EXPECT_EQ(e.path().string().find(".new"), std::string::npos) << e.path();
}

// A board nobody has wired yet: inputs at rest, and a meter that sees no line (0 Hz, not the
// chip's fastest count).
TEST_F(ZorvsimIo, AFreshRootShowsInputsAtRest)
{
    const Result r = run({"show", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The closing brace anchors the match to a freq field that ends its object, so 0 is not
    // matched as the prefix of a longer number.
    EXPECT_NE(r.out.find("\"freq\":0}"), std::string::npos) << r.out;
    ASSERT_EQ(run({"meter", "freq", "50"}).status, 0);
    EXPECT_NE(run({"show", "--json"}).out.find("\"freq\":50}"), std::string::npos);
}

TEST_F(ZorvsimIo, BadArgumentsAreOneLineStatusTwoAndChangeNothing)
{
    // Writing one input first makes sure a state file exists to compare against.
    ASSERT_EQ(run({"di", "1", "1"}).status, 0);
    const std::string before = sim::read_state(sim::inputs_file(root.dir().string()));
    std::vector<std::vector<std::string>> cases = {
        {"di"}, {"di", "0", "1"}, {"di", "13", "1"}, {"di", "1", "2"}, {"di", "1", "1", "1"}, {"pulses", "5", "1"},
        {"pulses", "1", "-1"}, {"ai", "8", "1"}, {"ai", "0", "65536"}, {"temp", "126"}, {"temp", "hot"},
        {"meter", "d", "voltage", "1"}, {"meter", "a", "volts", "1"}, {"meter", "a", "current", "-1"},
        {"meter", "a", "voltage", "1e12"}, {"meter", "freq", "7"}, {"meter", "freq", "-50"}, {"show", "--xml"},
        {"display"}, {"display", "x.jpg"},
    };
    // Once the total is at 4294967295 (2^32 - 1), adding one more pulse is refused rather than
    // wrapped.
    ASSERT_EQ(run({"pulses", "1", "4294967295"}).status, 0);  // the total's limit, then one more
    cases.push_back({"pulses", "1", "1"});
    for (const auto& args : cases) {
        auto r = run(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.err.rfind("zorvsim: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // The only change allowed is the accepted pulse total; setting it back to 0 must reproduce the
    // earlier text byte for byte.
    auto s = inputs();
    EXPECT_EQ(s.pulses[0], 4294967295u);
    s.pulses[0] = 0;
    EXPECT_EQ(sim::format_inputs(s), before);
}

TEST(ZorvsimConvert, TemperatureToTheNearestSixteenth)
{
    // The code is °C × 256, rounded to a sixteenth of a degree (16 codes): 25 × 256 = 6400 =
    // 0x1900, and -25 gives 65536 - 6400 = 0xE700.
    EXPECT_EQ(zsim::temp_register(25.0), 0x1900);
    EXPECT_EQ(zsim::temp_register(-25.0), 0xE700);
    EXPECT_EQ(zsim::temp_register(0.0625), 0x0010);
    // 21.3 × 256 = 5452.8, but the nearest sixteenth, 21.3125, gives 5456 = 0x1550.
    EXPECT_EQ(zsim::temp_register(21.3), 0x1550);  // 21.3125
    EXPECT_EQ(zsim::temp_register(-55.0), 0xC900);
    // Above 125 °C the result tests false instead of holding a code.
    EXPECT_FALSE(zsim::temp_register(125.01));
    EXPECT_DOUBLE_EQ(zsim::temp_celsius(0xE700), -25.0);
}

TEST(ZorvsimConvert, MeterValuesComeBackWithinTheChipsResolution)
{
    using zsim::MeterField;
    struct Case {
        MeterField field;
        double value;
    };
    for (const Case c : {Case{MeterField::voltage, 230.0}, Case{MeterField::current, 282.82}, Case{MeterField::active, -1500.5},
                         Case{MeterField::reactive, 321.0}, Case{MeterField::apparent, 0.0}, Case{MeterField::energy, 12345.6}}) {
        const auto code = zsim::meter_code(c.field, c.value);
        ASSERT_TRUE(code);
        // The value of code 1 is one step of the chip's resolution, so each round trip must come
        // back within half a step.
        const double one = zsim::meter_value(c.field, 1);
        EXPECT_NEAR(zsim::meter_value(c.field, *code), c.value, one / 2 + 1e-12) << static_cast<int>(c.field);
    }
    EXPECT_EQ(*zsim::meter_code(MeterField::current, 282.82), 4191910u);
    EXPECT_EQ(zsim::freq_register(50.0), 5119);
    // 0 Hz maps to 0xFFFF rather than to a count that a real frequency would give.
    EXPECT_EQ(zsim::freq_register(0.0), 0xFFFF);
    EXPECT_FLOAT_EQ(static_cast<float>(zsim::freq_value(5119)), 50.0f);
    EXPECT_EQ(zsim::meter_register(1, MeterField::apparent), 0xE51A);
}

TEST_F(ZorvsimIo, ShowReadsWhatTheControllerLeft)
{
    ASSERT_EQ(run({"di", "3", "1"}).status, 0);
    ASSERT_EQ(run({"meter", "b", "voltage", "231"}).status, 0);
    sim::OutputState o;
    o.dout[4] = 1;
    o.io_led[2] = 1;
    // Writes outputs directly, as the controller would leave them, so that show has something to
    // read.
    ASSERT_EQ(sim::write_state(root.dir().string(), sim::outputs_file(root.dir().string()), sim::format_outputs(o)), 0);
    std::filesystem::create_directories(root.path("/sys/class/leds/blue"));
    // The blue LED's brightness file under the root is what show reports as "run": 1.
    write_file(root.path("/sys/class/leds/blue/brightness"), "1\n");
    const auto json = run({"show", "--json"});
    ASSERT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"di\":[0,0,1,0,0,0,0,0,0,0,0,0]"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"do\":[0,0,0,0,1,0,0,0,0,0]"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"leds\":{\"error\":0,\"run\":1,\"status\":0}"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"b\":{\"voltage\":231,"), std::string::npos) << json.out;
    const auto table = run({"show"});
    ASSERT_EQ(table.status, 0);
    // io_led[2] set above appears as DI3 in the table.
    EXPECT_NE(table.out.find("IO LEDs on       DI3"), std::string::npos) << table.out;
}

TEST_F(ZorvsimIo, DisplayPictureIsAValidPng)
{
    // Before any display state is written there is nothing to draw, so the command fails with
    // status 1.
    EXPECT_EQ(run({"display", (root.dir() / "a.png").string()}).status, 1);  // nothing drawn yet
    sim::DisplayImage img{};
    // A single bit set, so that the image is not blank.
    img[0] = 0x80;
    ASSERT_EQ(sim::write_state(root.dir().string(), sim::display_file(root.dir().string()), sim::format_display(img)), 0);
    const std::string file = (root.dir() / "a.png").string();
    ASSERT_EQ(run({"display", file}).status, 0);
    const std::string png = read_file(file);
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // Every chunk's CRC holds, and the last chunk is IEND.
    std::size_t off = 8;
    std::string last;
    while (off + 12 <= png.size()) {
        auto be32 = [&](std::size_t at) {
            return (static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24) | (static_cast<uint8_t>(png[at + 1]) << 16) |
                   (static_cast<uint8_t>(png[at + 2]) << 8) | static_cast<uint8_t>(png[at + 3]);
        };
        const uint32_t len = be32(off);
        // A chunk that runs past the end of the file fails the test.
        ASSERT_LE(off + 12 + len, png.size());
        const auto* p = reinterpret_cast<const uint8_t*>(png.data()) + off + 4;
        // The CRC covers len + 4 bytes starting at the type field.
        EXPECT_EQ(zsim::crc32(std::span(p, len + 4)), be32(off + 8 + len));
        last = png.substr(off + 4, 4);
        off += 12 + len;
    }
    // The chunks must end exactly at the end of the file, with nothing left over.
    EXPECT_EQ(off, png.size());
    EXPECT_EQ(last, "IEND");
}

TEST(ZorvsimPng, Crc32GoldenValue)
{
    const std::string s = "123456789";
    // 0xCBF43926 is the standard CRC-32 check value for "123456789".
    EXPECT_EQ(zsim::crc32(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size())), 0xCBF43926u);
}

}  // namespace
}  // namespace zorv::test
