// The controller's blocks (firmware table 2) through real byte code: a cyclic task calls one
// block on an instance of its own; the test writes the inputs, runs a pass and reads the outputs
// and the board state the block may touch (parameter records, register image, free-port
// buffers, trigger records).
#include "oem/oemfb.h"

#include "common/iom.h"
#include "common/modbus_data.h"
#include "drivers/serial.h"
#include "init/para.h"
#include "init/sys_init.h"
#include "lzs/lzserr.h"
#include "lzs/lzsexec.h"
#include "lzs/lzsiectab.h"
#include "lzs/lzsmem.h"
#include "support/block_fixture.hpp"
#include "support/fram_image.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using zorv::test::BlockRuntime;
using zorv::test::FramImage;

// Builds the call number of a table-2 block by setting the top bit over the entry index; the test
// below reaches table 3 with 0xC000.
constexpr uint16_t block(uint16_t entry) { return static_cast<uint16_t>(0x8000 | entry); }

// Access width of one instance field; put and get switch on it to pick byte, 16-bit or 32-bit
// access.
enum class W { Byte, Word, Dword };
// One instance input or output at a byte offset. For outputs only off and w matter, and v serves
// as a preset written before the call.
struct Field {
    uint16_t off;
    W w;
    uint32_t v;
};
Field byte(uint16_t off, uint8_t v) { return {off, W::Byte, v}; }
Field word(uint16_t off, uint16_t v) { return {off, W::Word, v}; }
Field dword(uint16_t off, uint32_t v) { return {off, W::Dword, v}; }

// Writes the field into the instance. Words and dwords go through the runtime's own memory
// setters, so the byte order matches what the block's code reads.
void put(uint8_t* p, const Field& f)
{
    switch (f.w) {
    case W::Byte: p[f.off] = static_cast<uint8_t>(f.v); break;
    case W::Word: LzsMemAbsSetWord(p + f.off, static_cast<uint16_t>(f.v)); break;
    case W::Dword: LzsMemAbsSetDword(p + f.off, f.v); break;
    }
}
// Reads a field back through the runtime's getters. The final return is reached only if w holds
// none of the three enumerators.
uint32_t get(const uint8_t* p, const Field& f)
{
    switch (f.w) {
    case W::Byte: return p[f.off];
    case W::Word: return LzsMemAbsGetWord(p + f.off);
    case W::Dword: return LzsMemAbsGetDword(p + f.off);
    }
    return 0;
}

// Everything a block of this table may change on the board, as one byte string.
std::string board_state(FramImage& fram)
{
    // Concatenates the raw bytes of every area a block may write, so comparing two snapshots as
    // strings shows whether any byte moved.
    std::string s(reinterpret_cast<const char*>(SYS_PARA_ADDR.data()), SYS_PARA_ADDR.size());
    s.append(reinterpret_cast<const char*>(IOM_PARA_ADDR.data()), IOM_PARA_ADDR.size());
    s.append(reinterpret_cast<const char*>(IOM_EXTRA_PARA_ADDR.data()), IOM_EXTRA_PARA_ADDR.size());
    // The register image is taken as raw bytes from fram.modbus(0) for a fixed length, so any
    // register write shows up as a difference.
    s.append(reinterpret_cast<const char*>(fram.modbus(0)), 9216 + 2 * 9999);
    for (const auto* t : {&us0_trig_module, &us1_trig_module, &us2_trig_module, &us3_trig_module})
        s.append(reinterpret_cast<const char*>(t->data()), t->size());
    for (UsRTxBuf* b : {&us0_rtx_buf, &us1_rtx_buf, &us2_rtx_buf, &us3_rtx_buf}) {
        s.append(reinterpret_cast<const char*>(b->tx_buf.data()), b->tx_buf.size());
        // The transmit count is stored as text with a separator, so a send that changes only
        // tx_num still changes the snapshot.
        s += std::to_string(b->tx_num.load()) + ",";
    }
    return s;
}

// Fixture whose SetUp is also called by hand between cases, so every case starts from default
// parameters, empty module lists, zeroed trigger records and empty buffers.
class OemFb : public testing::Test {
protected:
    void SetUp() override
    {
        sys_para_init();
        clear_all_module();
        clear_all_extra_module();
        // The loop sees pointers to const, so const_cast is needed to zero each trigger record.
        for (const auto* t : {&us0_trig_module, &us1_trig_module, &us2_trig_module, &us3_trig_module})
            const_cast<std::array<uint8_t, IOM_ENTRY_SIZE>*>(t)->fill(0);
        for (UsRTxBuf* b : {&us0_rtx_buf, &us1_rtx_buf, &us2_rtx_buf, &us3_rtx_buf}) {
            b->rx_buf.fill(0), b->tx_buf.fill(0), b->rx_num = 0, b->tx_num = 0;
        }
        // Port 3 is a free port; ports 1 and 2 keep their Modbus default.
        UsartConfig c = usart_default(3);
        // Protocol 0 makes port 3 a free port. com_write and com_send accept port 3 and refuse
        // Modbus port 2 because of this.
        c.protocol = 0;
        us_set_config(3, &c);
    }
    // Calls the block once with these inputs; false if the call stopped the task.
    bool run(uint16_t entry, const std::vector<Field>& in, uint16_t instance_bytes = 56)
    {
        rt_.reset();  // one kernel at a time
        rt_ = std::make_unique<BlockRuntime>(block(entry), instance_bytes);
        // Reports a failure and returns false, so any ASSERT_TRUE on run stops the test as well.
        if (!rt_->started()) {
            ADD_FAILURE() << "resource not started";
            return false;
        }
        // Fields are written in vector order, so a later field at the same offset overwrites an
        // earlier one. EveryCheckAtItsBoundary relies on this to override one valid input.
        for (const Field& f : in) put(rt_->instance(), f);
        return rt_->call();
    }
    // Reads from the instance of the last run. It needs a prior run, and a second run replaces
    // that instance.
    uint32_t out(const Field& f) const { return get(rt_->instance(), f); }

    FramImage fram_;
    std::unique_ptr<BlockRuntime> rt_;
};

// ---------------------------------------------------------------------------------------------
// Every validation rule at its boundary: the block's valid inputs with one change, the OK it
// answers and whether the board changed. A failing check must leave everything as it was.

struct Case {
    // Label shown by SCOPED_TRACE when a case fails.
    const char* what;
    uint16_t entry;
    // Fields appended after the valid inputs, replacing the valid value at the same offset.
    std::vector<Field> change;
    // Expected OK output: 0xFF when true, 0 when false. It is not checked for the register blocks
    // or for module add.
    bool ok;
    // Whether the board snapshot must differ after the call. For module add, it also means a slot
    // other than 128 is returned.
    bool acts;
};

// Per entry, inputs every block accepts. Each case starts from these, so it differs from an
// accepted call in one input only.
const std::map<uint16_t, std::vector<Field>> kValid = {
    // com_cfg_fb: port 3, station 2, free port, slave, duplex 1, type 1, 19200 8N1.
    {1, {word(12, 3), word(14, 2), word(16, 0), word(18, 0), word(20, 1), word(22, 1), dword(24, 19200), word(28, 4),
         word(30, 3), word(32, 0), word(34, 100), word(36, 0)}},
    {2, {word(12, 3)}},                                                    // com_set_fb
    {7, {word(12, 3), byte(14, 0xA5), word(16, 0)}},                       // com_write_fb
    {8, {word(12, 3), word(14, 1)}},                                       // com_send_fb
    {24, {word(8, 40001), word(10, 0x1234)}},                              // reg_w_uint_fb
    {26, {word(8, 40001), byte(10, 0), dword(12, 0x3F800000)}},             // reg_w_real_fb
    {28, {word(8, 40001), byte(10, 0), dword(12, 0x12345678)}},             // reg_w_udint_fb
    {29, {word(8, 40001), word(10, 40101), byte(12, 0), word(14, 10)}},     // reg_move_fb
    {35, {word(12, 1), word(14, 5), word(16, 3), word(18, 40001), word(20, 40010), word(22, 10)}},  // mod_trig_cfg_fb
    // mod_block_add_fb: a serial module, station 1, 10 holding registers.
    {30, {word(12, 160), word(14, 1), word(16, 3), word(18, 1), word(20, 40001), word(22, 40001), word(24, 10)}},
    {33, {byte(12, 0)}},  // mod_err_clear_fb
};

TEST_F(OemFb, EveryCheckAtItsBoundary)
{
    // Something to copy and to see copied.
    for (uint16_t r = 40101; r <= 40120; ++r) write_reg_n(r, r);
    for (uint16_t r = 31001; r <= 31024; ++r) write_reg_n(r, r);
    // Most rules are probed on both sides of a limit, for example baud 115200 accepted and 115201
    // refused. Register writes keep OK true even when they do nothing, so acts alone tells them
    // apart.
    const Case cases[] = {
        {"com_cfg valid", 1, {}, true, true},
        {"station 0", 1, {word(14, 0)}, false, false},
        {"station 255", 1, {word(14, 255)}, true, true},
        {"station 256 would be stored as 0", 1, {word(14, 256)}, false, false},
        {"port 0", 1, {word(12, 0)}, false, false},
        {"port 5", 1, {word(12, 5)}, false, false},
        {"port 1", 1, {word(12, 1)}, true, true},
        {"port 4 with port type 1", 1, {word(12, 4)}, false, false},
        {"port 4 with port type 0", 1, {word(12, 4), word(22, 0)}, true, true},
        {"port 3 with port type 0", 1, {word(22, 0)}, false, false},
        {"port type 256 would be stored as 0", 1, {word(22, 256)}, false, false},
        {"protocol 3", 1, {word(16, 3)}, true, true},
        {"protocol 4", 1, {word(16, 4)}, false, false},
        {"state 1", 1, {word(18, 1)}, true, true},
        {"state 2", 1, {word(18, 2)}, false, false},
        {"duplex 2", 1, {word(20, 2)}, false, false},
        {"baud 28800", 1, {dword(24, 28800)}, false, false},
        {"baud 2400", 1, {dword(24, 2400)}, true, true},
        {"baud 115200", 1, {dword(24, 115200)}, true, true},
        {"baud 115201", 1, {dword(24, 115201)}, false, false},
        {"parity 1", 1, {word(28, 1)}, true, true},
        {"parity 2", 1, {word(28, 2)}, false, false},
        {"data bits 1", 1, {word(30, 1)}, false, false},
        {"data bits 2", 1, {word(30, 2)}, true, true},
        {"stop bits 1", 1, {word(32, 1)}, false, false},
        {"stop bits 2", 1, {word(32, 2)}, true, true},

        // Re-applying needs an open port: none is open here, and the record is never touched.
        {"com_set on a port that is not open", 2, {}, false, false},
        {"com_set port 4", 2, {word(12, 4)}, false, false},
        {"com_set port 0", 2, {word(12, 0)}, false, false},

        {"com_write offset 511", 7, {word(16, 511)}, true, true},
        {"com_write offset 512", 7, {word(16, 512)}, false, false},
        {"com_write Modbus port 2", 7, {word(12, 2)}, false, false},
        {"com_write undefined port 4", 7, {word(12, 4)}, false, false},
        {"com_send 1 byte", 8, {}, true, true},
        {"com_send 0 bytes", 8, {word(14, 0)}, false, false},
        {"com_send on Modbus port 2", 8, {word(12, 2)}, false, false},
        {"com_send on port 4", 8, {word(12, 4)}, false, false},
        {"com_send on port 7", 8, {word(12, 7)}, false, false},

        {"reg_w_uint last holding register", 24, {word(8, 49999)}, true, true},
        {"reg_w_uint 50000", 24, {word(8, 50000)}, true, false},
        {"reg_w_uint 0", 24, {word(8, 0)}, true, false},
        {"reg_w_real last pair of the holding table", 26, {word(8, 49998)}, true, true},
        {"reg_w_real pair off the holding table", 26, {word(8, 49999)}, true, false},
        {"reg_w_real pair off the input table", 26, {word(8, 31024)}, true, false},
        {"reg_w_real on a coil", 26, {word(8, 1)}, true, false},
        {"reg_w_udint last pair of the input table", 28, {word(8, 31023)}, true, true},
        {"reg_w_udint pair across input and nothing", 28, {word(8, 31024)}, true, false},
        {"reg_move to the end of the holding table", 29, {word(8, 49990)}, true, true},
        {"reg_move one beyond", 29, {word(8, 49990), word(14, 11)}, true, false},
        {"reg_move source off the input table", 29, {word(10, 31021), word(14, 5)}, true, false},
        {"reg_move source last 4 input registers", 29, {word(10, 31021), word(14, 4)}, true, true},
        {"reg_move 0 registers", 29, {word(14, 0)}, true, false},
        {"reg_move swap with one register copies no pair", 29, {byte(12, 1), word(14, 1)}, true, false},

        {"module added", 30, {}, true, true},
        {"module type 159", 30, {word(12, 159)}, true, false},
        {"module type 255 marks a free entry", 30, {word(12, 255)}, true, false},
        {"module type 176 goes to the extra list", 30, {word(12, 176)}, true, true},
        {"module address 247", 30, {word(14, 247)}, true, true},
        {"module address 248", 30, {word(14, 248)}, true, false},
        {"module scan code 255", 30, {word(18, 255)}, true, true},
        {"module scan code 256", 30, {word(18, 256)}, true, false},
        {"module function 7", 30, {word(16, 7)}, true, false},
        {"module registers to the end of the holding table", 30, {word(20, 49990)}, true, true},
        {"module registers one beyond", 30, {word(20, 49991)}, true, false},
        {"module input registers to the end of the table", 30, {word(16, 4), word(20, 31015)}, true, true},
        {"module input registers one beyond", 30, {word(16, 4), word(20, 31016)}, true, false},
        {"module coils one beyond", 30, {word(16, 1), word(20, 4088)}, true, false},
        {"module error of slot 127", 33, {byte(12, 127)}, true, false},
        {"module error of slot 128", 33, {byte(12, 128)}, false, false},

        {"mod_trig_cfg port 0", 35, {word(12, 0)}, false, false},
        {"mod_trig_cfg port 4", 35, {word(12, 4)}, true, true},
        {"mod_trig_cfg port 5", 35, {word(12, 5)}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets the board before the snapshot, so an earlier case's write cannot count as this
        // case's change.
        SetUp();
        std::vector<Field> in = kValid.at(c.entry);
        in.insert(in.end(), c.change.begin(), c.change.end());
        const std::string before = board_state(fram_);
        ASSERT_TRUE(run(c.entry, in));
        // mod_block_add_fb has no OK output; it returns the slot used at offset 8, and 128 means
        // nothing was added.
        if (c.entry == 30) {
            EXPECT_EQ(out(word(8, 0)) != 128u, c.acts) << "slot";
        } else if (c.entry != 24 && c.entry != 26 && c.entry != 28 && c.entry != 29) {
            EXPECT_EQ(out(byte(8, 0)), c.ok ? 0xFFu : 0u);
        }
        EXPECT_EQ(board_state(fram_) != before, c.acts);
    }
}

// The stored serial record is the inputs, each in its field; the port itself is not touched.
TEST_F(OemFb, ComCfgStoresThePortsRecord)
{
    std::vector<Field> in = kValid.at(1);
    // Words 34 and 36 are set to values other than those in kValid, to show the last two inputs
    // land in time_out and time_delay.
    in.push_back(word(34, 250));
    in.push_back(word(36, 7));
    ASSERT_TRUE(run(1, in));
    UsartConfig c;
    us_get_config(3, &c);
    EXPECT_EQ(c.station, 2);
    EXPECT_EQ(c.protocol, 0);
    EXPECT_EQ(c.duplex, 1);
    EXPECT_EQ(c.baud, 19200u);
    // Parity 4 and data bits 3 are the raw input words, so the record keeps the codes as given.
    EXPECT_EQ(c.parity, 4);
    EXPECT_EQ(c.data_bits, 3);
    EXPECT_EQ(c.port_type, 1);
    EXPECT_EQ(c.time_out, 250);
    EXPECT_EQ(c.time_delay, 7);
}

// ---------------------------------------------------------------------------------------------
// Free-port buffers: port n is usn_rtx_buf (the serial port table says which device fills it).

TEST_F(OemFb, ComReadGivesTheBufferOfItsPort)
{
    // Bytes at offsets 0 and 511 mark the buffer's ends; the read at 511 must return 0x77.
    us2_rtx_buf.rx_buf[0] = 0x11;
    us2_rtx_buf.rx_buf[511] = 0x77;
    // The count output is rx_num as it stands, whatever offset is read.
    us2_rtx_buf.rx_num = 20;
    ASSERT_TRUE(run(6, {word(16, 2), word(18, 511), byte(8, 0x5A)}));
    EXPECT_EQ(out(byte(8, 0)), 0x77u);
    EXPECT_EQ(out(word(10, 0)), 20u);
    EXPECT_EQ(out(byte(12, 0)), 0xFFu);

    // Offset 512 and the undefined port 4: count 0, OK FALSE, data as it was.
    for (const auto& in : {std::vector<Field>{word(16, 2), word(18, 512)}, std::vector<Field>{word(16, 4), word(18, 0)}}) {
        std::vector<Field> with = in;
        with.push_back(byte(8, 0x5A));
        with.push_back(word(10, 99));
        ASSERT_TRUE(run(6, with));
        EXPECT_EQ(out(byte(8, 0)), 0x5Au);
        EXPECT_EQ(out(word(10, 0)), 0u);
        EXPECT_EQ(out(byte(12, 0)), 0u);
    }
}

TEST_F(OemFb, ComWriteAndSendFillAndSendTheTransmitBuffer)
{
    // Offset 511 is the last byte com_write accepts; 512 is refused in the boundary test.
    ASSERT_TRUE(run(7, {word(12, 3), byte(14, 0xA5), word(16, 511)}));
    EXPECT_EQ(us3_rtx_buf.tx_buf[511], 0xA5);
    // Longer than the buffer: 512 bytes are sent.
    ASSERT_TRUE(run(8, {word(12, 3), word(14, 600)}));
    EXPECT_EQ(out(byte(8, 0)), 0xFFu);
    EXPECT_EQ(us3_rtx_buf.tx_num.load(), 512);
}

// Port numbers outside 1-4 and the positions this board does not have are runtime errors of the
// calling program: "called FB not available".
TEST_F(OemFb, UnavailableBlocksStopTheTask)
{
    // Port 5 and port 0 stop the task here, whereas port 4 on the same blocks returns OK false.
    std::vector<std::pair<uint16_t, std::vector<Field>>> calls = {
        {6, {word(16, 5)}}, {6, {word(16, 0)}}, {7, {word(12, 5)}}, {7, {word(12, 0)}}};
    // Entries with no block behind them; each call must end the task with kIecFBNotSupported.
    for (uint16_t e : {3, 4, 5, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60})
        calls.push_back({e, {}});
    for (const auto& [entry, in] : calls) {
        SCOPED_TRACE(entry);
        EXPECT_FALSE(run(entry, in));
        EXPECT_EQ(LzsExecGetIecErrCode(), kIecFBNotSupported);
    }
    // Table 3's one entry is empty.
    rt_.reset();
    // Default instance size; the runtime starts, and only the call fails.
    rt_ = std::make_unique<BlockRuntime>(0xC000);
    ASSERT_TRUE(rt_->started());
    EXPECT_FALSE(rt_->call());
    EXPECT_EQ(LzsExecGetIecErrCode(), kIecFBNotSupported);
}

// ---------------------------------------------------------------------------------------------
// Register image.

TEST_F(OemFb, TypedRegisterAccessKeepsTheWordOrder)
{
    const float v = 1234.5f;
    // The float's bit pattern is split by hand into two registers, low word first, to set up the
    // read.
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    write_reg_n(40001, static_cast<uint16_t>(bits));
    write_reg_n(40002, static_cast<uint16_t>(bits >> 16));
    ASSERT_TRUE(run(25, {word(12, 40001), byte(14, 0)}));
    EXPECT_EQ(std::bit_cast<float>(out(dword(8, 0))), v) << "low word in the first register";
    ASSERT_TRUE(run(27, {word(12, 40001), byte(14, 1)}));
    // With swap the two 16-bit halves trade places, which on a uint32_t is the shifts combined by
    // OR.
    EXPECT_EQ(out(dword(8, 0)), (bits << 16) | (bits >> 16)) << "swap: high word first";
    // The output is preset to 77, so reading 0 shows the block wrote it for a pair that runs past
    // the input table.
    ASSERT_TRUE(run(27, {word(12, 31024), byte(14, 0), dword(8, 77)}));
    EXPECT_EQ(out(dword(8, 0)), 0u) << "a pair off the table reads 0";

    // Swap on a write puts the high word 0x1111 in the first register, 30001.
    ASSERT_TRUE(run(28, {word(8, 30001), byte(10, 1), dword(12, 0x11112222)}));
    EXPECT_EQ(read_reg_n(30001), 0x1111);
    EXPECT_EQ(read_reg_n(30002), 0x2222);
    // Register 5 is a coil: writing 1 there and reading it back with block 23 shows coils go
    // through the same number space.
    ASSERT_TRUE(run(24, {word(8, 5), word(10, 1)}));
    ASSERT_TRUE(run(23, {word(12, 5)}));
    EXPECT_EQ(out(word(8, 0)), 1u) << "coil 5";
    // Output preset to 9; register 50000 lies outside every table and reads 0.
    ASSERT_TRUE(run(23, {word(12, 50000), word(8, 9)}));
    EXPECT_EQ(out(word(8, 0)), 0u);

    // Moving with swap exchanges the words of each pair.
    write_reg_n(40101, 0xAAAA);
    write_reg_n(40102, 0xBBBB);
    // Moving two registers with swap from 40101 to 40201 reverses the pair: 0xAAAA, 0xBBBB becomes
    // 0xBBBB, 0xAAAA.
    ASSERT_TRUE(run(29, {word(8, 40201), word(10, 40101), byte(12, 1), word(14, 2)}));
    EXPECT_EQ(read_reg_n(40201), 0xBBBB);
    EXPECT_EQ(read_reg_n(40202), 0xAAAA);
}

// An instance shorter than the block's layout stops the task before the block acts.
TEST_F(OemFb, ShortInstanceStopsTheTaskAndTouchesNothing)
{
    const std::string before = board_state(fram_);
    // Two bytes hold only the register number, so the runtime stops the call before the block
    // writes.
    EXPECT_FALSE(run(24, {word(8, 40001)}, 2));  // register number only, no value
    EXPECT_FALSE(run(1, {word(12, 3)}, 20));     // com_cfg_fb without its last inputs
    // Neither stopped call may have changed any byte of the snapshot.
    EXPECT_EQ(board_state(fram_), before);
}

// ---------------------------------------------------------------------------------------------
// Triggered requests.

TEST_F(OemFb, TriggerRecordHoldsTheRequestOrItsError)
{
    ASSERT_TRUE(run(35, kValid.at(35)));
    // Port 1 in the inputs selects us1_trig_module.
    IOMConfig m = iom_config_get(us1_trig_module.data());
    EXPECT_EQ(m.module_type, IOM_TRIG_MODULE);
    EXPECT_EQ(m.module_address, 5);
    EXPECT_EQ(m.signal_type, 3);
    // Addresses are stored zero-based: master 40001 becomes 0 and slave 40010 becomes 9.
    EXPECT_EQ(m.d_address, 0);
    EXPECT_EQ(m.s_address, 9);
    EXPECT_EQ(m.reg_num, 10);
    // State 0 and lab 1 mark an accepted request. A refused one reads state 3 and lab 0, as the
    // loop below shows.
    EXPECT_EQ(m.state, 0);
    EXPECT_EQ(m.lab, 1);

    struct Bad {
        const char* what;
        Field change;
    };
    // Each entry breaks one rule of the valid inputs: count, slave, function, or a register range
    // off its table.
    const Bad bad[] = {{"count 0", word(22, 0)},           {"count 121", word(22, 121)},
                       {"slave 0", word(14, 0)},           {"slave 248", word(14, 248)},
                       {"function 7", word(16, 7)},        {"master 50000", word(18, 50000)},
                       {"function 4 on holding registers", word(16, 4)},
                       {"10 registers from the last holding register", word(18, 49999)},
                       {"slave register 50000", word(20, 50000)}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        std::vector<Field> in = kValid.at(35);
        in.push_back(b.change);
        ASSERT_TRUE(run(35, in));
        // The OK output stays 0xFF even for a refused request; only the record's state and lab
        // tell the two apart.
        EXPECT_EQ(out(byte(8, 0)), 0xFFu) << "reported as accepted";
        m = iom_config_get(us1_trig_module.data());
        EXPECT_EQ(m.state, 3);
        EXPECT_EQ(m.lab, 0);
    }
    // Edge values that fit: slave 247, count 120 up to the last discrete input.
    ASSERT_TRUE(run(35, {word(12, 2), word(14, 247), word(16, 2), word(18, 13977), word(20, 19999), word(22, 120)}));
    m = iom_config_get(us2_trig_module.data());
    EXPECT_EQ(m.state, 0);
    EXPECT_EQ(m.lab, 1);
    EXPECT_EQ(m.d_address, 3976);
    EXPECT_EQ(m.s_address, 9998);
    // Starting one register later, at 13978, makes the range end past the table, so the record
    // shows state 3.
    ASSERT_TRUE(run(35, {word(12, 2), word(14, 247), word(16, 2), word(18, 13978), word(20, 19999), word(22, 120)}));
    EXPECT_EQ(iom_config_get(us2_trig_module.data()).state, 3) << "one register beyond the table";

    // The state block reads it back; port 0 is no port.
    us2_trig_module[14] = 2;
    ASSERT_TRUE(run(36, {word(12, 2)}));
    EXPECT_EQ(out(word(8, 0)), 2u);
    EXPECT_EQ(out(byte(10, 0)), 0xFFu);
    // Outputs preset to 9; port 0 zeroes the state output and OK.
    ASSERT_TRUE(run(36, {word(12, 0), word(8, 9)}));
    EXPECT_EQ(out(word(8, 0)), 0u);
    EXPECT_EQ(out(byte(10, 0)), 0u);
}

TEST_F(OemFb, ModuleListsThroughTheBlocks)
{
    // Every add uses the same function and registers; only type and address vary. It returns the
    // slot from offset 8.
    auto add = [&](uint16_t type, uint16_t address) {
        EXPECT_TRUE(run(30, {word(12, type), word(14, address), word(16, 3), word(18, 1), word(20, 40011),
                             word(22, 40001), word(24, 10)}));
        return out(word(8, 0));
    };
    EXPECT_EQ(add(160, 1), 0u);
    EXPECT_EQ(add(175, 2), 1u);
    // Type 176 goes to the extra list, so its slot numbering starts again at 0.
    EXPECT_EQ(add(176, 3), 0u) << "first slot of the extra list";
    const IOMConfig m = iom_config_get(IOM_PARA_ADDR.data() + IOM_ENTRY_SIZE);
    EXPECT_EQ(m.module_type, 175);
    EXPECT_EQ(m.module_address, 2);
    EXPECT_EQ(m.reg_num, 10);
    // Master register 40011 is stored as 10, its offset from 40001.
    EXPECT_EQ(m.d_address, 10) << "zero-based";

    // Slot 0 is given one counted error and state 1, so block 34's two outputs both read 1.
    iom_count_error(IOM_PARA_ADDR.data());
    iom_set_state(IOM_PARA_ADDR.data(), 1);
    ASSERT_TRUE(run(34, {word(16, 0)}));
    EXPECT_EQ(out(word(8, 0)), 1u);
    EXPECT_EQ(out(word(10, 0)), 1u);
    EXPECT_EQ(out(byte(12, 0)), 0xFFu);
    // Slot 128 is past the list: both outputs preset to 9 are zeroed and OK is 0.
    ASSERT_TRUE(run(34, {word(16, 128), word(8, 9), word(10, 9)}));
    EXPECT_EQ(out(word(8, 0)), 0u);
    EXPECT_EQ(out(word(10, 0)), 0u);
    EXPECT_EQ(out(byte(12, 0)), 0u);
    // Clearing errors of slot 0 leaves its error count reading 0 through block 34.
    ASSERT_TRUE(run(33, {byte(12, 0)}));
    EXPECT_EQ(out(byte(8, 0)), 0xFFu);
    ASSERT_TRUE(run(34, {word(16, 0)}));
    EXPECT_EQ(out(word(10, 0)), 0u);

    iom_count_error(IOM_PARA_ADDR.data() + IOM_ENTRY_SIZE);
    // Block 32 takes no inputs and clears slot 1's error count as well.
    ASSERT_TRUE(run(32, {}));
    EXPECT_EQ(iom_config_get(IOM_PARA_ADDR.data() + IOM_ENTRY_SIZE).err_count, 0);
    // Block 31 frees the main list: the first byte of each used entry becomes IOM_FREE_ENTRY.
    ASSERT_TRUE(run(31, {}));
    EXPECT_EQ(IOM_PARA_ADDR[0], IOM_FREE_ENTRY);
    EXPECT_EQ(IOM_PARA_ADDR[IOM_ENTRY_SIZE], IOM_FREE_ENTRY);
}

// ---------------------------------------------------------------------------------------------
// Board state and memory transfers.

TEST_F(OemFb, BoardStateWords)
{
    Sys_Err_Save = 0x0300;
    // Block 50 returns Sys_Err_Save, and block 49 clears it to 0.
    ASSERT_TRUE(run(50, {}));
    EXPECT_EQ(out(word(8, 0)), 0x0300u);
    ASSERT_TRUE(run(49, {}));
    EXPECT_EQ(Sys_Err_Save.load(), 0);
    Sys_State = 1;
    // The upper bits of the input byte stay as they were, while bit 0 comes from Sys_State.
    ASSERT_TRUE(run(67, {byte(8, 0xF0)}));
    EXPECT_EQ(out(byte(8, 0)), 0xF1u) << "bit 0 only";
    // Output preset to all ones; block 48 with input 3 writes 0.
    ASSERT_TRUE(run(48, {byte(12, 3), dword(8, 0xFFFFFFFF)}));
    EXPECT_EQ(out(dword(8, 0)), 0u);
}

TEST_F(OemFb, MemoryTransfersReportThatNothingWasTransferred)
{
    for (uint16_t e = 61; e <= 66; ++e) {
        SCOPED_TRACE(e);
        const std::string before = board_state(fram_);
        // OK is preset to 0xFF, so reading 0 shows each transfer block wrote it and reported
        // nothing moved.
        ASSERT_TRUE(run(e, {byte(8, 0xFF), word(12, 40001), word(14, 0), word(16, 4)}));
        EXPECT_EQ(out(byte(8, 0)), 0u);
        EXPECT_EQ(board_state(fram_), before);
    }
}

TEST(OemCalendar, DayOfWeekMondayIsOne)
{
    struct D {
        uint16_t y, m, d, w;
    };
    // Years are two-digit, so year 0 with February 29 probes a leap day. The last case shows
    // Sunday numbers 7, and the first shows Monday numbers 1.
    for (const D& d : {D{24, 1, 1, 1}, D{0, 1, 1, 6}, D{0, 2, 29, 2}, D{24, 2, 29, 4}, D{26, 12, 17, 4}, D{99, 12, 31, 4},
                       D{23, 1, 1, 7}})
        EXPECT_EQ(oem_day_of_week(d.y, d.m, d.d), d.w) << d.y << "-" << d.m << "-" << d.d;
}

}  // namespace
