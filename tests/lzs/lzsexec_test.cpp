// Firmware-block calls: table sizes and empty entries, the failure report with the block's table
// and entry in its message, and the variable look-up by name over chained variable tables.
#include "lzs/lzsexec.h"

#include "lzs/lzserr.h"
#include "lzs/lzsiectab.h"
#include "lzs/lzsinfo.h"
#include "lzs/lzsip.h"
#include "lzs/lzsmem.h"
#include "lzs/lzsseg.h"
#include "lzs/lzstdt.h"
#include "lzs/lzsvar.h"
#include "support/lzs_resource.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using zorv::test::Bytes;
using zorv::test::KernelEnv;

class Exec : public testing::Test {
protected:
    KernelEnv env;
};

TEST_F(Exec, TablesHaveTheirSizes)
{
    // Tables 0 to 3 hold 27, 304, 68 and 1 entries; table 4 has none.
    EXPECT_EQ(LzsExecGetFBTabEntrys(0), 27);
    EXPECT_EQ(LzsExecGetFBTabEntrys(1), 304);
    EXPECT_EQ(LzsExecGetFBTabEntrys(2), 68);
    EXPECT_EQ(LzsExecGetFBTabEntrys(3), 1);
    EXPECT_EQ(LzsExecGetFBTabEntrys(4), 0);
}

TEST_F(Exec, MissingBlocksFailAsNotAvailableNamingTableAndEntry)
{
    struct Case {
        uint16_t number;
        const char* ending;
    };
    // Empty entries, the one empty entry of table 3, and entry 304 of table 1, beyond its end.
    const Case cases[] = {
        {0x000B, "Group:0,ID:11     "}, {0xC000, "Group:3,ID:0      "}, {0x4130, "Group:1,ID:304    "},
        {0x4000, "Group:1,ID:0      "}, {0x8043, "Group:2,ID:67     "}, {0x3FFF, "Group:0,ID:16383  "},
    };
    for (const Case& c : cases) {
        // Reset before every case so that each case shows only its own kIpFirmwareExecError.
        Error_g = 0;
        EXPECT_EQ(LzsExecFrmwFnct(c.number), 0) << c.number;
        EXPECT_EQ(Error_g, kIpFirmwareExecError) << c.number;
        EXPECT_EQ(LzsExecGetIecErrCode(), kIecFBNotSupported) << c.number;
        // The message for kIecFBNotSupported ends with the table and entry of the most recent
        // failing call.
        const std::string text = LzsGetFBErrorString(kIecFBNotSupported);
        EXPECT_EQ(text, std::string("FIRMWARE : called FB not available. ") + c.ending) << c.number;
    }
}

uint8_t block_ok() { return kIecOK; }
uint8_t block_hardware() { return kIecHardwareError; }
uint8_t block_general() { return kIecGeneralError; }
uint8_t block_oem() { return kIecOemError01; }

TEST_F(Exec, BlockResultDecidesAndTheLastFailureNamesItself)
{
    // A 130-entry table built once by an immediately invoked lambda; entries not set stay null.
    static const std::array<tLzsIecFB, 130> table = [] {
        std::array<tLzsIecFB, 130> t{};
        t[1] = block_ok;
        t[2] = block_hardware;
        t[7] = block_general;
        t[123] = block_general;
        t[124] = block_oem;
        return t;
    }();
    // Table 3 is replaced by these 130 entries until LzsExecInitFrmwBlcks restores the built-in
    // tables.
    LzsExecSetFBTable(3, table.data(), table.size());

    Error_g = 0;
    // 0xC001 is table 3, entry 1, which returns kIecOK: the call returns 255 and leaves Error_g at
    // 0.
    EXPECT_EQ(LzsExecFrmwFnct(0xC001), 255);
    EXPECT_EQ(Error_g, 0);
    EXPECT_EQ(LzsExecGetIecErrCode(), kIecOK);

    EXPECT_EQ(LzsExecFrmwFnct(0xC002), 0);
    EXPECT_EQ(Error_g, kIpFirmwareExecError);
    EXPECT_STREQ(LzsGetFBErrorString(kIecHardwareError), "FIRMWARE : error accessing the hardware. Group:3,ID:2      ");

    // A longer entry number is overwritten completely by a shorter one.
    EXPECT_EQ(LzsExecFrmwFnct(0xC07B), 0);
    EXPECT_EQ(LzsExecFrmwFnct(0xC007), 0);
    EXPECT_STREQ(LzsGetFBErrorString(kIecGeneralError), "FIRMWARE : general error. Group:3,ID:7      ");

    // A controller-specific code has no message: nothing is written, the report is unspecified.
    EXPECT_EQ(LzsExecFrmwFnct(0xC07C), 0);
    EXPECT_EQ(LzsExecGetIecErrCode(), kIecOemError01);

    // The built-in tables come back with the initialisation.
    LzsExecInitFrmwBlcks();
    // After the initialisation, table 3 has its single built-in entry again, so entry 1 is past
    // its end and reported as not supported.
    EXPECT_EQ(LzsExecFrmwFnct(0xC001), 0);
    EXPECT_EQ(LzsExecGetIecErrCode(), kIecFBNotSupported);
}

// ---------------------------------------------------------------------------------------------
// Variables by name.

struct VarRec {
    std::string path;
    std::string name;
    std::array<uint16_t, 7> des;
};

// Layout: a count word, then for each record a size word, a name-length word, the name, a
// path-length word, the path and seven descriptor words. "MAIN"/"COUNTER" gives 4 + 7 + 2 + 4 + 14
// = 31 bytes. count is written as given, so it may differ from the number of records.
Bytes var_records(const std::vector<VarRec>& recs, uint16_t count)
{
    Bytes out(2, 0);
    LzsMemAbsSetWord(out.data(), count);
    for (const VarRec& r : recs) {
        const std::size_t at = out.size();
        const std::size_t size = 4 + r.name.size() + 2 + r.path.size() + 14;
        out.resize(at + size);
        uint8_t* p = &out[at];
        LzsMemAbsSetWord(p, static_cast<uint16_t>(size));
        LzsMemAbsSetWord(p + 2, static_cast<uint16_t>(r.name.size()));
        std::memcpy(p + 4, r.name.data(), r.name.size());
        LzsMemAbsSetWord(p + 4 + r.name.size(), static_cast<uint16_t>(r.path.size()));
        std::memcpy(p + 6 + r.name.size(), r.path.data(), r.path.size());
        for (std::size_t i = 0; i < 7; ++i) LzsMemAbsSetWord(p + 6 + r.name.size() + r.path.size() + 2 * i, r.des[i]);
    }
    return out;
}

class Vars : public testing::Test {
protected:
    KernelEnv env;
    // Program 0 of the small resource with variable-table segments added in its slots 8 to 11.
    uint8_t load(const std::vector<zorv::test::SegmentSpec>& tables)
    {
        zorv::test::ResourceSpec res = zorv::test::small_resource();
        res.programs[0].max_seg_nr = 11;
        for (const auto& t : tables) res.programs[0].segments.push_back(t);
        res.programs[1].max_seg_nr = 15;
        for (auto& s : res.programs[1].segments) s.number = static_cast<tPlcSegNr>(s.number + 6);
        for (auto& s : res.programs[1].segments) {
            if (s.number == 12) LzsMemAbsSetWord(s.bytes.data() + kSegHeaderOffSecundarySeg, 13);
            if (s.number == 13) LzsMemAbsSetWord(s.bytes.data() + kSegHeaderOffSecundarySeg, 12);
        }
        res.programs[1].segments[2] = {14, zorv::test::make_linker_table({{15, 13, {0xAB, 0xCD}}})};
        res.programs[1].main_inst = 15;
        return zorv::test::load_resource(res);
    }
    // The path is copied into a writable buffer because the look-up turns the caller's string into
    // upper case in place.
    static std::array<uint16_t, 7> info(const char* path, uint8_t* found)
    {
        std::array<char, 128> buf{};
        std::strncpy(buf.data(), path, buf.size() - 1);
        tVarDes d{};
        *found = LzsVarGetVarInfo(buf.data(), &d);
        return {d.wTyp, d.wSize, d.wProg, d.wSeg, d.wOff, d.wBit, d.wScope};
    }
};

// COUNTER: 2 bytes at offset 8 of program 1's segment 15, the instance whose address is checked in
// SingleSegmentAndAddresses.
const std::array<uint16_t, 7> kCounter{3, 2, 1, 15, 8, 0, 1};
const std::array<uint16_t, 7> kLimit{4, 4, 1, 15, 10, 0, 1};
const std::array<uint16_t, 7> kFlag{1, 1, 0, 1, 9, 3, 2};

TEST_F(Vars, LookUpOverAChainOfTables)
{
    // First segment: its own two records, successor 10; last segment: the count of the chain.
    ASSERT_EQ(load({{8, zorv::test::make_segment(kPlcSegVarTable, 10,
                                                 var_records({{"MAIN", "COUNTER", kCounter}, {"MAIN", "LIMIT", kLimit}}, 2))},
                    {10, zorv::test::make_segment(kPlcSegVarTable2, kLzsVarTableEnd,
                                                  var_records({{"GLOBALS", "FLAG", kFlag}}, 3))}}),
              0);
    struct Case {
        const char* path;
        uint8_t found;
        std::array<uint16_t, 7> des;
    };
    // Names match whatever their case, but only as a whole: a shorter or longer name, a path
    // without its dot, or an empty path finds nothing.
    const Case cases[] = {
        {"MAIN.COUNTER", 0xFF, kCounter}, {"main.counter", 0xFF, kCounter}, {"Main.Limit", 0xFF, kLimit},
        {"GLOBALS.FLAG", 0xFF, kFlag},    {"MAIN.COUNTE", 0, {}},           {"MAIN.COUNTERS", 0, {}},
        {"MAINCOUNTER", 0, {}},           {"", 0, {}},
    };
    for (const Case& c : cases) {
        // Preset to 1, so a result of 0 shows the look-up wrote it.
        uint8_t found = 1;
        const auto des = info(c.path, &found);
        EXPECT_EQ(found, c.found) << c.path;
        if (c.found) {
            EXPECT_EQ(des, c.des) << c.path;
        }
    }
    // The caller's string is left in upper case.
    std::array<char, 16> buf{"main.counter"};
    tVarDes d{};
    LzsVarGetVarInfo(buf.data(), &d);
    EXPECT_STREQ(buf.data(), "MAIN.COUNTER");
    // A null descriptor or a null path is answered with 0.
    EXPECT_EQ(LzsVarGetVarInfo(buf.data(), nullptr), 0);
    EXPECT_EQ(LzsVarGetVarInfo(nullptr, &d), 0);
}

TEST_F(Vars, SingleSegmentAndAddresses)
{
    ASSERT_EQ(load({{8, zorv::test::make_segment(kPlcSegVarTable, kLzsVarTableEnd,
                                                 var_records({{"MAIN", "COUNTER", kCounter},
                                                              {"MAIN", "OUTSIDE", {3, 4, 1, 15, 16, 0, 1}},
                                                              {"MAIN", "NOSEG", {3, 4, 1, 40, 8, 0, 1}}},
                                                             3))}}),
              0);
    std::array<char, 32> a{"MAIN.COUNTER"};
    uint8_t* p = LzsVarGetVarAddress(a.data());
    ASSERT_NE(p, nullptr);
    // The address is the start of instance 15 plus the variable's offset of 8.
    EXPECT_EQ(p, LzsSegGetSegFromPrgAndNum(1, 15) + 8);
    // Instance 15 holds 8 + 10 bytes: a 4-byte variable at 16 would end past it.
    std::array<char, 32> b{"MAIN.OUTSIDE"};
    EXPECT_EQ(LzsVarGetVarAddress(b.data()), nullptr);
    std::array<char, 32> c{"MAIN.NOSEG"};
    EXPECT_EQ(LzsVarGetVarAddress(c.data()), nullptr);
    std::array<char, 32> d{"MAIN.NONE"};
    EXPECT_EQ(LzsVarGetVarAddress(d.data()), nullptr);
}

TEST_F(Vars, MalformedTablesFindNothing)
{
    struct Case {
        const char* what;
        std::vector<zorv::test::SegmentSpec> tables;
    };
    Bytes too_long = var_records({{"MAIN", "COUNTER", kCounter}}, 1);
    // Offset 2 is the first record's size word, just after the count word.
    LzsMemAbsSetWord(too_long.data() + 2, 200);  // record size beyond the segment
    Bytes zero_size = var_records({{"MAIN", "X", kCounter}, {"MAIN", "COUNTER", kCounter}}, 2);
    LzsMemAbsSetWord(zero_size.data() + 2, 0);
    Bytes long_name = var_records({{"MAIN", "COUNTER", kCounter}}, 1);
    LzsMemAbsSetWord(long_name.data() + 4, 0x4000);  // name length beyond its record
    // The count claims 9 records while only one follows.
    Bytes more_records = var_records({{"MAIN", "X", kCounter}}, 9);  // count beyond the records
    // The chain cases require a successor of type kPlcSegVarTable2 that exists in the program and
    // does not name itself.
    const Case cases[] = {
        {"wrong type", {{8, zorv::test::make_segment(kPlcSegVarTable2, kLzsVarTableEnd, var_records({{"MAIN", "COUNTER", kCounter}}, 1))}}},
        {"record beyond the segment", {{8, zorv::test::make_segment(kPlcSegVarTable, kLzsVarTableEnd, too_long)}}},
        {"record of size 0", {{8, zorv::test::make_segment(kPlcSegVarTable, kLzsVarTableEnd, zero_size)}}},
        {"name beyond its record", {{8, zorv::test::make_segment(kPlcSegVarTable, kLzsVarTableEnd, long_name)}}},
        {"count beyond the records", {{8, zorv::test::make_segment(kPlcSegVarTable, kLzsVarTableEnd, more_records)}}},
        {"successor of the wrong type",
         {{8, zorv::test::make_segment(kPlcSegVarTable, 10, var_records({}, 0))},
          {10, zorv::test::make_segment(kPlcSegVarTable, kLzsVarTableEnd, var_records({{"MAIN", "COUNTER", kCounter}}, 1))}}},
        {"successor missing", {{8, zorv::test::make_segment(kPlcSegVarTable, 11, var_records({}, 0))}}},
        {"chain back to itself", {{8, zorv::test::make_segment(kPlcSegVarTable, 10, var_records({}, 0))},
                                  {10, zorv::test::make_segment(kPlcSegVarTable2, 10, var_records({}, 0))}}},
        {"no table", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case's resource is deleted before the next one is loaded.
        LzsTdtDelTaskDefSeg();
        ASSERT_EQ(load(c.tables), 0);
        uint8_t found = 1;
        info("MAIN.COUNTER", &found);
        EXPECT_EQ(found, 0);
    }
}

}  // namespace
