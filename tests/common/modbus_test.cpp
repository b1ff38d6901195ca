// The protocol engine: slave responses with golden bytes, limits, master requests and reply
// storage, the CAN variant and the CRC.
#include "common/modbus.h"

#include "common/modbus_data.h"
#include "support/bytes.hpp"
#include "support/fram_image.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using zorv::test::FramImage;
using zorv::test::hex;
using zorv::test::to_hex;
using zorv::test::with_crc;

// The response to `request` as hex text ("" for none).
std::string answer(const std::string& request)
{
    // The ack buffer has the largest response size; modbus_data returns the number of bytes it
    // wrote, or 0 when it does not answer.
    std::array<uint8_t, MODBUS_ACK_MAX> ack{};
    const auto cmd = hex(request);
    const uint16_t n = modbus_data(cmd, ack);
    return to_hex(std::span<const uint8_t>(ack.data(), n));
}

class ModbusEngine : public ::testing::Test {
protected:
    // Each test gets its own register image through the fixture.
    FramImage fram;
};

TEST_F(ModbusEngine, AnswersEveryServedFunctionWithTheExpectedBytes)
{
    write_reg_n(40001, 0x1234);
    write_reg_n(40002, 0xABCD);
    write_reg_n(30001, 0x0102);
    for (uint16_t coil : {1, 3, 9, 10}) write_reg_n(coil, 1);
    for (uint16_t di : {10002, 10008}) write_reg_n(di, 1);
    struct Case {
        const char* request;
        const char* response;
    };
    // Requests carry station, function, zero-based start and count, without a CRC. Reading ten
    // coils from coil 1, with coils 1 and 3 set, gives 0x05, and coils 9 and 10 give 0x03.
    // Discrete inputs 10002 and 10008 are bits 1 and 7, giving 0x82. Start 0x270E is index 9998,
    // holding register 49999.
    const Case cases[] = {
        {"01 03 00 00 00 01", "01 03 02 12 34"},
        {"55 03 00 00 00 02", "55 03 04 12 34 AB CD"},  // the station byte is copied, never checked
        {"01 04 00 00 00 01", "01 04 02 01 02"},
        {"01 01 00 00 00 0A", "01 01 02 05 03"},        // ten coils: six high bits of byte 2 are 0
        {"01 02 00 00 00 08", "01 02 01 82"},
        {"01 01 00 00 00 00", "01 01 00"},
        {"01 03 27 0E 00 03", "01 03 06 00 00 00 00 00 00"},  // from 49999 on: past the table reads 0
        {"01 04 03 FF 00 02", "01 04 04 00 00 00 00"},
        {"01 05 00 10 FF 00", "01 05 00 10 FF 00"},
        {"01 06 00 05 BE EF", "01 06 00 05 BE EF"},
        {"01 0F 00 20 00 0A 02 CD 01", "01 0F 00 20 00 0A"},
        {"01 10 00 30 00 02 04 00 01 00 02", "01 10 00 30 00 02"},
    };
    // Write requests are answered by echoing their first six bytes. Start 0x0010 is coil 17,
    // 0x0005 is register 40006, 0x0020 is coil 33 and 0x0030 is register 40049.
    for (const auto& c : cases) EXPECT_EQ(answer(c.request), c.response) << c.request;

    EXPECT_EQ(read_reg_n(17), 1);
    EXPECT_EQ(read_reg_n(40006), 0xBEEF);
    EXPECT_EQ(read_reg_n(33), 1);  // 0xCD = 1100 1101: coils 33, 35, 36, 39, 40, then 41
    EXPECT_EQ(read_reg_n(34), 0);
    EXPECT_EQ(read_reg_n(41), 1);
    EXPECT_EQ(read_reg_n(42), 0);
    EXPECT_EQ(read_reg_n(40049), 1);
    EXPECT_EQ(read_reg_n(40050), 2);
}

TEST_F(ModbusEngine, AnswersNothingForUnservedCodesInvalidCoilValuesAndShortRequests)
{
    write_reg_n(1, 1);
    // Function codes outside the served set, requests shorter than the six header bytes, and
    // single-coil writes with the values 12 34 or 00 01 all get no response.
    for (const char* request : {"01 00 00 00 00 01", "01 07 00 00 00 00", "01 08 00 00 00 00", "01 0E 00 00 00 01",
                                "01 11 00 00 00 01", "01 2B 0E 01 00 00", "01 89 FF 00 00 00", "01 03 00 00 00",
                                "01", "", "01 05 00 00 12 34", "01 05 00 00 00 01"})
        EXPECT_EQ(answer(request), "") << request;
    EXPECT_EQ(read_reg_n(1), 1) << "an invalid coil value changes nothing";
}

TEST_F(ModbusEngine, ReadLimitsAre2040PointsAnd127Registers)
{
    std::array<uint8_t, MODBUS_ACK_MAX> ack{};
    // 3000 coils are cut to 2040, which fill 255 data bytes; 3 header bytes plus 255 make 258.
    EXPECT_EQ(modbus_data(hex("01 01 00 00 0B B8"), ack), 258);  // 3000 coils
    EXPECT_EQ(ack[2], 255);
    // 200 registers are cut to 127, which fill 254 data bytes; a request for exactly 127 gives the
    // same length.
    EXPECT_EQ(modbus_data(hex("01 03 00 00 00 C8"), ack), 3 + 254);  // 200 registers
    EXPECT_EQ(ack[2], 254);
    EXPECT_EQ(modbus_data(hex("01 04 00 00 00 7F"), ack), 3 + 254);
    // The largest count, FFFF, for discrete inputs is cut to the same 2040 points.
    EXPECT_EQ(modbus_data(hex("01 02 FF FF FF FF"), ack), 258);

    std::array<uint8_t, 100> small{};
    // 127 registers need 257 bytes, more than the 100-byte buffer, so no response is built.
    EXPECT_EQ(modbus_data(hex("01 03 00 00 00 7F"), small), 0) << "never writes past the ack buffer";
}

TEST_F(ModbusEngine, WritesNoMoreThanTheReceivedDataHolds)
{
    // Two registers announced from index 9998: 49999 is written, the second lies past the table.
    EXPECT_EQ(answer("01 10 27 0E 00 02 04 11 11 22 22"), "01 10 27 0E 00 02");
    EXPECT_EQ(read_reg_n(49999), 0x1111);
    // Three registers announced, one and a half received: one is written.
    EXPECT_EQ(answer("01 10 00 00 00 03 06 33 33 44"), "01 10 00 00 00 03");
    EXPECT_EQ(read_reg_n(40001), 0x3333);
    EXPECT_EQ(read_reg_n(40002), 0);
    // Sixteen coils announced, one data byte: eight are written.
    EXPECT_EQ(answer("01 0F 00 00 00 10 02 FF"), "01 0F 00 00 00 10");
    EXPECT_EQ(read_reg_n(8), 1);
    EXPECT_EQ(read_reg_n(9), 0);
    // No data at all is acknowledged without effect.
    EXPECT_EQ(answer("01 10 00 10 00 01"), "01 10 00 10 00 01");
}

TEST_F(ModbusEngine, BuildsMasterRequestsForEverySignalType)
{
    write_reg_n(40011, 0x0A0B);
    write_reg_n(40012, 0x0C0D);
    write_reg_n(11, 1);
    write_reg_n(13, 1);
    struct Case {
        uint8_t signal_type;
        uint16_t reg_num;
        const char* request;
    };
    // Each request goes to module_address 7 with s_address 100 (00 64) as its start. Types 5, 6,
    // 15, 16 and 0x9F carry local data read from the zero-based d_address 10: coil 11 and
    // registers 40011 and 40012. For type 15, coils 11 and 13 set give the data byte 0x05. Types 7
    // and 0x20 build nothing.
    const Case cases[] = {
        {1, 8, "07 01 00 64 00 08"},
        {2, 8, "07 02 00 64 00 08"},
        {3, 2, "07 03 00 64 00 02"},
        {4, 2, "07 04 00 64 00 02"},
        {0x85, 2, "07 85 00 64 00 02"},
        {5, 1, "07 05 00 64 FF 00"},                     // local coil 11 is set
        {6, 1, "07 06 00 64 0A 0B"},
        {15, 10, "07 0F 00 64 00 0A 02 05 00"},          // coils 11..20: byte count 2, 9 bytes
        {16, 2, "07 10 00 64 00 02 04 0A 0B 0C 0D"},
        {0x9F, 1, "07 9F 00 64 00 01 02 0A 0B"},
        {7, 1, ""},
        {0x20, 1, ""},
    };
    for (const auto& c : cases) {
        IOMConfig m;
        m.module_address = 7;
        m.signal_type = c.signal_type;
        m.s_address = 100;
        m.d_address = 10;
        m.reg_num = c.reg_num;
        std::array<uint8_t, 512> out{};
        const uint16_t n = modbus_command(&m, out);
        EXPECT_EQ(to_hex(std::span<const uint8_t>(out.data(), n)), c.request) << int(c.signal_type);
    }
    std::array<uint8_t, 512> out{};
    // A null configuration builds nothing.
    EXPECT_EQ(modbus_command(nullptr, out), 0);
    IOMConfig big;
    big.signal_type = 16;
    big.reg_num = 300;
    // 300 registers would need 600 data bytes, more than the 512-byte buffer holds.
    EXPECT_EQ(modbus_command(&big, out), 0) << "a request that does not fit the buffer is not built";
}

TEST_F(ModbusEngine, StoresMatchingRepliesAndRejectsTheRest)
{
    // modbus_save returns 0 when the reply was stored and 1 when it was refused. By signal type,
    // d_address 100 selects holding register 40101, input 30101, coil 101 or discrete input 10101.
    IOMConfig m;
    m.module_address = 7;
    m.d_address = 100;
    m.reg_num = 2;

    m.signal_type = 3;
    EXPECT_EQ(modbus_save(&m, hex("07 03 04 00 01 00 02")), 0);
    EXPECT_EQ(read_reg_n(40101), 1);
    EXPECT_EQ(read_reg_n(40102), 2);
    // Each refused reply below leaves 40101 at the 1 already stored.
    EXPECT_EQ(modbus_save(&m, hex("07 83 02")), 1) << "exception reply";
    EXPECT_EQ(modbus_save(&m, hex("07 03 02 00 09")), 1) << "byte count does not match";
    EXPECT_EQ(modbus_save(&m, hex("07 03 04 00 09")), 1) << "reply shorter than its byte count";
    EXPECT_EQ(read_reg_n(40101), 1);

    // Type 0x81 is stored like type 3, into the holding registers.
    m.signal_type = 0x81;
    EXPECT_EQ(modbus_save(&m, hex("07 81 04 00 05 00 06")), 0);
    EXPECT_EQ(read_reg_n(40101), 5);

    m.signal_type = 4;
    EXPECT_EQ(modbus_save(&m, hex("07 04 04 12 34 56 78 AA BB")), 0) << "trailing CRC bytes are fine";
    EXPECT_EQ(read_reg_n(30101), 0x1234);
    EXPECT_EQ(read_reg_n(30102), 0x5678);

    m.signal_type = 1;
    m.reg_num = 10;
    // Ten coils take two data bytes: 01 sets coil 101, and 02 is bit 1 of the second byte, coil
    // 110.
    EXPECT_EQ(modbus_save(&m, hex("07 01 02 01 02")), 0);
    EXPECT_EQ(read_reg_n(101), 1);
    EXPECT_EQ(read_reg_n(110), 1);
    EXPECT_EQ(read_reg_n(102), 0);
    m.signal_type = 2;
    // Ten discrete inputs need two data bytes, so a byte count of 1 is refused.
    EXPECT_EQ(modbus_save(&m, hex("07 02 01 01")), 1);
    EXPECT_EQ(modbus_save(&m, hex("07 02 02 FF 03")), 0);
    EXPECT_EQ(read_reg_n(10110), 1);

    // Write signal types get an echo back, which is accepted with nothing stored.
    for (uint8_t st : {5, 6, 15, 16, 0x90}) {
        m.signal_type = st;
        EXPECT_EQ(modbus_save(&m, std::vector<uint8_t>{7, st, 0, 0, 0, 1}), 0) << int(st);
    }
    m.signal_type = 7;
    // Type 7 and a null configuration are both refused.
    EXPECT_EQ(modbus_save(&m, hex("07 07 00")), 1);
    EXPECT_EQ(modbus_save(nullptr, hex("07 03 00")), 1);
}

TEST_F(ModbusEngine, CanVariantHasNoStationAndAOneByteCount)
{
    write_reg_n(40011, 0x0A0B);
    write_reg_n(11, 1);
    IOMConfig m;
    m.s_address = 0x0102;
    m.d_address = 10;
    m.reg_num = 1;
    std::array<uint8_t, 64> out{};
    struct Case {
        uint8_t signal_type;
        const char* body;  // before the CRC
    };
    // A CAN request is the function, the start with its high byte first, and a one-byte count,
    // with no station; for writes the local data follows, and CRC16 closes the frame. Here
    // s_address 0x0102 gives 01 02, coil 11 set gives data 01 for type 15, and 40011 gives 0A 0B
    // for type 16.
    const Case cases[] = {{3, "03 01 02 01"}, {0x8A, "8A 01 02 01"}, {15, "0F 01 02 01 01"}, {16, "10 01 02 01 0A 0B"}};
    for (const auto& c : cases) {
        m.signal_type = c.signal_type;
        const int n = iom_modbus_command(&m, out);
        EXPECT_EQ(to_hex(std::span<const uint8_t>(out.data(), static_cast<std::size_t>(n))), to_hex(with_crc(hex(c.body))));
    }
    // Signal types 5, 6 and 7 build no CAN request and return 0.
    for (uint8_t st : {5, 6, 7}) {
        m.signal_type = st;
        EXPECT_EQ(iom_modbus_command(&m, out), 0) << int(st);
    }

    m.signal_type = 3;
    m.reg_num = 2;
    // The CAN reply is data bytes plus a CRC, with no header; the two registers go to 40011 and
    // 40012, from the zero-based d_address 10.
    iom_modbus_save(&m, with_crc(hex("12 34 56 78")));
    EXPECT_EQ(read_reg_n(40011), 0x1234);
    EXPECT_EQ(read_reg_n(40012), 0x5678);
    m.reg_num = 3;
    iom_modbus_save(&m, with_crc(hex("00 01")));  // shorter than announced: only what is there
    EXPECT_EQ(read_reg_n(40011), 1);
    EXPECT_EQ(read_reg_n(40012), 0x5678);
    m.signal_type = 2;
    m.reg_num = 4;
    // The single byte 0x09 sets bits 0 and 3, discrete inputs 10011 and 10014.
    iom_modbus_save(&m, with_crc(hex("09")));
    EXPECT_EQ(read_reg_n(10011), 1);
    EXPECT_EQ(read_reg_n(10014), 1);
}

TEST(ModbusCrc, MatchesTheModbusCrcAndChecksWholeFramesToZero)
{
    const auto request = hex("01 03 00 00 00 01");
    // with_crc appends the returned value high byte first, giving 84 0A on the wire.
    EXPECT_EQ(CRC16(request), 0x840A);
    EXPECT_EQ(to_hex(with_crc(request)), "01 03 00 00 00 01 84 0A");
    // Running the CRC over a frame with its own CRC appended gives 0, the check a receiver makes.
    EXPECT_EQ(CRC16(with_crc(hex("11 03 00 6B 00 03"))), 0);
    // With no bytes, the initial value 0xFFFF is returned unchanged.
    EXPECT_EQ(CRC16(nullptr, 0), 0xFFFF);
    auto frame = with_crc(request);
    // Flipping one bit of the data makes the whole-frame check non-zero.
    frame[2] ^= 1;
    EXPECT_NE(CRC16(frame), 0);
    // Six bytes are used in a seven-byte buffer, one byte short of room for the two CRC bytes, so
    // modbus_append_crc returns 0.
    std::array<uint8_t, 7> tight{1, 3, 0, 0, 0, 1};
    EXPECT_EQ(modbus_append_crc(tight, 6), 0u) << "no room for the CRC";
}

}  // namespace
