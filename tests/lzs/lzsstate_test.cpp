// Status flags, the mode word derived from them and program mode, and its report.
#include "lzs/lzsstate.h"

#include "lzs/lzsdsv.h"
#include "support/lzs_resource.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

using zorv::test::KernelEnv;

// Each test gets a fresh KernelEnv. Constructing one leaves only the ready flag set, the mode word
// at 1 and program mode at 0xFF, as ModeStart checks. So no test sees flags or a mode word left by
// another.
class Mode : public testing::Test {
protected:
    KernelEnv env;
    // The records queued for the next receipt.
    static std::vector<uint8_t> pending()
    {
        // The handler writes whole records into the 256-byte buffer and returns how many bytes it
        // wrote. Only that prefix is returned. Reading consumes the queue, as the empty result
        // after a repeated update shows.
        std::array<uint8_t, 256> buf{};
        const uint16_t n = LzsDsvExecEventHdlr(0, buf.data(), buf.size(), 0);
        return {buf.begin(), buf.begin() + n};
    }
    static void set_only(tLzsSysFlag flags)
    {
        // Clear every flag first (any value but 1 clears), then set exactly the wanted ones. A
        // flag from an earlier case can then never carry into the next one.
        LzsSysSetStatus(0xFFFF, 0);
        LzsSysSetStatus(flags, 1);
    }
};

// kValid holds the four flags of a loaded resource. The download cases show that lacking some of
// them changes the high part of the word.
constexpr tLzsSysFlag kValid = kLzsSysFlagReady | kLzsSysFlagTaskDefTable | kLzsSysFlagSegTables | kLzsSysFlagResourceValid;
constexpr tLzsSysFlag kIn = kLzsSysFlagLoggedIn;

TEST_F(Mode, WordFollowsFlagsAndProgramMode)
{
    struct Case {
        const char* what;
        tLzsSysFlag flags;
        uint8_t program_mode;
        tLzsStatus mode;
    };
    // When logged in, the low part of the word repeats the flags. A high part is added only with
    // program mode on and no event task pending. For example, valid and stopped gives 0x390000 |
    // flags, and with program mode 0 only the flags remain. A net error clears bit 0 while logged
    // in and clears everything while logged out. Without the login flag only 0x1 is left.
    const Case cases[] = {
        {"not logged in: only ready", kValid | kLzsSysFlagRun, 0xFF, 0x1},
        {"valid and stopped", kValid | kIn, 0xFF, 0x390000u | kValid | kIn},
        {"valid and stopped, program mode off", kValid | kIn, 0, kValid | kIn},
        {"running", kValid | kIn | kLzsSysFlagRun, 0xFF, 0x40000u | kValid | kIn | kLzsSysFlagRun},
        {"running, program mode off", kValid | kIn | kLzsSysFlagRun, 0, kValid | kIn | kLzsSysFlagRun},
        {"event task pending", kValid | kIn | kLzsSysFlagEventTask, 0xFF, kValid | kIn | kLzsSysFlagEventTask},
        {"download, no tables yet", kLzsSysFlagReady | kIn | kLzsSysFlagDownload | kLzsSysFlagTaskDefTable, 0xFF,
         0x10000u | kLzsSysFlagReady | kIn | kLzsSysFlagDownload | kLzsSysFlagTaskDefTable},
        {"download with tables", kValid | kIn | kLzsSysFlagDownload, 0xFF, 0x30000u | kValid | kIn | kLzsSysFlagDownload},
        {"link lost, logged in", kValid | kIn | kLzsSysFlagNetError, 0xFF, (kValid | kIn | kLzsSysFlagNetError) & ~1u},
        {"link lost, logged out", kLzsSysFlagReady | kLzsSysFlagNetError, 0xFF, 0},
    };
    for (const Case& c : cases) {
        set_only(c.flags);
        // Program mode is written straight into the global. The word changes only on
        // LzsSysUpdateMode, so the update must follow both writes.
        bProgramModeSet = c.program_mode;
        LzsSysUpdateMode();
        EXPECT_EQ(LzsSysGetMode(), c.mode) << c.what;
    }
}

TEST_F(Mode, ReportIsQueuedOnlyWhenTheWordChanges)
{
    // Drops whatever earlier setup queued, so the next check sees only this update's record.
    pending();
    set_only(kValid | kIn);
    LzsSysUpdateMode();
    EXPECT_EQ(pending(), (std::vector<uint8_t>{1, 0x3B, 0x00, 0x39, 0x00}));
    // The word is unchanged, so nothing is queued. LzsSysSendMode below queues the same five-byte
    // record regardless.
    LzsSysUpdateMode();
    EXPECT_TRUE(pending().empty());
    LzsSysSendMode();
    EXPECT_EQ(pending().size(), 5u);
}

TEST_F(Mode, ProgramModeChangeRecomputesTheWord)
{
    set_only(kValid | kIn);
    // LzsSetProgramMode stores any nonzero request as 0xFF and recomputes the word itself, without
    // an explicit LzsSysUpdateMode.
    LzsSetProgramMode(0);
    EXPECT_EQ(bProgramModeSet, 0);
    EXPECT_EQ(LzsSysGetMode(), tLzsStatus{kValid | kIn});
    LzsSetProgramMode(3);
    EXPECT_EQ(bProgramModeSet, 0xFF);
    EXPECT_EQ(LzsSysGetMode(), 0x390000u | kValid | kIn);
}

TEST_F(Mode, StatusQueryIsTrueForAnyBitOfTheMask)
{
    set_only(kLzsSysFlagLoggedIn);
    // The query returns 0xFF when any bit of the mask is set. Both the login flag and the download
    // flag fall inside 0x0006, while the ready flag alone does not.
    EXPECT_EQ(LzsSysGetStatus(0x0006), 0xFF);
    set_only(kLzsSysFlagDownload);
    EXPECT_EQ(LzsSysGetStatus(0x0006), 0xFF);
    set_only(kLzsSysFlagReady);
    EXPECT_EQ(LzsSysGetStatus(0x0006), 0);
    LzsSysSetStatus(kLzsSysFlagRun, 2);  // any value but 1 clears
    EXPECT_EQ(LzsSysGetFlags(), kLzsSysFlagReady);
}

TEST_F(Mode, ReportWaitsWhenItDoesNotFit)
{
    std::array<uint8_t, 5> buf{};
    // The report needs five bytes. With room for four the callback returns 0xFFFF and writes
    // nothing, so the record stays queued until a larger buffer comes.
    EXPECT_EQ(LzsSysCallback(0, buf.data(), 4, 0), 0xFFFF);
    EXPECT_EQ(LzsSysCallback(0, buf.data(), 5, 0), 5);
    EXPECT_EQ(buf[0], 1);
}

TEST(ModeStart, ColdStartLeavesOnlyReadyAndProgramModeOn)
{
    KernelEnv env;
    EXPECT_EQ(LzsSysGetFlags(), kLzsSysFlagReady);
    EXPECT_EQ(LzsSysGetMode(), 1u);
    EXPECT_EQ(bProgramModeSet, 0xFF);
}

}  // namespace
