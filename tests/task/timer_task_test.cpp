// The 50 ms tick: pulse rates, LED reports, latched errors and serial re-configuration marks.
#include "init/sys_init.h"
#include "support/sim_fixture.hpp"
#include "task/timer_task.h"
#include "zorvd.h"

namespace zorv::test {
namespace {

// Each test starts with the simulated LED files dark and the tick counters, LED states and both
// error words at zero. Reports therefore come at the eleventh tick counted from here.
class Tick : public SimBoardTest {
protected:
    void SetUp() override
    {
        SimBoardTest::SetUp();
        for (const char* led : {"red", "blue", "green"})
            write_file(path(std::string("/sys/class/leds/") + led + "/brightness"), "0\n");
        led_time_cnt = pi_time_cnt = 0;
        err_led_state = run_led_state = 0;
        Sys_Err = 0;
        Sys_Err_Save = 0;
    }
    std::string led(const char* name) { return read_file(path(std::string("/sys/class/leds/") + name + "/brightness")); }
};

TEST_F(Tick, ReportsEveryEleventhTickAndLatchesErrors)
{
    for (int i = 0; i < 10; ++i) timer_task();
    EXPECT_EQ(led("blue"), "0\n") << "no report before the eleventh tick";
    // Sys_Err is set just before the eleventh tick. That report lights the red LED, moves the bits
    // into Sys_Err_Save and clears Sys_Err.
    Sys_Err = 0x100;
    timer_task();
    EXPECT_EQ(led("red"), "1\n");
    EXPECT_EQ(led("blue"), "1\n");
    EXPECT_EQ(Sys_Err.load(), 0u);
    EXPECT_EQ(Sys_Err_Save.load(), 0x100);
    // Eleven more ticks bring the next report, which finds no new error.
    for (int i = 0; i < 11; ++i) timer_task();
    EXPECT_EQ(led("red"), "0\n") << "dark at the first report without errors";
    EXPECT_EQ(led("blue"), "0\n") << "the run LED keeps blinking";
    EXPECT_EQ(Sys_Err_Save.load(), 0x100) << "latched until cleared explicitly";
}

TEST_F(Tick, PulseRateDifferenceWrapsAround)
{
    // The difference is taken modulo 2^32: 0 - 0xFFFFFFF0 gives 0x10. The current count then
    // becomes the new last value.
    last_time_cnt[0] = 0xFFFFFFF0u;
    pi_time_cnt = 1;
    err_led_task();  // the simulated counter reads 0: 16 pulses past the wrap
    EXPECT_EQ(curr_time_cnt[0], 0x10u);
    EXPECT_EQ(last_time_cnt[0], 0u);
}

TEST_F(Tick, StatusLedBlinksOnlyWhileAProgramRuns)
{
    Sys_State = 1;
    Zorv_State = 1;
    zorv_led_state = 0;
    zorv_state_led();
    EXPECT_EQ(led("green"), "1\n");
    // Each call while a program runs toggles the green LED. The third call lights it again, so the
    // stop below has to turn it off and reset zorv_led_state to 0.
    zorv_state_led();
    EXPECT_EQ(led("green"), "0\n");
    zorv_state_led();
    Zorv_State = 0;
    zorv_state_led();
    EXPECT_EQ(led("green"), "0\n");
    EXPECT_EQ(zorv_led_state, 0);
}

TEST(MainLoop, EveryEleventhPassAdvancesThePidIndexAndWraps)
{
    MainLoopState s;
    // Ten passes leave the index alone. The eleventh sets the pass counter back to 0 and moves the
    // index from 31 back to 0.
    s.pid_index = 31;
    for (int i = 0; i < 10; ++i) main_loop_pass(s);
    EXPECT_EQ(s.pid_index, 31);
    main_loop_pass(s);
    EXPECT_EQ(s.pass, 0);
    EXPECT_EQ(s.pid_index, 0);
}

}  // namespace
}  // namespace zorv::test
