// zorvctl config without a controller: its options, named fields onto record bytes and back,
// request frames and the checking of answers.
#include "zorvctl/config.hpp"

#include "common/cfg_data.h"

#include <gtest/gtest.h>

namespace zorv::ctl::config {
namespace {

// Builds the general options with only the port set and hands the words to config's parse; the
// default port 501 is what makes the expected port base come out one lower, at 500.
std::optional<Options> parsed(std::vector<std::string> args, std::string& message, uint16_t port = 501)
{
    ctl::Options g;
    g.port = port;
    return parse(g, args, message);
}

TEST(ConfigOptions, ChannelAndStationComeFromTheOptions)
{
    std::string m;
    auto o = parsed({"show", "system"}, m);
    ASSERT_TRUE(o) << m;
    EXPECT_EQ(o->port_base, 500) << "the port base is the programming port - 1";
    EXPECT_FALSE(o->udp);
    EXPECT_EQ(o->words, (std::vector<std::string>{"show", "system"}));

    // An explicit --port-base wins outright. The port 7001 given here plays no part, so the base
    // stays 5500 rather than becoming 7000.
    o = parsed({"--udp", "--port-base", "5500", "set", "serial", "2", "baud=19200"}, m, 7001);
    ASSERT_TRUE(o) << m;
    EXPECT_TRUE(o->udp);
    EXPECT_EQ(o->port_base, 5500);
    o = parsed({"--serial", "/dev/ttyUSB0", "--station", "7", "info"}, m);
    ASSERT_TRUE(o) << m;
    EXPECT_EQ(o->serial, "/dev/ttyUSB0");
    EXPECT_EQ(o->station, 7);

    // Each list must be refused: no words at all, --udp together with --serial, a station that
    // does not fit in one byte, an unknown option and a baud rate the parser does not accept. The
    // streamed first word only labels which case failed.
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {}, {"--udp", "--serial", "/dev/x", "info"}, {"--station", "256", "info"}, {"--bogus", "info"}, {"--baud", "1234", "info"}})
        EXPECT_FALSE(parsed(bad, m)) << (bad.empty() ? "" : bad[0]);
}

TEST(ConfigFields, SerialRecordByName)
{
    // layout returns a pointer, and the assertion stops the case if the name is not known.
    const Layout* l = layout("serial");
    ASSERT_TRUE(l);
    // A zeroed 16-byte record is long enough for every serial field assigned below, so any byte
    // left unset must still read 0.
    std::vector<uint8_t> r(16, 0);
    std::string m;
    for (const char* a : {"station=9", "protocol=modbus", "state=master", "baud=19200", "parity=even", "data_bits=7",
                          "stop_bits=2", "time_out=150"})
        ASSERT_TRUE(assign(*l, r, a, m)) << a << ": " << m;
    // Byte for byte as the record stores it.
    EXPECT_EQ(r, (std::vector<uint8_t>{9, 1, 1, 0, 0x00, 0x4B, 0, 0, 0, 2, 2, 0, 150, 0, 0, 0}));
    // describe turns the bytes back into lines of a padded field name, "=" and the value. The
    // enumerated parity therefore shows as its name "even", and baud reads back 19200 from the
    // bytes 0x00, 0x4B, taken low byte first (0x4B00 = 19200).
    const std::string text = describe(*l, r);
    EXPECT_NE(text.find("parity             = even"), std::string::npos) << text;
    EXPECT_NE(text.find("baud               = 19200"), std::string::npos) << text;

    // Each bad text must fail and leave the record byte for byte unchanged. The cases are an
    // unknown parity name, a station over 255, an unknown field, a missing "=value", an
    // unsupported baud and data_bits of 9. A fresh copy is taken per case, so a partial write by
    // one case cannot hide in the next.
    for (const char* bad : {"parity=weird", "station=256", "nosuch=1", "baud", "baud=12345", "data_bits=9"}) {
        std::vector<uint8_t> copy = r;
        EXPECT_FALSE(assign(*l, copy, bad, m)) << bad;
        EXPECT_EQ(copy, r) << bad;
    }
}

TEST(ConfigFields, NetworkAddressesAndThePortWhichIsBigEndian)
{
    const Layout* l = layout("network");
    // A 256-byte record reaches the gateway, which sits at offsets 132 to 135.
    std::vector<uint8_t> r(256, 0);
    std::string m;
    ASSERT_TRUE(assign(*l, r, "ip=10.0.0.5", m)) << m;
    ASSERT_TRUE(assign(*l, r, "port=5500", m)) << m;
    ASSERT_TRUE(assign(*l, r, "gateway=10.0.0.1", m)) << m;
    // The ip fills bytes 70 to 73 in dotted order and the port follows at 74 and 75, high byte
    // first: 5500 = 0x157C gives 0x15, 0x7C. This is the opposite order to the serial record's
    // baud.
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 70, r.begin() + 76), (std::vector<uint8_t>{10, 0, 0, 5, 0x15, 0x7C}));
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 132, r.begin() + 136), (std::vector<uint8_t>{10, 0, 0, 1}));
    // The MAC field is read-only for assign, and an address with three parts is refused as well.
    EXPECT_FALSE(assign(*l, r, "mac=01:02:03:04:05:06", m)) << "the MAC is the hardware's";
    EXPECT_FALSE(assign(*l, r, "ip=10.0.0", m));
}

TEST(ConfigFrames, RequestsAndAnswers)
{
    const uint8_t data[] = {0x00, 0x4B};
    const auto req = request(1, CFG_GROUP_SYS, CFG_OP_WRITE_SAVE, 0x0024, 2, data);
    // The frame is the station byte 1, then 0x89, 0xFE, two bytes for operation and group, the
    // address 0x0024 high byte first, the data length 2 and the data itself.
    EXPECT_EQ(req, (std::vector<uint8_t>{0x01, 0x89, 0xFE, 0x01, 0x04, 0x00, 0x24, 0x02, 0x00, 0x4B}));
    // The request's first eight bytes, without the data, echo its header and count as a good
    // answer; check_answer signals success with an empty string.
    const std::vector<uint8_t> ok(req.begin(), req.begin() + 8);
    EXPECT_EQ(check_answer(req, ok), "");

    // An error answer has 0x80 in byte 3 and byte 7 set to 0x10, followed by the CFG_MSG_OPERATION
    // text, which check_answer reports as a refused operation.
    std::vector<uint8_t> error = {0x01, 0x89, 0xFE, 0x80, 0x04, 0x00, 0x24, 0x10};
    error.insert(error.end(), std::begin(CFG_MSG_OPERATION), std::end(CFG_MSG_OPERATION));
    EXPECT_NE(check_answer(req, error).find("refused the operation"), std::string::npos);
    // A two-byte answer is too short to hold a header, and an answer from station 2 to a station-1
    // request is rejected as foreign.
    EXPECT_NE(check_answer(req, std::vector<uint8_t>{0x01, 0x89}).find("malformed"), std::string::npos);
    EXPECT_NE(check_answer(req, std::vector<uint8_t>{0x02, 0x89, 0xFE, 0x01, 0x04, 0x00, 0x24, 0x02}).find("does not belong"),
              std::string::npos);
    // The identification answer also carries 0x80 in byte 3 and is no error.
    const auto ident = request(1, CFG_GROUP_IDENT, CFG_OP_READ, 0, 0);
    // The answer has 0x80 in byte 3, a length of 3 and the text "abc"; for an identification
    // request this must be accepted, not read as an error.
    std::vector<uint8_t> text = {0x01, 0x89, 0xFE, 0x80, 0x01, 0x00, 0x00, 0x03, 'a', 'b', 'c'};
    EXPECT_EQ(check_answer(ident, text), "");
}

}  // namespace
}  // namespace zorv::ctl::config
