// Data server: handles, one callback per slot, records in handle order, records that do not fit
// stay pending.
#include "lzs/lzsdsv.h"

#include "support/lzs_resource.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using zorv::test::KernelEnv;

// Writes a single 0xA byte when there is room for it; with no room it returns kLzsEventNoRoom, and
// the tests expect such a record to stay pending rather than be dropped.
uint16_t record_a(uint8_t, uint8_t* p, uint16_t room, uint8_t)
{
    if (room < 1) return kLzsEventNoRoom;
    p[0] = 0xA;
    return 1;
}
// Needs 8 bytes, so with a room of 4 it answers kLzsEventNoRoom; the ordering test then expects
// its handle to still be pending.
uint16_t record_big(uint8_t, uint8_t* p, uint16_t room, uint8_t)
{
    if (room < 8) return kLzsEventNoRoom;
    std::fill(p, p + 8, 0xB);
    return 8;
}

uint8_t g_again_handle = 0;
int g_again_calls = 0;
// Each call is counted, and the callback signals its own handle again before it returns, so the
// handle is pending once more as soon as the record is written.
uint16_t record_again(uint8_t, uint8_t* p, uint16_t room, uint8_t)
{
    ++g_again_calls;
    if (room < 1) return kLzsEventNoRoom;
    p[0] = 0xC;
    LzsDsvSignalEvent(0, record_again, g_again_handle);
    return 1;
}

TEST(Dsv, StartUpHandsOutTheFixedHandlesFirst)
{
    KernelEnv env;
    // mode, capabilities, error, watch, interpreter error, dump, power flow, runtime
    EXPECT_EQ(LzsDsvGetEventHandle(), 8);
    EXPECT_EQ(LzsDsvGetEventHandle(), 9);
    EXPECT_EQ(LzsDsvGetEventHandle(), kLzsNoEventHandle);
}

TEST(Dsv, RecordsComeInHandleOrderAndWaitWhenTheyDoNotFit)
{
    KernelEnv env;
    LzsDsvInitDataServer();
    const uint8_t h0 = LzsDsvGetEventHandle();
    const uint8_t h1 = LzsDsvGetEventHandle();
    // A handle that was not handed out since LzsDsvInitDataServer, or a null callback, is refused
    // with 0; accepted signals return 255.
    EXPECT_EQ(LzsDsvSignalEvent(0, record_a, 5), 0) << "handle not handed out";
    EXPECT_EQ(LzsDsvSignalEvent(0, nullptr, h0), 0);
    EXPECT_EQ(LzsDsvSignalEvent(0, record_big, h0), 255);
    EXPECT_EQ(LzsDsvSignalEvent(0, record_a, h1), 255);
    // A second signal on a handle that is already pending is accepted but leaves a single record
    // to collect.
    EXPECT_EQ(LzsDsvSignalEvent(0, record_a, h1), 255) << "signalled twice, one record";

    std::array<uint8_t, 16> buf{};
    // The result is the number of bytes written. With room 4, h0's 8-byte record is skipped and
    // stays pending while h1's 1-byte record is written, so the call returns 1.
    EXPECT_EQ(LzsDsvExecEventHdlr(0, buf.data(), 4, 0), 1) << "the big record waits, the small one goes";
    EXPECT_EQ(buf[0], 0xA);
    EXPECT_TRUE(LzsDsvIsEventPending(0, h0));
    EXPECT_FALSE(LzsDsvIsEventPending(0, h1));
    // With 16 bytes of room the waiting 8-byte record goes out; after that nothing is pending, so
    // the next collection returns 0.
    EXPECT_EQ(LzsDsvExecEventHdlr(0, buf.data(), buf.size(), 0), 8);
    EXPECT_EQ(LzsDsvExecEventHdlr(0, buf.data(), buf.size(), 0), 0);
}

TEST(Dsv, CallbackThatSignalsItselfRunsOncePerCollectionAndStaysPending)
{
    KernelEnv env;
    LzsDsvInitDataServer();
    g_again_handle = LzsDsvGetEventHandle();
    g_again_calls = 0;
    LzsDsvSignalEvent(0, record_again, g_again_handle);
    std::array<uint8_t, 8> buf{};
    EXPECT_EQ(LzsDsvExecEventHdlr(0, buf.data(), buf.size(), 0), 1);
    EXPECT_EQ(LzsDsvExecEventHdlr(0, buf.data(), buf.size(), 1), 1);
    EXPECT_EQ(g_again_calls, 2);
    EXPECT_TRUE(LzsDsvIsEventPending(0, g_again_handle));
    // With a room of 0 the callback is not called at all, as the unchanged count of 2 shows,
    // although the handle is still pending.
    EXPECT_EQ(LzsDsvExecEventHdlr(0, buf.data(), 0, 0), 0) << "no room: not called";
    EXPECT_EQ(g_again_calls, 2);
}

}  // namespace
