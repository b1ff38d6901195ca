// The 50 ms tick and the creation of the worker threads.
#pragma once
#include <atomic>
#include <cstdint>

// Serial change marks set by the configuration protocol; the tick re-applies ports 4, 1, 2, 3.
extern std::atomic<uint8_t> sys_para_us0_lab;
extern std::atomic<uint8_t> sys_para_us1_lab;
extern std::atomic<uint8_t> sys_para_us2_lab;
extern std::atomic<uint8_t> sys_para_us3_lab;

// State of the tick's LED and pulse-rate work.
extern uint8_t led_time_cnt;
extern uint8_t pi_time_cnt;
extern uint32_t curr_time_cnt[4];
extern uint32_t last_time_cnt[4];
extern int err_led_state;
extern int run_led_state;

int set_ticker(int n_msecs);
void timer_task();
void sys_changed();
void err_led_task();
// Block SIGALRM in the calling thread; the process does this before any thread exists so
// that only the tick thread receives the timer's expiries.
void block_tick_signal();
void create_task();
