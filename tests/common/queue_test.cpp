// The two-phase queue and trace.
#include "common/queue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Eight puts of four bytes fill the queue made by init_queue(&q, 4, 8) and the ninth returns -1;
// the checks below show that a take alone does not reopen room.
TEST(Queue, BoundsOutstandingRequestsUntilTheSlotIsFreed)
{
    queue_t q;
    ASSERT_EQ(init_queue(&q, 4, 8), 1);
    const uint32_t v = 7;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(put_queue(&q, &v, 4), 4) << i;
    EXPECT_EQ(put_queue(&q, &v, 4), -1);
    uint32_t out = 0;
    EXPECT_EQ(get_try_queue(&q, &out, 4), 4);
    EXPECT_EQ(out, 7u);
    EXPECT_EQ(put_queue(&q, &v, 4), -1) << "a taken slot is not free until free_queue";
    EXPECT_EQ(free_queue(&q), 1);
    EXPECT_EQ(put_queue(&q, &v, 4), 4);
}

// A ten-byte put stores and reports only 4 bytes, the slot size, and a take into a 16-byte buffer
// copies just those 4, leaving out[4] at 0.
TEST(Queue, EmptyTakeShortCopiesAndMissingQueue)
{
    queue_t q;
    ASSERT_EQ(init_queue(&q, 4, 8), 1);
    uint8_t out[16] = {};
    EXPECT_EQ(get_try_queue(&q, out, 4), 0);
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(put_queue(&q, ten, 10), 4);
    EXPECT_EQ(get_try_queue(&q, out, 16), 4);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(init_queue(nullptr, 4, 8), -1);
    EXPECT_EQ(put_queue(nullptr, ten, 4), -1);
    EXPECT_EQ(get_try_queue(nullptr, out, 4), -1);
}

TEST(Queue, FlushStartsAgainAtSlotZero)
{
    queue_t q;
    ASSERT_EQ(init_queue(&q, 4, 8), 1);
    uint32_t v = 1, out = 0;
    for (int i = 0; i < 5; ++i) put_queue(&q, &v, 4);
    get_try_queue(&q, &out, 4);  // taken, not freed: the flush must not leak its slot
    EXPECT_EQ(flush_queue(&q), 1);
    EXPECT_EQ(q.front, 0);
    EXPECT_EQ(q.rear, 0);
    free_queue(&q);  // the consumer finishes the request it held
    // After the flush and the late free_queue of the held request, exactly eight puts fit again,
    // so neither step lost or doubled a slot.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(put_queue(&q, &i, 4), 4) << i;
    EXPECT_EQ(put_queue(&q, &v, 4), -1);
    EXPECT_EQ(get_try_queue(&q, &out, 4), 4);
    EXPECT_EQ(out, 0u) << "the first put after a flush lands in slot 0";
}

TEST(Trace, CutsAt1023AndPrintsPercentLiterally)
{
    testing::internal::CaptureStdout();
    // The 2000 bytes are cut to 1023, and the percent sign inside the argument reaches stdout
    // unchanged.
    trace("%s", std::string(2000, 'x').c_str());
    trace("%s", "100% done\n");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(1023, 'x') + "100% done\n");
}

}  // namespace
