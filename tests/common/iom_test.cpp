// Module-list maintenance: adding entries with their address conversion, error states, and
// the poll period codes.
#include "common/iom.h"

#include <gtest/gtest.h>

namespace {

// Every test starts from emptied main and extra lists and leaves both parameter arrays zeroed, so
// no entry carries over into the next test.
class ModuleList : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_all_module();
        clear_all_extra_module();
    }
    void TearDown() override
    {
        IOM_PARA_ADDR.fill(0);
        IOM_EXTRA_PARA_ADDR.fill(0);
    }
    // Decodes entry i of the main list from its raw bytes; entry i begins i * IOM_ENTRY_SIZE bytes
    // into IOM_PARA_ADDR.
    static IOMConfig main(std::size_t i) { return iom_config_get(IOM_PARA_ADDR.data() + i * IOM_ENTRY_SIZE); }
};

TEST(PeriodCode, DecodesUnitAndCountIntoPasses)
{
    struct Case {
        uint8_t code;
        uint32_t passes;
    };
    // The high three bits pick a multiplier and the low five bits a count. For example, 0x62 is
    // multiplier 3 (1000) times count 2, giving 2000 passes, and 0xA3 is 60000 times 3. Codes 0x00
    // and 0xFF mean never scan, while 0x20, a count of 0, gives 0 passes.
    const Case cases[] = {
        {0x00, IOM_SCAN_NEVER}, {0xFF, IOM_SCAN_NEVER}, {0x01, 1},      {0x1F, 31},       {0x20, 0},
        {0x21, 10},             {0x41, 100},            {0x62, 2000},   {0x81, 6000},     {0xA3, 180000},
        {0xC1, 360000},         {0xE1, 3600000},        {0xFE, 30 * 3600000u},
    };
    for (const auto& c : cases) EXPECT_EQ(read_scan_time(c.code), c.passes) << std::hex << int(c.code);
}

TEST_F(ModuleList, AddFillsTheFirstFreeEntryWithZeroBasedAddresses)
{
    // add_module returns the index it filled; here the destination 40101 is stored as index 100
    // and the source 40001 as 0.
    ASSERT_EQ(add_module(161, 1, 3, 0x21, 40001, 40001, 1), 0u);
    EXPECT_EQ(add_module(161, 5, 3, 0x21, 40101, 40001, 10), 1u);
    const IOMConfig e = main(1);
    EXPECT_EQ(e.module_type, 161);
    EXPECT_EQ(e.module_address, 5);
    EXPECT_EQ(e.signal_type, 3);
    EXPECT_EQ(e.scan_time, 0x21);
    EXPECT_EQ(e.d_address, 100);
    EXPECT_EQ(e.s_address, 0);
    EXPECT_EQ(e.reg_num, 10);

    // A freed entry in the middle is the next one filled.
    IOM_PARA_ADDR[0] = IOM_FREE_ENTRY;
    // Writing IOM_FREE_ENTRY into entry 0 makes it the lowest free entry, so it is reused before
    // index 2.
    EXPECT_EQ(add_module(162, 2, 4, 0x41, 30001, 30001, 1), 0u);
}

TEST_F(ModuleList, AddressesConvertByFunction)
{
    struct Case {
        uint8_t signal_type;
        uint16_t d, s;        // as given
        uint16_t d_index, s_index;
    };
    // Each row gives the stored zero-based pair for one signal type. Type 2 subtracts 10001 from
    // both, 4 subtracts 30001, types 1, 5 and 15 subtract 1, and types 3, 6 and 16 subtract 40001.
    // Types 0x85 and 0x9F convert only the destination, and 0x20 keeps both. In 16-bit arithmetic,
    // type 3 with 1 gives 1 - 40001 + 65536 = 25536.
    const Case cases[] = {
        {2, 10005, 10003, 4, 2},    {4, 30010, 30001, 9, 0},    {1, 1, 8, 0, 7},       {5, 3, 4, 2, 3},
        {15, 16, 1, 15, 0},         {6, 40002, 40003, 1, 2},    {16, 40001, 40010, 0, 9}, {0x85, 40010, 7, 9, 7},
        {0x9F, 40001, 40001, 0, 40001}, {0x20, 123, 456, 123, 456}, {3, 1, 1, 25536, 25536},  // 16-bit wrap
    };
    for (const auto& c : cases) {
        // Each row starts from an empty list, so the entry under test is always index 0.
        clear_all_module();
        ASSERT_EQ(add_module(161, 1, c.signal_type, 0x21, c.d, c.s, 1), 0u);
        EXPECT_EQ(main(0).d_address, c.d_index) << int(c.signal_type);
        EXPECT_EQ(main(0).s_address, c.s_index) << int(c.signal_type);
    }
}

TEST_F(ModuleList, AFullListReturnsItsSize)
{
    for (std::size_t i = 0; i < IOM_PARA_COUNT; ++i) ASSERT_EQ(add_module(161, 1, 3, 0x21, 40001, 40001, 1), i);
    // With every entry taken, the list size itself is returned instead of an index; the extra list
    // behaves the same with its own size.
    EXPECT_EQ(add_module(161, 1, 3, 0x21, 40001, 40001, 1), IOM_PARA_COUNT);
    for (std::size_t i = 0; i < IOM_EXTRA_PARA_COUNT; ++i) ASSERT_EQ(add_extra_module(1, 1, 3, 0x21, 40001, 40001, 1), i);
    EXPECT_EQ(add_extra_module(1, 1, 3, 0x21, 40001, 40001, 1), IOM_EXTRA_PARA_COUNT);
}

TEST_F(ModuleList, ErrorStatesAreReadAndClearedPerEntryAndForAll)
{
    add_module(161, 1, 3, 0x21, 40001, 40001, 1);
    add_module(161, 2, 3, 0x21, 40001, 40001, 1);
    for (std::size_t i = 0; i < 2; ++i) {
        uint8_t* e = iom_entry(iom_ref_main(i));
        iom_set_state(e, 1);
        iom_count_error(e);
        iom_count_error(e);
    }
    // Both outputs start at 9 so the checks show that get_module_err really wrote them.
    uint8_t err = 9;
    uint16_t count = 9;
    get_module_err(1, &err, &count);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(count, 2);
    clear_module_err(1);
    get_module_err(1, &err, &count);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(count, 0);
    get_module_err(0, &err, &count);
    EXPECT_EQ(count, 2) << "the other entry keeps its count";

    // An index equal to the list size lies outside the list: clearing does nothing, and reading
    // reports state 0 and count 0.
    clear_module_err(IOM_PARA_COUNT);  // beyond the list: nothing
    get_module_err(IOM_PARA_COUNT, &err, &count);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(count, 0);

    clear_all_module_err();
    get_module_err(0, &err, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(main(0).module_address, 1) << "only the error state is cleared";

    // The extra list has its own entries and error functions, reached here through iom_extra_entry
    // rather than iom_entry.
    add_extra_module(7, 3, 3, 0x21, 40001, 40001, 1);
    iom_count_error(iom_extra_entry(0));
    get_extra_module_err(0, &err, &count);
    EXPECT_EQ(count, 1);
    clear_all_extra_module_err();
    get_extra_module_err(0, &err, &count);
    EXPECT_EQ(count, 0);
}

}  // namespace
