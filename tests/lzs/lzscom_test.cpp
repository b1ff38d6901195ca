// Command server on the block link: dispatch rules, the receipt's record order, requested data,
// lock time and the log-in time-out on a test tick, malformed packages and continuations.
#include "lzs/lzscom.h"

#include "common/le.h"
#include "lzs/lzsdsv.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsinfo.h"
#include "lzs/lzsstate.h"
#include "lzs/v24/netv24.h"
#include "oem/lzsenv.h"
#include "support/link_line.hpp"
#include "support/lzs_resource.hpp"
#include "zorvd.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace zorv::test {
namespace {

using Bytes = std::vector<uint8_t>;

// g_tick is the only clock the command server and the link see; SetUp puts it at 1000, and time
// moves only when a test changes it.
uint32_t g_tick = 0;
uint32_t test_tick() { return g_tick; }

// package builds a command package: code byte, a one-byte parameter length, then the parameters.
Bytes package(uint8_t code, const Bytes& params)
{
    Bytes p{code, static_cast<uint8_t>(params.size())};
    for (const uint8_t b : params) p.push_back(b);  // GCC 12 -O3 misreads insert/copy here
    return p;
}

// Handlers put behind table codes by the tests.
int g_calls = 0;
// counting_handler counts its calls in g_calls, which SetUp clears, to show whether dispatch
// reached a handler.
uint8_t counting_handler(tLzsPSCmd*)
{
    ++g_calls;
    return kLzsSuccess;
}
// appending_failure puts three fixed bytes into the receipt through LzsCsvSetExtRetCode and fails,
// so a test can see where handler records go relative to pending events.
uint8_t appending_failure(tLzsPSCmd*)
{
    const std::array<uint8_t, 3> rec{kLzsWatchID, 0x34, 0x12};
    LzsCsvSetExtRetCode(0, rec.data(), rec.size());
    return kLzsGeneralError;
}

class CommandServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_tick = 1000;
        g_calls = 0;
        LzsCmdSetTickSource(test_tick);
        NetSetTickSource(test_tick);
    }
    void TearDown() override
    {
        // Every row 0..255 is cleared so that handlers set by one test are not dispatched in the
        // next; the tick sources go back to none.
        for (int code = 0; code < 256; ++code) LzsCsvSetCmdHandler(static_cast<uint8_t>(code), nullptr);
        LzsCmdSetTickSource(nullptr);
        NetSetTickSource(nullptr);
    }

    // Sends a one-block package, runs one command step and returns the receipt that went out
    // (result, length, records), after checking the acknowledge and the frame header.
    Bytes exchange(const Bytes& pkg, uint8_t type = 1)
    {
        // The package goes in as one block marked 0xFF, and a single LzsCmdMainLoop call handles
        // it.
        line_.feed(make_block(0xFF, pkg, type));
        LzsCmdMainLoop();
        return receipt_after_ack();
    }
    Bytes receipt_after_ack()
    {
        Bytes out = line_.written();
        // The output must start with the acknowledge byte 0xF0, then a 4-byte little-endian length
        // and a type byte; anything shorter gives an empty result, which fails the caller's
        // checks.
        if (out.size() < 6 || out[0] != 0xF0) return {};
        // The length counts everything after the acknowledge and the length field itself, which is
        // out.size() - 5, so the type byte is included.
        EXPECT_EQ(le_get32(&out[1]), out.size() - 5) << "one frame, length counts the type";
        EXPECT_EQ(out[5], 3) << "receipt frame type";
        // What remains is result byte, 16-bit record length, records.
        return Bytes(out.begin() + 6, out.end());
    }
    Bytes login()
    {
        return exchange(package(kLzsCmdLogin, {0x80, 0x08, 1, 2, 3, 0}));
    }
    // records checks that the little-endian length at bytes 1..2 equals what follows, and returns
    // the records alone; a receipt of under 3 bytes gives an empty result.
    static Bytes records(const Bytes& receipt)
    {
        if (receipt.size() < 3) return {};
        EXPECT_EQ(le_get16(&receipt[1]), receipt.size() - 3);
        return Bytes(receipt.begin() + 3, receipt.end());
    }

    LinkLine line_;
    KernelEnv env_;
};

TEST_F(CommandServer, BeforeLogInEveryReceiptIsTheBareHeaderWith250)
{
    // Result 250 with a record length of 0.
    EXPECT_EQ(exchange(package(kLzsCmdGetPlcVer, {})), (Bytes{250, 0, 0}));
    // The refusal (253) was registered: its notification follows the mode report and the
    // capabilities.
    const Bytes in = login();
    // 3 header bytes, a 5-byte mode report, the capability record and the 1-byte error
    // notification.
    ASSERT_EQ(in.size(), 3u + 5 + kLzsExtCapRecSize + 1);
    EXPECT_EQ(in[0], 0);
    EXPECT_EQ(in[3], kLzsStateChg);
    EXPECT_EQ(in[8], kLzsExtCap);
    EXPECT_EQ(in.back(), kLzsError);
    EXPECT_EQ(LoggedInProgSysVersion.bVerMajor, 1);
    EXPECT_EQ(LoggedInProgSysVersion.bVerRevision, 3);
    const Bytes ver = exchange(package(kLzsCmdGetPlcVer, {}));
    EXPECT_EQ(ver[0], 0);
    // The log-in did not consume the notification: it comes again after the version record.
    EXPECT_EQ(le_get16(&ver[1]), kLzsPlcVerRecSize + 1) << "the version, then the repeated notification";
}

TEST_F(CommandServer, MainLoopTakesACommandOnEveryEleventhPass)
{
    line_.feed(make_block(0xFF, package(kLzsCmdGetPlcVer, {})));
    MainLoopState s;
    // Ten passes leave the block unread; only the eleventh takes it.
    for (int i = 0; i < 10; ++i) main_loop_pass(s);
    EXPECT_TRUE(line_.written().empty());
    main_loop_pass(s);
    // Still not logged in, so the bare 250 receipt.
    EXPECT_EQ(receipt_after_ack(), (Bytes{250, 0, 0}));
}

TEST_F(CommandServer, ProgramModeOffRefusesProgrammingCommandsWithoutRunningThem)
{
    login();
    LzsCsvSetCmdHandler(kLzsCmdDwlResource, counting_handler);
    LzsCsvSetCmdHandler(kLzsCmdGetResVer, counting_handler);
    LzsSetProgramMode(0);
    // Output since the log-in is read and dropped, so each exchange below sees only its own
    // receipt.
    line_.written();
    struct Case {
        uint8_t code;
        uint8_t result;
    };
    // Download, set-state and reset are refused with the maintenance-mode error; GetResVer is
    // allowed.
    for (const Case c : {Case{kLzsCmdDwlResource, kLzsMaintenanceModeErr}, Case{kLzsCmdSetState, kLzsMaintenanceModeErr},
                         Case{kLzsCmdReset, kLzsMaintenanceModeErr}, Case{kLzsCmdGetResVer, kLzsSuccess}}) {
        EXPECT_EQ(exchange(package(c.code, {1})).at(0), c.result) << "code " << int(c.code);
    }
    EXPECT_EQ(g_calls, 1) << "only the command allowed without program mode ran";
    LzsSetProgramMode(0xFF);
    EXPECT_EQ(exchange(package(kLzsCmdDwlResource, {})).at(0), kLzsSuccess);
    EXPECT_EQ(g_calls, 2);
}

TEST_F(CommandServer, ContinuationCodesAndRowsWithoutHandlerAreUnknownFromTheLink)
{
    login();
    LzsCsvSetCmdHandler(kLzsCmdContDwlRes, counting_handler);
    // A handler is set for kLzsCmdContDwlRes, yet it is still unknown from the link; codes 0 and
    // 201 have no handler at all.
    for (uint8_t code : {kLzsCmdContDwlRes, kLzsCmdMultiSetVariableCont, kLzsCmdDwlWithoutStop, uint8_t{0}, uint8_t{201}}) {
        EXPECT_EQ(exchange(package(code, {})).at(0), kLzsUnknownCmd) << "code " << int(code);
    }
    EXPECT_EQ(g_calls, 0);
    // 0 from the setter means code 201 has no row in the table.
    EXPECT_EQ(LzsCsvSetCmdHandler(201, counting_handler), 0) << "no row to put a handler in";
}

TEST_F(CommandServer, ReceiptHoldsHandlerRecordsThenEventsInHandleOrder)
{
    login();
    LzsCsvSetCmdHandler(kLzsCmdGetResVer, appending_failure);
    // Setting the mode here queues a mode report before the command runs.
    LzsSetProgramMode(0);  // the mode word changes: a mode report is pending
    const Bytes r = exchange(package(kLzsCmdGetResVer, {}));
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[0], kLzsGeneralError);
    const Bytes recs = records(r);
    // The handler's 3 bytes, a 5-byte mode report and a 1-byte error notification.
    ASSERT_EQ(recs.size(), 3u + 5 + 1);
    EXPECT_EQ(Bytes(recs.begin(), recs.begin() + 3), (Bytes{kLzsWatchID, 0x34, 0x12})) << "the handler's record first";
    EXPECT_EQ(recs[3], kLzsStateChg) << "then the mode report (handle 0)";
    EXPECT_EQ(recs[8], kLzsError) << "then the error notification (handle 2)";
    EXPECT_EQ(LzsInfGetLastError(), kLzsGeneralError);
}

TEST_F(CommandServer, RequestedDataKeepsToItsLimitAndIsTheOnlyAnswer)
{
    login();
    // Queues the capability record, with the mode report and the error, as pending data.
    LzsDsvSignalEvent(0, LzsInfExtCapCallback, LzsSysGetCapEventHandle());
    LzsInfRegisterError(0, kLzsGeneralError);

    // A limit of 2 bytes is answered with a bare 250 receipt.
    EXPECT_EQ(exchange(package(kLzsCmdRequestData, {2, 0})), (Bytes{250, 0, 0}));
    // A limit of 10 takes the 5-byte mode report and the 1-byte error, 6 bytes, while the
    // capability record stays pending.
    const Bytes small = exchange(package(kLzsCmdRequestData, {10, 0}));
    EXPECT_EQ(small.at(0), 0);
    const Bytes got = records(small);
    ASSERT_EQ(got.size(), 6u) << "the 41-byte record does not fit, the smaller ones go";
    EXPECT_EQ(got[0], kLzsStateChg);
    EXPECT_EQ(got[5], kLzsError);
    EXPECT_TRUE(LzsDsvIsEventPending(0, LzsSysGetCapEventHandle()));

    // 0xFFFF asks for all; the pending capability record and the error notification come out.
    const Bytes all = exchange(package(kLzsCmdRequestData, {0xFF, 0xFF}));
    EXPECT_EQ(records(all).size(), kLzsExtCapRecSize + 1u) << "the limit is at most 2176; the record waited";
}

TEST_F(CommandServer, SilenceEndsTheLogInAfterTheTimeOutPlusAnnouncedLockTime)
{
    login();
    ASSERT_TRUE(LzsSysGetStatus(kLzsSysFlagLoggedIn));
    const uint32_t t0 = g_tick;
    LzsCsvSendLockTime(0, 1000);
    KernelEnv::clear_receipt();
    // A 15000 ms time-out plus the 1000 ms lock time gives 16000: 15999 is still inside the limit
    // and 16001 is past it.
    g_tick = t0 + 15999;
    LzsCmdMainLoop();
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagLoggedIn));
    g_tick = t0 + 16001;
    LzsCmdMainLoop();
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagLoggedIn));
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagNetError));
    EXPECT_EQ(LzsInfGetLastError(), kLzsNetErrorLastSession);

    // Without a lock time the limit is 15000 ms; a command from the link ends a lock time.
    login();
    // The command that logs in again clears the net error left by the lapse.
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagNetError)) << "cleared by the command";
    LzsCsvSendLockTime(0, 1000);
    KernelEnv::clear_receipt();
    exchange(package(kLzsCmdGetPlcVer, {}));
    // The command from the link ended the announced lock time.
    EXPECT_EQ(dwLockedTime_g, 0u);
    const uint32_t t1 = g_tick;
    // At exactly 15000 ms the log-in holds; the limit must be passed, as 15001 shows.
    g_tick = t1 + 15000;
    LzsCmdMainLoop();
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagLoggedIn));
    g_tick = t1 + 15001;
    LzsCmdMainLoop();
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagLoggedIn));
}

TEST_F(CommandServer, TickWrapDoesNotEndTheLogIn)
{
    g_tick = 0xFFFFFF00u;
    login();
    // 0xFFFFFF00 + 0x200 wraps to 0x100, so an unsigned difference gives 512 ticks, far below the
    // time-out.
    g_tick = 0x100;  // 512 ms later, across the wrap
    LzsCmdMainLoop();
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagLoggedIn));
}

TEST_F(CommandServer, PackageShorterThanItsHeaderSaysIsAnswered250WithoutRunningTheHandler)
{
    login();
    LzsCsvSetCmdHandler(kLzsCmdSetVariableLong, counting_handler);
    LzsCsvSetCmdHandler(kLzsCmdGetResVer, counting_handler);
    // Each case is shorter than its own header, or longer than the command buffer allows.
    const std::vector<Bytes> broken = {
        {},                                // the type byte alone
        {kLzsCmdGetResVer},                // no length
        {kLzsCmdGetResVer, 4, 1, 2},       // two of four parameter bytes
        {kLzsCmdSetVariableLong, 0xFF, 0xFF, 1},  // a long length beyond the command buffer
    };
    for (const Bytes& pkg : broken) {
        const Bytes r = exchange(pkg);
        ASSERT_GE(r.size(), 1u);
        // Every broken package gets the record-size error.
        EXPECT_EQ(r[0], kLzsNetRecSizeError) << "package of " << pkg.size() << " bytes";
    }
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(exchange(package(kLzsCmdGetResVer, {})).at(0), kLzsSuccess) << "the next good package runs";
    EXPECT_EQ(g_calls, 1);
}

// A handler with a data transfer: command 23 announces the data size in parameter word 0 and
// keeps parameter byte 2 as its own state; continuation 136 takes the data.
Bytes g_cont_data;
// g_cont_data, g_cont_extra and g_cont_steps record what take_transfer received and how often it
// ran; the Continuation fixture clears them.
uint8_t g_cont_extra = 0;
int g_cont_steps = 0;
// Parameter bytes 0..1 give the size as a little-endian word, and byte 2 goes along as one extra
// byte for the continuation to return.
uint8_t start_transfer(tLzsPSCmd* pCmd)
{
    const uint8_t extra = pCmd->m_pParamLst[2];
    return LzsCsvStartContinuation(pCmd, kLzsCmdAddMulWatchInstrCont, le_get16(pCmd->m_pParamLst), &extra, 1);
}
// Each command step runs this while the transfer is queued. A status other than success is
// returned as it stands, before any data is copied.
uint8_t take_transfer(tLzsPSCmd* pCmd)
{
    ++g_cont_steps;
    tLzsContData d{};
    const uint8_t st = LzsCsvContinuationStep(pCmd, &d);
    if (st != kLzsSuccess) return st;
    g_cont_data.assign(d.m_pData, d.m_pData + d.m_dwReceived);
    g_cont_extra = d.m_wExtraSize == 1 ? d.m_pExtra[0] : 0;
    // Ending the continuation releases its buffer, so pool use falls back to the level noted in
    // SetUp.
    LzsCsvEndContinuation(&d);
    return kLzsSuccess;
}

// Continuation sets both handlers, logs in and notes the pool's use, so tests can check that the
// transfer buffer is released.
class Continuation : public CommandServer {
protected:
    void SetUp() override
    {
        CommandServer::SetUp();
        g_cont_data.clear();
        g_cont_extra = 0;
        g_cont_steps = 0;
        LzsCsvSetCmdHandler(kLzsCmdAddMulWatchInstr, start_transfer);
        LzsCsvSetCmdHandler(kLzsCmdAddMulWatchInstrCont, take_transfer);
        login();
        pool_before_ = KernelEnv::used();
    }
    uint32_t pool_before_ = 0;
};

TEST_F(Continuation, DataInTwoChunksThenOneReceiptAndTheBufferIsReleased)
{
    // Announces 6 data bytes, with 0x5A as the extra byte.
    EXPECT_EQ(exchange(package(kLzsCmdAddMulWatchInstr, {6, 0, 0x5A})).at(0), 0) << "the command is answered";
    // The transfer buffer is taken as soon as the command is answered.
    EXPECT_GT(KernelEnv::used(), pool_before_);

    // Nothing yet: the continuation waits without a receipt.
    LzsCmdMainLoop();
    EXPECT_TRUE(line_.written().empty());

    // What looks like a command is taken as data while the transfer is on.
    line_.feed(make_block(0xF0, package(kLzsCmdLogout, {}), 2));
    LzsCmdMainLoop();
    EXPECT_EQ(line_.written(), Bytes{0xF0}) << "chunk acknowledged, no receipt";
    // Four more bytes complete the announced 6.
    line_.feed(make_block(0x0F, Bytes{7, 8, 9, 10}));
    LzsCmdMainLoop();
    const Bytes r = receipt_after_ack();
    ASSERT_GE(r.size(), 1u);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(g_cont_data, (Bytes{kLzsCmdLogout, 0, 7, 8, 9, 10}));
    EXPECT_EQ(g_cont_extra, 0x5A);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagLoggedIn)) << "the log-out was data";
    EXPECT_EQ(KernelEnv::used(), pool_before_);

    EXPECT_EQ(exchange(package(kLzsCmdGetPlcVer, {})).at(0), 0) << "commands are received again";
}

TEST_F(Continuation, QueuedStepsKeepTheLogInAliveAndDoNotEndALockTime)
{
    exchange(package(kLzsCmdAddMulWatchInstr, {4, 0, 0}));
    LzsCsvSendLockTime(0, 500);
    // 40 passes of 1000 ticks each, well beyond the 15000 ms time-out, with the transfer step run
    // on every pass.
    for (int i = 1; i <= 40; ++i) {
        g_tick += 1000;
        LzsCmdMainLoop();
    }
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagLoggedIn));
    EXPECT_EQ(dwLockedTime_g, 500u);
    EXPECT_EQ(g_cont_steps, 40);
}

TEST_F(Continuation, PeerGoneBeforeTheDataFreesTheBufferAndTheNextConnectionIsServed)
{
    // Announces 100 bytes and sends none before the hang-up.
    exchange(package(kLzsCmdAddMulWatchInstr, {100, 0, 0}));
    line_.hang_up();
    LzsCmdMainLoop();
    EXPECT_EQ(KernelEnv::used(), pool_before_);
    EXPECT_EQ(LzsInfGetLastError(), kLzsNetErrorLastSession);

    line_.reconnect();
    const Bytes r = exchange(package(kLzsCmdGetPlcVer, {}));
    ASSERT_GE(r.size(), 1u);
    EXPECT_EQ(r[0], 0) << "taken as a command, not as the transfer's data";
    // The transfer handler ran only on the pass after the hang-up.
    EXPECT_EQ(g_cont_steps, 1);
}

TEST_F(Continuation, DataLargerThanAnnouncedBreaksTheLinkAndFreesTheBuffer)
{
    // Announces 3 bytes, then sends 4.
    exchange(package(kLzsCmdAddMulWatchInstr, {3, 0, 0}));
    line_.feed(make_block(0xFF, Bytes{1, 2, 3, 4}, 2));
    LzsCmdMainLoop();
    EXPECT_TRUE(line_.written().empty()) << "no acknowledge, no receipt";
    EXPECT_EQ(KernelEnv::used(), pool_before_);
    EXPECT_EQ(exchange(package(kLzsCmdGetPlcVer, {})).at(0), 0);
}

TEST_F(Continuation, ImpossibleSizesAreRefusedBeforeAnythingIsQueued)
{
    // A size of 0 is refused; nothing is queued, so the next package is still taken as a command.
    EXPECT_EQ(exchange(package(kLzsCmdAddMulWatchInstr, {0, 0, 0})).at(0), kLzsParamValueError);
    EXPECT_EQ(exchange(package(kLzsCmdGetPlcVer, {})).at(0), 0);
    EXPECT_EQ(g_cont_steps, 0);
}

}  // namespace
}  // namespace zorv::test
