// Status LEDs through the LED class brightness files.
#pragma once

inline constexpr const char* LED_ERR_FILE = "/sys/class/leds/red/brightness";
inline constexpr const char* LED_RUN_FILE = "/sys/class/leds/blue/brightness";
inline constexpr const char* LED_STAT_FILE = "/sys/class/leds/green/brightness";

int io_led_init();
// Per-IO LED hook of the digital and analogue scans; the board has no such LEDs (the
// simulated board shows them).
void io_led_onoff(int io, int on_off);
void err_led_onoff(int on_off);
void run_led_onoff(int on_off);
void stat_led_onoff(int on_off);
