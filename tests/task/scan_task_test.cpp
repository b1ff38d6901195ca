// The serial scheduler, pass by pass: which entries it queues for which port, when, and in what
// order; one-shot codes, shortened periods and trigger records.
#include "task/scan_task.h"

#include "common/iom.h"
#include "common/queue.h"
#include "drivers/serial.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

class Scheduler : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The whole system parameter image is copied before the ports are set up, and TearDown
        // writes it back, so the port changes made here and in the tests do not reach later tests.
        saved_para = SYS_PARA_ADDR;
        for (int port = 1; port <= 3; ++port) {
            // usart_default alone gives a slave port, as the port-role test relies on; state 1
            // makes ports 1 to 3 masters, so the scheduler queues entries for them.
            UsartConfig c = usart_default(port);
            c.state = 1;  // master
            us_set_config(port, &c);
        }
        // Each port queue is given room for eight references; the full-queue tests count on
        // exactly eight.
        for (int q = 0; q < 3; ++q) init_queue(&us_queue[q], 4, 8);
        // No entries, no trigger records and fresh due times, so the first scan_once of every test
        // finds each added entry due at once.
        clear_all_module();
        us2_trig_module.fill(0);
        scan_reset();
    }
    void TearDown() override
    {
        SYS_PARA_ADDR = saved_para;
        // Zeroing the entry table removes what the test added with add_module and the direct byte
        // writes.
        IOM_PARA_ADDR.fill(0);
        us2_trig_module.fill(0);
    }
    // Everything queued for port n, in queue order; the slots are freed as the master thread does.
    static std::vector<iom_ref_t> drain(int n)
    {
        std::vector<iom_ref_t> got;
        iom_ref_t ref = 0;
        // get_try_queue does not block, so the loop ends once the queue is empty. Port n uses
        // us_queue[n - 1]. Without free_queue the slots would stay taken and later passes would
        // find the queue full.
        while (get_try_queue(&us_queue[n - 1], &ref, sizeof ref) > 0) {
            got.push_back(ref);
            free_queue(&us_queue[n - 1]);
        }
        return got;
    }
    // Runs `passes` passes, draining port n after each; the passes at which each entry was queued.
    std::map<iom_ref_t, std::vector<int>> run(int passes, int n = 2)
    {
        std::map<iom_ref_t, std::vector<int>> at;
        for (int p = 0; p < passes; ++p) {
            scan_once();
            // Pass numbers count from 0 for each call of run, not from the first scan of the test.
            for (iom_ref_t r : drain(n)) at[r].push_back(p);
        }
        return at;
    }
    std::array<uint8_t, SYS_PARA_SIZE> saved_para{};
};

TEST_F(Scheduler, EachEntryKeepsItsOwnPeriodAndDueEntriesGoInListOrder)
{
    add_module(161, 5, 3, 0x21, 40101, 40001, 2);  // 100 ms
    add_module(161, 6, 3, 0x41, 40201, 40001, 2);  // 1 s
    // On the first pass both entries are due, and they are queued in table order, not by period.
    scan_once();
    EXPECT_EQ(drain(2), (std::vector<iom_ref_t>{iom_ref_main(0), iom_ref_main(1)})) << "list order";
    auto at = run(299);
    const auto& fast = at[iom_ref_main(0)];
    const auto& slow = at[iom_ref_main(1)];
    // Pass 0 of run is the second scan overall. The bounds accept the fast entry falling due about
    // every tenth pass (29 times in 299 passes, give or take one), and the slow one only twice. A
    // gap of at most 11 allows one pass of delay when both are due together.
    EXPECT_GE(fast.size(), 28u);
    EXPECT_LE(fast.size(), 30u);
    EXPECT_EQ(slow.size(), 2u);
    for (std::size_t k = 1; k < fast.size(); ++k) EXPECT_LE(fast[k] - fast[k - 1], 11) << "the slow entry holds it back at most one pass";
}

TEST_F(Scheduler, AFullQueueKeepsListOrderAcrossPasses)
{
    for (int i = 0; i < 10; ++i) add_module(161, static_cast<uint8_t>(i + 1), 3, 0x01, 40001, 40001, 1);  // every pass
    // Ten entries are due, but the queue holds eight, so entries 8 and 9 wait.
    scan_once();  // the queue takes 8
    std::vector<iom_ref_t> first = drain(2);
    ASSERT_EQ(first.size(), 8u);
    EXPECT_EQ(first.front(), iom_ref_main(0));
    EXPECT_EQ(first.back(), iom_ref_main(7));
    scan_once();
    // The pass that places the two waiting entries queues nothing else. Only the pass after it
    // starts again from entry 0.
    EXPECT_EQ(drain(2), (std::vector<iom_ref_t>{iom_ref_main(8), iom_ref_main(9)})) << "the waiting ones first";
    scan_once();
    EXPECT_EQ(drain(2).front(), iom_ref_main(0));
}

TEST_F(Scheduler, CodeZeroPollsOnceAndAShortenedPeriodTakesEffectAtOnce)
{
    add_module(161, 1, 3, 0x00, 40001, 40001, 1);  // once
    add_module(161, 2, 3, 0x62, 40001, 40001, 1);  // 20 s
    auto at = run(50);
    // Within 50 passes the once-only entry and the 20 s entry are each queued only at pass 0.
    EXPECT_EQ(at[iom_ref_main(0)], std::vector<int>{0});
    EXPECT_EQ(at[iom_ref_main(1)], std::vector<int>{0});

    // Byte 3 of an entry holds its period code, and this writes the second entry's. At most 12
    // passes must bring exactly one poll, not a wait for the old 20 s period to run out.
    IOM_PARA_ADDR[IOM_ENTRY_SIZE + 3] = 0x21;  // 100 ms from now on
    at = run(12);
    ASSERT_EQ(at[iom_ref_main(1)].size(), 1u) << "due one period (plus the pass of the change) later, not after 20 s";
    EXPECT_TRUE(at[iom_ref_main(0)].empty());

    IOM_PARA_ADDR[3] = 0x21;  // a once-only entry given a period polls again
    at = run(12);
    EXPECT_EQ(at[iom_ref_main(0)].size(), 1u);
}

TEST_F(Scheduler, EntriesGoToTheirOwnPortAndOnlyWhileItIsAMaster)
{
    add_module(162, 1, 3, 0x21, 40001, 40001, 1);  // port 3
    // Only three queues exist, for ports 1 to 3, so an entry for port 4 has nowhere to go.
    add_module(163, 1, 3, 0x21, 40001, 40001, 1);  // port 4: never queued
    add_module(161, 1, 3, 0x21, 40001, 40001, 1);  // port 2
    UsartConfig slave = usart_default(2);
    us_set_config(2, &slave);
    scan_once();
    EXPECT_EQ(drain(3), std::vector<iom_ref_t>{iom_ref_main(0)});
    EXPECT_TRUE(drain(2).empty()) << "port 2 is a slave";
    // The entry for the slave port keeps a scan time of 0, so it is queued at the first pass after
    // the port becomes a master again.
    EXPECT_EQ(module_scan_time[2], 0u) << "still due";

    UsartConfig master = usart_default(2);
    master.state = 1;
    us_set_config(2, &master);
    scan_once();
    EXPECT_EQ(drain(2), std::vector<iom_ref_t>{iom_ref_main(2)});
}

TEST_F(Scheduler, AFreeEntryEndsTheList)
{
    add_module(161, 1, 3, 0x21, 40001, 40001, 1);
    add_module(161, 2, 3, 0x21, 40001, 40001, 1);
    // Once the first entry is marked free, the second one is never reached either, even though it
    // is still valid.
    IOM_PARA_ADDR[0] = IOM_FREE_ENTRY;
    scan_once();
    EXPECT_TRUE(drain(2).empty());
}

TEST_F(Scheduler, ATriggerIsQueuedOnceAndRetriedWhileTheQueueIsFull)
{
    IOMConfig t;
    t.module_type = IOM_TRIG_MODULE;
    t.module_address = 5;
    t.signal_type = 3;
    t.reg_num = 1;
    t.lab = 1;
    iom_config_put(us2_trig_module.data(), t);
    const iom_ref_t filler = IOM_REF_NONE;
    // Eight null references fill port 2's queue, so the trigger record cannot be placed.
    for (int i = 0; i < 8; ++i) ASSERT_GT(put_queue(&us_queue[1], &filler, 4), 0);
    scan_once();
    // The failed attempt leaves the record with state 1 and lab still 1, so the next pass tries
    // again. Once queued, lab drops to 0 and no further pass queues it.
    EXPECT_EQ(iom_load(us2_trig_module.data()).state, 1);
    EXPECT_EQ(iom_load(us2_trig_module.data()).lab, 1) << "not queued: tried again";
    drain(2);
    scan_once();
    EXPECT_EQ(drain(2), std::vector<iom_ref_t>{iom_ref_trig(2)});
    EXPECT_EQ(iom_load(us2_trig_module.data()).lab, 0);
    scan_once();
    EXPECT_TRUE(drain(2).empty()) << "once";
}

}  // namespace
