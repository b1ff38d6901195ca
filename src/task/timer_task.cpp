// The 50 ms tick (in thread context: a thread waits for the interval timer's SIGALRM) and the
// worker threads.
#include "task/timer_task.h"

#include "common/modbus_data.h"
#include "common/rtc_event.h"
#include "drivers/dio.h"
#include "drivers/led.h"
#include "drivers/serial.h"
#include "init/sys_init.h"
#include "lzs/lzsiptask.h"
#include "task/cfg_task.h"
#include "task/modbus_tcp_task.h"
#include "task/oled_task.h"
#include "task/scan_task.h"
#include "task/us_task.h"
#include "task/zorv_net_task.h"

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

// Runs the controller's periodic work and starts its worker threads. create_task starts
// tick_thread first, then arms a repeating 50 ms ITIMER_REAL with set_ticker, then starts the
// detached worker threads. The tick thread waits for SIGALRM with sigwait, so every other thread
// must keep the signal blocked. Each expiry calls timer_task, which first re-applies serial
// configuration flagged by the sys_para_usN_lab marks and then runs err_led_task. err_led_task
// keeps its own pass counters and samples in the globals below, between calls.
std::atomic<uint8_t> sys_para_us0_lab{0};
std::atomic<uint8_t> sys_para_us1_lab{0};
std::atomic<uint8_t> sys_para_us2_lab{0};
std::atomic<uint8_t> sys_para_us3_lab{0};

uint8_t led_time_cnt = 0;
uint8_t pi_time_cnt = 0;
uint32_t curr_time_cnt[4] = {};
uint32_t last_time_cnt[4] = {};
int err_led_state = 0;
int run_led_state = 0;

// it_interval equals it_value, so the timer repeats. For 50 this gives tv_sec 0 and tv_usec 50000.
// Returns setitimer's result: 0 on success, -1 on failure.
int set_ticker(int n_msecs)
{
    struct itimerval t {};
    t.it_value.tv_sec = n_msecs / 1000;
    t.it_value.tv_usec = (n_msecs % 1000) * 1000;
    t.it_interval = t.it_value;
    return ::setitimer(ITIMER_REAL, &t, nullptr);
}

// exchange(0) reads and clears each mark in one step, so a mark set during this pass is kept for
// the next tick. The table maps us0 to port 4 and us1..us3 to ports 1..3.
void sys_changed()
{
    struct Mark {
        std::atomic<uint8_t>* lab;
        int port;
    };
    const Mark marks[] = {{&sys_para_us0_lab, 4}, {&sys_para_us1_lab, 1}, {&sys_para_us2_lab, 2}, {&sys_para_us3_lab, 3}};
    for (const auto& m : marks) {
        if (m.lab->exchange(0)) us_config_valid(m.port);
    }
}

void err_led_task()
{
    ++led_time_cnt;
    ++pi_time_cnt;
    // pi_time_cnt goes 1, then 2, then resets, so the pulse inputs are sampled on every second
    // tick, that is every 100 ms at a 50 ms tick.
    if (pi_time_cnt > 1) {
        pi_time_cnt = 0;
        for (int c = 0; c < 4; ++c) {
            const uint32_t v = pi_input(c);
            // Unsigned subtraction: if last is 0xFFFFFFF0 and v is 0x10, the result is 0x20. The
            // register below gets only the low 16 bits.
            curr_time_cnt[c] = v - last_time_cnt[c];  // wraps like the 32-bit counter
            last_time_cnt[c] = v;
            write_reg_n(30051 + c, static_cast<uint16_t>(curr_time_cnt[c]));
            // The raw count is written to registers at stride 2 per channel, starting at 30061.
            write_reg_ln(30061 + 2 * c, v, 0);
        }
    }
    // led_time_cnt counts 1..11 and resets on 11, so this block runs on every 11th tick (550 ms).
    if (led_time_cnt > 10) {
        led_time_cnt = 0;
        rtc_sec_task();
        // Read and clear in one step: a bit that a serial or CAN thread sets between a read and
        // a separate clear would be lost unreported.
        const uint32_t err = Sys_Err.exchange(0);
        if (err != 0) {
            err_led_state = 1;
            err_led_onoff(1);
            // The run LED toggles in both branches, so it blinks whether or not an error was
            // reported.
            run_led_state = !run_led_state;
            run_led_onoff(run_led_state);
            // Only the low 16 bits of the error word are kept in Sys_Err_Save.
            Sys_Err_Save |= static_cast<uint16_t>(err);
            LzsIpTriggerInterruptString("SYS_ERR");
        } else {
            err_led_state = 0;
            err_led_onoff(0);
            run_led_state = !run_led_state;
            run_led_onoff(run_led_state);
        }
    }
}

void timer_task()
{
    sys_changed();
    err_led_task();
}

void block_tick_signal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

namespace {

// sigwait only works as intended while SIGALRM is blocked here, which block_tick_signal did before
// the threads existed. A failed wait or another signal just loops.
void* tick_thread(void*)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) == 0 && sig == SIGALRM) timer_task();
    }
    return nullptr;
}

// pthread_create returns an error number rather than setting errno. message must hold exactly one
// %s for the strerror text.
void start(pthread_attr_t* attr, void* (*entry)(void*), void* arg, const char* message)
{
    pthread_t id;
    int err = pthread_create(&id, attr, entry, arg);
    if (err != 0) std::fprintf(stderr, message, std::strerror(err));
}

}  // namespace

void create_task()
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    struct sched_param param {};
    param.sched_priority = 0;
    pthread_attr_setschedparam(&attr, &param);

    start(&attr, tick_thread, nullptr, "can not create tick task: %s\n");
    // The tick thread already exists and SIGALRM is blocked everywhere, so the first expiry is
    // either waited for or held pending.
    if (set_ticker(50) == -1) std::perror("set_ticker");

    start(&attr, cfg_tcp_task, nullptr, "can not create cfg task: %s\n");
    start(&attr, zorv_recv_task, nullptr, "can not create zorv recv task: %s\n");
    start(&attr, modbus_tcp_task, nullptr, "can not create modbus tcp thread: %s\n");
    start(&attr, cfg_udp_task, nullptr, "can not create cfg task: %s\n");
    // Serial thread pairs: US0_DEF..US4_DEF give ports 1..5.
    static intptr_t port_arg[5] = {1, 2, 3, 4, 5};
    for (int i = 0; i < 5; ++i) {
        // Only ports whose definition has a nonzero state get threads. The port number travels in
        // the pointer value itself.
        if (!US_DEFS[i].state) continue;
        void* arg = reinterpret_cast<void*>(port_arg[i]);
        start(&attr, us_rx_task, arg, "can not create us rx task:%s\n");
        start(&attr, us_tx_task, arg, "can not create us tx task:%s\n");
    }
    start(&attr, scan_task, nullptr, "can not create scan task:%s\n");
    start(&attr, fc_scan_task, nullptr, "can not create fc scan task:%s\n");
    start(&attr, oled_task, nullptr, "can not create oled task:%s\n");
    pthread_attr_destroy(&attr);
}
