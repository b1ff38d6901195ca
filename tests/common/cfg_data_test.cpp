// Configuration command processor: golden frames for every group and operation, write
// protections, saves, error texts, and hostile offsets and lengths.
#include "common/cfg_data.h"

#include "common/le.h"
#include "common/modbus.h"
#include "common/modbus_data.h"
#include "common/pid.h"
#include "init/fram.h"
#include "init/para.h"
#include "init/sys_init.h"
#include "platform/platform.hpp"
#include "support/bytes.hpp"
#include "support/sim_fixture.hpp"
#include "task/timer_task.h"

#include <iconv.h>

#include <cstring>
#include <filesystem>

namespace zorv::test {
namespace {

namespace fs = std::filesystem;

// The two message texts, from the GB2312 code table: 数据类型错误!!\r\n and 操作类型错误!!\r\n.
const std::vector<uint8_t> kGroupText = hex("CA FD BE DD C0 E0 D0 CD B4 ED CE F3 21 21 0D 0A");
const std::vector<uint8_t> kOperationText = hex("B2 D9 D7 F7 C0 E0 D0 CD B4 ED CE F3 21 21 0D 0A");

// Builds a request with no CRC: the fixed bytes 01 89 FE, the group, the operation, the offset
// big-endian in bytes 5-6, the one-byte length in byte 7, then the data. Offset 0x0123 becomes
// bytes 01 23.
std::vector<uint8_t> frame(uint8_t group, uint8_t op, uint16_t offset, uint8_t length, const std::vector<uint8_t>& data = {})
{
    std::vector<uint8_t> f = {0x01, 0x89, 0xFE, group, op, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), length};
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// Runs one request through cfg_data into a zeroed 512-byte buffer and keeps only the n bytes it
// reports. An empty vector therefore means no response at all.
std::vector<uint8_t> ask(const std::vector<uint8_t>& request)
{
    std::array<uint8_t, 512> ack{};
    const uint16_t n = cfg_data(request, ack);
    return std::vector<uint8_t>(ack.begin(), ack.begin() + n);
}

// Bytes 0-6 of the request, 0x80 in byte 3, the text length, the text.
std::vector<uint8_t> error_reply(const std::vector<uint8_t>& request, const std::vector<uint8_t>& text)
{
    // Byte 7, the request's length, is replaced by the text length. With either 16-byte text the
    // reply is 7 + 1 + 16 = 24 bytes, whatever data the request carried.
    std::vector<uint8_t> r(request.begin(), request.begin() + 7);
    r[3] = 0x80;
    r.push_back(static_cast<uint8_t>(text.size()));
    r.insert(r.end(), text.begin(), text.end());
    return r;
}

// The first 8 request bytes. This is the whole reply to an accepted write, clear or special
// operation, and the prefix of every read reply.
std::vector<uint8_t> head(const std::vector<uint8_t>& request) { return {request.begin(), request.begin() + 8}; }

// Gives bytes seed, seed + 7, seed + 14, and so on, wrapping at 256, so pattern(3, 0x31) is 31 38
// 3F. Neighbouring bytes differ, so data copied to a shifted offset or left stale would show.
std::vector<uint8_t> pattern(std::size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + 7 * i);
    return v;
}

std::vector<uint8_t> bytes_of(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

// Everything a configuration frame may change: records, FRAM, marks and flags.
struct Snapshot {
    std::vector<uint8_t> sys, event, iom, extra, pid, fram;
    uint16_t err_save;
    uint8_t pid_flag;
    bool operator==(const Snapshot&) const = default;
};
// Copies every record, the whole FRAM image and the values of the two flags. A before/after
// comparison then catches a change anywhere, including a partial write left behind before a
// refusal.
Snapshot snapshot()
{
    return {bytes_of(SYS_PARA_ADDR), bytes_of(EVENT_PARA_ADDR), bytes_of(IOM_PARA_ADDR), bytes_of(IOM_EXTRA_PARA_ADDR),
            bytes_of(PID_PARA_ADDR), std::vector<uint8_t>(FM_ADDR, FM_ADDR + FRAM_SIZE), Sys_Err_Save.load(),
            PIDSaveValFlag.load()};
}

class CfgData : public SimBoardTest {
protected:
    void SetUp() override
    {
        SimBoardTest::SetUp();
        // FRAM is mapped before any frame is sent, since snapshot and the init-state test read
        // FM_ADDR. The directory is created so that saves have a place to put their files.
        map_fram();
        fs::create_directories(path(PARA_DIR));
        // Each test starts from the same flags, and the four port labels start at 0 so that a
        // write that sets them to 1 can be seen.
        PIDSaveValFlag = 1;
        Sys_Err_Save = 0;
        for (auto* lab : {&sys_para_us0_lab, &sys_para_us1_lab, &sys_para_us2_lab, &sys_para_us3_lab}) *lab = 0;
    }
    std::string file(const char* name) { return read_file(path(name)); }
};

// The Part's first example: the start of the system record.
TEST_F(CfgData, ReadsTheStartOfTheSystemRecord)
{
    sys_para_init();
    // Offset 0, length 0x40 = 64: the reply is the 8 request bytes and then the record's first 64
    // bytes, 72 in all.
    const auto req = hex("01 89 FE 01 01 00 00 40");
    auto expect = req;
    expect.insert(expect.end(), SYS_PARA_ADDR.begin(), SYS_PARA_ADDR.begin() + 64);
    EXPECT_EQ(ask(req), expect);
    EXPECT_EQ(ask(req).size(), 72u);
}

TEST_F(CfgData, UnsupportedGroupsAndOperationsGetTheirTextsByteForByte)
{
    struct Case {
        uint8_t group, op;
        bool group_text;
    };
    // group_text picks which of the two texts a case expects. Every request carries 4 data bytes,
    // so an operation that was wrongly accepted as a write would have something to store, and the
    // snapshot comparison would catch it.
    const Case cases[] = {
        {7, 1, true},      {0, 1, true},      {0xFF, 4, true},   {0xA1, 0, true},  {0xA1, 6, true},  // unknown groups; 0xA1's own rule
        {1, 0, false},     {1, 2, false},     {1, 3, false},     {1, 5, false},    {3, 0, false},    {3, 2, false},
        {3, 5, false},     {2, 3, false},     {2, 5, false},     {0xE2, 6, false}, {4, 3, false},    {4, 5, false},
        {5, 0, false},     {5, 5, false},     {6, 0, false},     {6, 4, false},    {0x80, 0, false}, {0x80, 2, false},
        {0x80, 5, false},  {2, 0xFF, false},
    };
    for (const auto& c : cases) {
        const auto req = frame(c.group, c.op, 0, 4, {1, 2, 3, 4});
        const Snapshot before = snapshot();
        // The comparison is made in hex so that a failure prints both frames readably.
        EXPECT_EQ(to_hex(ask(req)), to_hex(error_reply(req, c.group_text ? kGroupText : kOperationText)))
            << "group " << int(c.group) << " op " << int(c.op);
        EXPECT_TRUE(snapshot() == before) << "group " << int(c.group) << " op " << int(c.op);
    }
}

TEST_F(CfgData, MessageTextsAreTheGb2312FormOfTheChineseTexts)
{
    iconv_t cd = iconv_open("GB2312", "UTF-8");
    // A system without a GB2312 converter skips this test rather than failing it.
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no GB2312 converter on this system";
    // The 64-byte buffer holds every text converted here. iconv moves o past the bytes it writes,
    // so [out.data(), o) is exactly the converted text.
    auto convert = [&](std::string text) {
        std::array<char, 64> out{};
        char* in = text.data();
        std::size_t in_left = text.size();
        char* o = out.data();
        std::size_t out_left = out.size();
        EXPECT_NE(iconv(cd, &in, &in_left, &o, &out_left), static_cast<std::size_t>(-1));
        return std::vector<uint8_t>(out.data(), o);
    };
    EXPECT_EQ(convert("数据类型错误!!\r\n"), kGroupText);
    EXPECT_EQ(convert("操作类型错误!!\r\n"), kOperationText);
    // Also checks CFG_MSG_GROUP, the table the processor itself sends, against the converter.
    EXPECT_EQ(convert("数据类型错误!!\r\n"), std::vector<uint8_t>(std::begin(CFG_MSG_GROUP), std::end(CFG_MSG_GROUP)));
    // These two labels, with 0D 0A between them, open the identification text expected further
    // down.
    EXPECT_EQ(convert("接口配置:核心程序:"), hex("BD D3 BF DA C5 E4 D6 C3 3A BA CB D0 C4 B3 CC D0 F2 3A"));
    iconv_close(cd);
}

// The plain record groups: write (where the group has it), write and save, read back.
TEST_F(CfgData, EveryRecordGroupReadsWritesAndSaves)
{
    struct Group {
        uint8_t group;
        std::span<uint8_t> record;
        const char* file;
        bool has_write;
    };
    const Group groups[] = {
        {CFG_GROUP_IOM, IOM_PARA_ADDR, IOM_PARA_FILE, true},
        {CFG_GROUP_IOM_EXTRA, IOM_EXTRA_PARA_ADDR, IOM_EXTRA_PARA_FILE, true},
        {CFG_GROUP_EVENT, EVENT_PARA_ADDR, EVENT_PARA_FILE, false},
        {CFG_GROUP_PID_ADR, std::span<uint8_t>(PID_PARA_ADDR.data(), PID_PARA_STORED), PID_PARA_FILE, true},
    };
    for (const auto& g : groups) {
        SCOPED_TRACE(int(g.group));
        const std::size_t size = g.record.size();
        // The write ends 8 bytes before the record's end, away from offset 0 where the
        // write-and-save lands, so each check sees only its own write. For a 1024-byte record, at
        // is 1004.
        const uint16_t at = static_cast<uint16_t>(size - 20);
        // Entries' error fields (bytes 12-14 of a module entry) are avoided: op 4 clears them.
        const auto data = pattern(12, 0x31);
        // The event group has no plain write, only write-and-save.
        if (g.has_write) {
            auto req = frame(g.group, CFG_OP_WRITE, at, 12, data);
            EXPECT_EQ(ask(req), head(req));
            EXPECT_EQ(std::vector<uint8_t>(g.record.begin() + at, g.record.begin() + at + 12), data);
            EXPECT_FALSE(fs::exists(path(g.file))) << "a write alone saves nothing";
        }
        const auto data2 = pattern(12, 0x52);
        auto req = frame(g.group, CFG_OP_WRITE_SAVE, 0, 12, data2);
        EXPECT_EQ(ask(req), head(req));
        // The saved file must equal the whole record, not just the 12 written bytes. saved[0]
        // matching data2 shows the save happened after the write.
        const std::string saved = file(g.file);
        ASSERT_EQ(saved.size(), size);
        EXPECT_TRUE(std::equal(g.record.begin(), g.record.end(), reinterpret_cast<const uint8_t*>(saved.data())));
        EXPECT_EQ(static_cast<uint8_t>(saved[0]), data2[0]);

        // Reads at the start, the end and the longest read that ends at the end.
        const std::size_t longest = std::min<std::size_t>(size, 255);
        // The last case, length 0 at offset size, is accepted and answered with the header alone.
        for (auto [off, len] : {std::pair<std::size_t, std::size_t>{0, 12}, {size - 1, 1}, {size - longest, longest}, {size, 0}}) {
            req = frame(g.group, CFG_OP_READ, static_cast<uint16_t>(off), static_cast<uint8_t>(len));
            auto expect = head(req);
            expect.insert(expect.end(), g.record.begin() + static_cast<std::ptrdiff_t>(off),
                          g.record.begin() + static_cast<std::ptrdiff_t>(off + len));
            EXPECT_EQ(ask(req), expect) << off << "+" << len;
        }
    }
}

// A range past the record's end, write data shorter than its length and overlong frames: the
// operation error, and nothing anywhere is changed.
TEST_F(CfgData, HostileOffsetsAndLengthsAreRefusedAndTouchNothing)
{
    struct Group {
        uint8_t group;
        std::size_t size;
        std::vector<uint8_t> ops;
    };
    const Group groups[] = {
        {CFG_GROUP_SYS, SYS_PARA_SIZE, {1, 4}},     {CFG_GROUP_IOM, 2048, {1, 2, 4}},    {CFG_GROUP_IOM_EXTRA, 1024, {1, 2, 4}},
        {CFG_GROUP_EVENT, EVENT_PARA_SIZE, {1, 4}}, {CFG_GROUP_PID_ADR, 1024, {1, 2, 4}}, {CFG_GROUP_PID_VAL, 2048, {1, 2, 4}},
    };
    for (const auto& g : groups) {
        for (uint8_t op : g.ops) {
            struct Range {
                std::size_t offset, length;
            };
            // Cases: one byte past the end; starting at the end; 55 bytes over; and offset 0xFFFF
            // with length 255, whose sum 0x100FE wraps to 0xFE in 16 bits. A zero length at or
            // past size + 1 is refused, unlike length 0 at exactly size above. The data always
            // matches the length, so any refusal comes from the range.
            const Range ranges[] = {{g.size - 1, 2}, {g.size, 1}, {g.size - 200, 255}, {0xFFFF, 255}, {0xFFFF, 0}, {g.size + 1, 0}};
            for (const auto& r : ranges) {
                const auto req = frame(g.group, op, static_cast<uint16_t>(r.offset), static_cast<uint8_t>(r.length),
                                       std::vector<uint8_t>(r.length, 0xEE));
                const Snapshot before = snapshot();
                EXPECT_EQ(ask(req), error_reply(req, kOperationText))
                    << "group " << int(g.group) << " op " << int(op) << " " << r.offset << "+" << r.length;
                EXPECT_TRUE(snapshot() == before) << "group " << int(g.group) << " op " << int(op);
            }
            // Reads carry no data, so the short-data case applies only to the other operations.
            if (op == CFG_OP_READ) continue;
            // Fewer data bytes than the length says.
            const auto req = frame(g.group, op, 0, 10, std::vector<uint8_t>(9, 0xEE));
            const Snapshot before = snapshot();
            EXPECT_EQ(ask(req), error_reply(req, kOperationText)) << "short data, group " << int(g.group);
            EXPECT_TRUE(snapshot() == before);
        }
    }
    // Each frame's data is too short or too long for what it declares: 63 bytes for a 64-byte
    // system-information write, 1 byte for a 2-byte special, 255 bytes of calibration table, and
    // CFG_FRAME_MAX - 7 data bytes after an 8-byte header, which makes the frame CFG_FRAME_MAX + 1
    // bytes.
    for (const auto& req : {frame(CFG_GROUP_SYSINFO, CFG_OP_WRITE, 0, 64, std::vector<uint8_t>(63, 1)),
                            frame(CFG_GROUP_SYSINFO, CFG_OP_SPECIAL, 0, 2, {0x00}),
                            frame(CFG_GROUP_CALIB, CFG_CALIB_WRITE, 0, 255, std::vector<uint8_t>(255, 1)),
                            frame(CFG_GROUP_IOM, CFG_OP_WRITE, 0, 16, std::vector<uint8_t>(CFG_FRAME_MAX - 7, 1))}) {
        const Snapshot before = snapshot();
        EXPECT_EQ(ask(req), error_reply(req, kOperationText)) << to_hex(head(req));
        EXPECT_TRUE(snapshot() == before);
    }
    // Shorter than the header: no response at all.
    const auto whole = frame(CFG_GROUP_SYS, CFG_OP_READ, 0, 4);
    // Every prefix from 0 to 7 bytes of a valid read must give an empty reply, not an error text.
    for (std::size_t n = 0; n < 8; ++n) EXPECT_TRUE(ask(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n))).empty()) << n;
}

TEST_F(CfgData, SystemRecordWriteKeepsTheMacsAndReservedBytesCopiesThePortAndSaves)
{
    // sys_para_init fills the record, so the kept bytes have known values to compare against.
    sys_para_init();
    const auto before = bytes_of(SYS_PARA_ADDR);
    auto incoming = pattern(SYS_PARA_SIZE, 0x10);
    // A new address 10.0.0.5, mask 255.0.0.0, gateway 10.0.0.1, port 5500.
    const uint8_t ip[4] = {10, 0, 0, 5}, mask[4] = {255, 0, 0, 0}, gw[4] = {10, 0, 0, 1};
    // Address at 70, mask at 128, gateway at 132, and the port big-endian at 74.
    std::memcpy(&incoming[70], ip, 4);
    std::memcpy(&incoming[128], mask, 4);
    std::memcpy(&incoming[132], gw, 4);
    be_put16(&incoming[74], 5500);
    // The whole record in two writes (a length is one byte).
    for (std::size_t at : {0u, 128u}) {
        auto req = frame(CFG_GROUP_SYS, CFG_OP_WRITE_SAVE, static_cast<uint16_t>(at), 128,
                         std::vector<uint8_t>(incoming.begin() + static_cast<std::ptrdiff_t>(at), incoming.begin() + static_cast<std::ptrdiff_t>(at + 128)));
        ASSERT_EQ(ask(req), head(req));
    }
    for (std::size_t i = 0; i < SYS_PARA_SIZE; ++i) {
        if (i == 90 || i == 91) continue;
        // Bytes 64-69, 80-85 and 96-127 keep their earlier values whatever was sent. Bytes 90-91
        // are skipped here because they receive a copy of the port bytes 74-75.
        const bool kept = (i >= 64 && i <= 69) || (i >= 80 && i <= 85) || (i >= 96 && i <= 127);
        EXPECT_EQ(SYS_PARA_ADDR[i], kept ? before[i] : incoming[i]) << "byte " << i;
    }
    EXPECT_EQ(SYS_PARA_ADDR[90], SYS_PARA_ADDR[74]);
    EXPECT_EQ(SYS_PARA_ADDR[91], SYS_PARA_ADDR[75]);
    EXPECT_EQ(file(SYS_PARA_FILE), std::string(SYS_PARA_ADDR.begin(), SYS_PARA_ADDR.end()));
    // The interface file is rebuilt from bytes 70, 128 and 132 in dotted form.
    EXPECT_EQ(file(INTERFACES_FILE),
              "auto lo\niface lo inet loopback\nauto eth0\niface eth0 inet static\naddress 10.0.0.5\nnetmask 255.0.0.0\n"
              "up route add default gw 10.0.0.1\ndown route del default gw 10.0.0.1\n");
    for (auto* lab : {&sys_para_us0_lab, &sys_para_us1_lab, &sys_para_us2_lab, &sys_para_us3_lab})
        EXPECT_EQ(lab->load(), 1) << "the tick re-applies every serial port";
    EXPECT_EQ(NET_PORT[0].load(), 0) << "the new port waits for the next start";
}

// Each 16-byte entry is dirtied in bytes 0 and 12-15. A clean entry has 12-14 at zero while byte 0
// is still 160 and byte 15 is still 0x77, so only those three bytes may be cleared.
TEST_F(CfgData, ModuleListsClearErrorsOnOperationZeroAndOnSave)
{
    struct Case {
        uint8_t group;
        std::span<uint8_t> list;
    };
    for (const Case& c : {Case{CFG_GROUP_IOM, IOM_PARA_ADDR}, Case{CFG_GROUP_IOM_EXTRA, IOM_EXTRA_PARA_ADDR}}) {
        auto dirty = [&] {
            for (std::size_t e = 0; e < c.list.size(); e += 16) {
                c.list[e] = 160;
                c.list[e + 12] = 0x34;
                c.list[e + 13] = 0x12;
                c.list[e + 14] = 1;
                c.list[e + 15] = 0x77;
            }
        };
        auto clean = [&] {
            for (std::size_t e = 0; e < c.list.size(); e += 16)
                if (c.list[e + 12] || c.list[e + 13] || c.list[e + 14] || c.list[e] != 160 || c.list[e + 15] != 0x77) return false;
            return true;
        };
        dirty();
        auto req = frame(c.group, CFG_OP_CLEAR, 0, 0);
        EXPECT_EQ(ask(req), head(req));
        EXPECT_TRUE(clean()) << "err_count and state of every entry, nothing else";
        dirty();
        // A one-byte write-and-save at offset 0 clears the error bytes of every entry, not only
        // the entry it wrote.
        req = frame(c.group, CFG_OP_WRITE_SAVE, 0, 1, {160});
        EXPECT_EQ(ask(req), head(req));
        EXPECT_TRUE(clean());
    }
}

TEST_F(CfgData, PidAddressRecordsStopAndSuspendTheLoops)
{
    // Each loop's 32-byte address record is filled with 1..32. After the clear, bytes 0-23 are
    // zero, and byte 24 still holds its fill value of 25.
    for (std::size_t n = 0; n < PID_COUNT; ++n)
        for (std::size_t i = 0; i < 32; ++i) PID_PARA_ADDR[32 * n + i] = static_cast<uint8_t>(i + 1);
    auto req = frame(CFG_GROUP_PID_ADR, CFG_OP_CLEAR, 0, 0);
    EXPECT_EQ(ask(req), head(req));
    for (std::size_t n = 0; n < PID_COUNT; ++n) {
        for (std::size_t i = 0; i < 24; ++i) ASSERT_EQ(PID_PARA_ADDR[32 * n + i], 0) << "register numbers of loop " << n;
        EXPECT_EQ(PID_PARA_ADDR[32 * n + 24], 25) << "enable unchanged";
    }
    // Offset 32 is loop 1's first register number. 40 9C read little-endian is 0x9C40 = 40000.
    req = frame(CFG_GROUP_PID_ADR, CFG_OP_WRITE, 32, 2, {0x40, 0x9C});
    EXPECT_EQ(ask(req), head(req));
    EXPECT_EQ(PIDSaveValFlag.load(), 0) << "loops are suspended while address records change";
    EXPECT_EQ(le_get16(&PID_PARA_ADDR[32]), 40000);
}

// Value records: written values go to the loop's registers (and resume the loops); a read
// first fetches the registers.
TEST_F(CfgData, PidValueRecordsMoveBetweenRecordAndRegisters)
{
    // Loop 3's address record begins at 32 * 3 = 96. Its twelve register numbers sit little-endian
    // in bytes 0-23, and byte 24 is the enable.
    uint8_t* a = &PID_PARA_ADDR[32 * 3];  // loop 3
    const uint16_t regs[12] = {40001, 40002, 40003, 40004, 40005, 40006, 40007, 40008, 40010, 40012, 40014, 40016};
    for (std::size_t i = 0; i < 12; ++i) le_put16(a + 2 * i, regs[i]);
    le_put16(a + 24, 1);  // enable
    // The flag starts at 0 so that the write can be seen resuming the loops by setting it to 1.
    PIDSaveValFlag = 0;

    std::vector<uint8_t> v(64, 0);
    le_put16(&v[0], 1);  // St
    le_put16(&v[2], 5);  // Tt
    auto put_f = [&](std::size_t at, float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        le_put32(&v[at], u);
    };
    put_f(4, 700.9f);  // Sp
    put_f(8, 1.5f);    // Kp
    put_f(20, -3.0f);  // Er: negative gives 0
    put_f(24, 1000.0f);
    // Value records are 64 bytes per loop, so offset 192 selects loop 3.
    auto req = frame(CFG_GROUP_PID_VAL, CFG_OP_WRITE_SAVE, 3 * 64, 64, v);
    EXPECT_EQ(ask(req), head(req));
    EXPECT_EQ(read_reg_n(40001), 1);
    EXPECT_EQ(read_reg_n(40016), 5);
    // The float 700.9 reaches register 40005 as 700, and -3.0 reaches register 40006 as 0.
    EXPECT_EQ(read_reg_n(40005), 700);
    EXPECT_EQ(read_reg_f(40010, 0), 1.5f);
    EXPECT_EQ(read_reg_n(40006), 0);
    EXPECT_EQ(read_reg_n(40007), 1000);
    EXPECT_EQ(PIDSaveValFlag.load(), 1);
    EXPECT_FALSE(fs::exists(path(PID_PARA_FILE))) << "value records are never saved";

    // The register is changed behind the record's back. Reading 4 bytes at 196, loop 3's byte 4,
    // returns 8 + 4 = 12 bytes whose float is 321.0, so the read fetched the registers first.
    write_reg_n(40005, 321);
    req = frame(CFG_GROUP_PID_VAL, CFG_OP_READ, 3 * 64 + 4, 4);
    const auto got = ask(req);
    ASSERT_EQ(got.size(), 12u);
    float sp;
    const uint32_t u = le_get32(&got[8]);
    std::memcpy(&sp, &u, 4);
    EXPECT_EQ(sp, 321.0f);
}

TEST_F(CfgData, SystemInformationReadsStateAndClock)
{
    // Sys_Err has bit 16 set, but only its low 16 bits, 0x0204, are reported at byte 32.
    Sys_Err = 0x10204;
    Sys_Err_Save = 0x0300;
    Zorv_State = 1;
    Sys_State = 1;
    const auto req = frame(CFG_GROUP_SYSINFO, CFG_OP_READ, 0x1234, 3);  // offset and length ignored
    const time_t now = platform::board().system_time();
    const auto r = ask(req);
    // The reply is always 8 + 64 = 72 bytes, with 64 in byte 7, whatever offset and length were
    // asked for.
    ASSERT_EQ(r.size(), 72u);
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 7), std::vector<uint8_t>(req.begin(), req.begin() + 7));
    EXPECT_EQ(r[7], 64);
    const uint8_t* s = &r[8];
    EXPECT_EQ(s[0], 0);
    struct tm tm {};
    gmtime_r(&now, &tm);
    EXPECT_EQ(s[4], tm.tm_year - 100);
    EXPECT_EQ(s[5], tm.tm_mon + 1);
    EXPECT_EQ(s[6], tm.tm_mday);
    // Bytes 4-7 hold the year minus 2000, the month from 1, the day, and the weekday with Sunday
    // as 7 rather than 0. They are compared with gmtime, which is UTC.
    EXPECT_EQ(s[7], tm.tm_wday == 0 ? 7 : tm.tm_wday);
    EXPECT_EQ(le_get16(s + 32), 0x0204);
    EXPECT_EQ(le_get16(s + 34), 0x0300);
    EXPECT_EQ(s[36], 1);
    EXPECT_EQ(s[37], 1);
    EXPECT_EQ(std::vector<uint8_t>(s + 38, s + 64), std::vector<uint8_t>(26, 0));
    EXPECT_EQ(std::vector<uint8_t>(s + 8, s + 32), std::vector<uint8_t>(24, 0));
    // These flags are shared with other tests and are reset here.
    Sys_Err = 0;
    Zorv_State = 0;
    Sys_State = 0;
}

TEST_F(CfgData, SystemInformationWriteSetsTheBoardClockOrTheLatchedErrors)
{
    std::vector<uint8_t> w(64, 0);
    w[0] = 1;
    const uint8_t t[7] = {12, 34, 56, 24, 2, 29, 0};  // 2024-02-29 12:34:56
    std::memcpy(&w[1], t, 7);
    le_put16(&w[34], 0xBEEF);  // ignored unless t_state is 2
    auto req = frame(CFG_GROUP_SYSINFO, CFG_OP_WRITE, 0, 64, w);
    EXPECT_EQ(ask(req), head(req));
    const time_t want = 1709210096;  // 2024-02-29T12:34:56Z
    // The board clock must land within 5 s of the sent time, while the host clock stays more than
    // 1000 s away from it.
    EXPECT_LE(std::labs(static_cast<long>(platform::board().system_time() - want)), 5);
    EXPECT_GT(std::labs(static_cast<long>(::time(nullptr) - want)), 1000) << "the host clock is untouched";
    EXPECT_EQ(Sys_Err_Save.load(), 0);

    // With t_state 2 the same frame sets Sys_Err_Save from bytes 34-35 and is accepted.
    w[0] = 2;
    req = frame(CFG_GROUP_SYSINFO, CFG_OP_WRITE, 0, 64, w);
    EXPECT_EQ(ask(req), head(req));
    EXPECT_EQ(Sys_Err_Save.load(), 0xBEEF);

    // A date that does not exist sets nothing.
    w[0] = 1;
    // Month 2, day 30 is refused with the operation text, and the board clock moves no more than
    // the time that passes.
    w[5] = 2;
    w[6] = 30;
    req = frame(CFG_GROUP_SYSINFO, CFG_OP_WRITE, 0, 64, w);
    const time_t before = platform::board().system_time();
    EXPECT_EQ(ask(req), error_reply(req, kOperationText));
    EXPECT_LE(std::labs(static_cast<long>(platform::board().system_time() - before)), 5);
}

TEST_F(CfgData, InitStateWordIsWrittenBigEndianFromTheRequest)
{
    // The data 00 02 is read big-endian as 2 and stored little-endian in the first two FRAM bytes.
    // 01 0E gives 0x010E.
    auto req = frame(CFG_GROUP_SYSINFO, CFG_OP_SPECIAL, 0, 2, {0x00, 0x02});
    EXPECT_EQ(ask(req), head(req));
    EXPECT_EQ(le_get16(FM_ADDR), 2);
    req = frame(CFG_GROUP_SYSINFO, CFG_OP_SPECIAL, 0, 2, {0x01, 0x0E});
    EXPECT_EQ(ask(req), head(req));
    EXPECT_EQ(le_get16(FM_ADDR), 0x010E);
}

TEST_F(CfgData, IdentificationText)
{
    // The read has length 0. The reply's byte 7 carries the text's length instead.
    const auto req = frame(CFG_GROUP_IDENT, CFG_OP_READ, 0, 0);
    std::vector<uint8_t> text = hex("BD D3 BF DA C5 E4 D6 C3 3A 0D 0A BA CB D0 C4 B3 CC D0 F2 3A");
    const std::string rest = "TamrelE32 QM604 V1.0/ZORV-V6.20\r\nFlash Chip   :NandFlash\r\nEthernet Chip:SAMA5D2 Macb\r\nFB Ver: 7.3.2\r\n";
    text.insert(text.end(), rest.begin(), rest.end());
    auto expect = head(req);
    expect[7] = static_cast<uint8_t>(text.size());
    expect.insert(expect.end(), text.begin(), text.end());
    EXPECT_EQ(to_hex(ask(req)), to_hex(expect));
}

TEST_F(CfgData, AnalogueCalibration)
{
    // Defaults, stored with the CRC of bytes 2-255.
    auto req = frame(CFG_GROUP_CALIB, CFG_CALIB_DEFAULT, 0, 0);
    EXPECT_EQ(ask(req), head(req));
    std::vector<uint8_t> dft(256, 0);
    // Each of the 8 rows of 32 bytes holds the default fields at 2, 4, 6, 8 and 10. The CRC in
    // bytes 0-1 covers bytes 2-255, so it covers row 0's fields too.
    for (std::size_t r = 0; r < 256; r += 32) {
        le_put16(&dft[r + 2], 20);
        le_put16(&dft[r + 4], 10000);
        le_put16(&dft[r + 6], 50000);
        le_put16(&dft[r + 8], 10800);
        le_put16(&dft[r + 10], 54048);
    }
    le_put16(&dft[0], CRC16(&dft[2], 254));
    EXPECT_EQ(std::vector<uint8_t>(AI_CALIB_ADDR, AI_CALIB_ADDR + 256), dft);

    req = frame(CFG_GROUP_CALIB, CFG_CALIB_READ, 0, 0);
    auto expect = head(req);
    expect.insert(expect.end(), dft.begin(), dft.end());
    EXPECT_EQ(ask(req), expect);

    auto table = pattern(256, 3);
    // The length byte is 0, yet all 256 table bytes are taken. Bytes 0-1 of the pattern are
    // replaced by the CRC of the rest.
    req = frame(CFG_GROUP_CALIB, CFG_CALIB_WRITE, 0, 0, table);
    EXPECT_EQ(ask(req), head(req));
    le_put16(&table[0], CRC16(&table[2], 254));
    EXPECT_EQ(std::vector<uint8_t>(AI_CALIB_ADDR, AI_CALIB_ADDR + 256), table) << "stored with its own CRC";

    // Registers 30011-30018 hold 0x1100-0x1107. They follow the 8-byte header as 16 little-endian
    // bytes, so 0x1100 appears as 00 11.
    for (uint16_t i = 0; i < 8; ++i) write_reg_n(static_cast<uint16_t>(30011 + i), static_cast<uint16_t>(0x1100 + i));
    req = frame(CFG_GROUP_CALIB, CFG_CALIB_SAMPLES, 0, 0);
    EXPECT_EQ(to_hex(ask(req)), "01 89 FE A1 01 00 00 00 00 11 01 11 02 11 03 11 04 11 05 11 06 11 07 11");
    EXPECT_TRUE(ask(frame(CFG_GROUP_CALIB, CFG_CALIB_NOTHING, 0, 0)).empty());
}

}  // namespace
}  // namespace zorv::test
