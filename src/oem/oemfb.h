// The controller's own function blocks (firmware table 2): serial ports and free-port buffers,
// calendar events and the clock, PID loops, straight-line conversion, the register image, the
// expansion-module lists and triggered requests, board state and memory transfers. Each works on
// the instance selected for the call through the near accessors, at the offsets the compiled
// program declares, and acts on the board only when every input was read and every check passed.
#pragma once
#include <cstdint>

// Serial ports.
uint8_t com_cfg_fb();
uint8_t com_set_fb();
uint8_t com_read_fb();
uint8_t com_write_fb();
uint8_t com_send_fb();

// Calendar events and the clock.
uint8_t ev_sec_cfg_fb();
uint8_t ev_time_cfg_fb();
uint8_t ev_calendar_cfg_fb();
uint8_t ev_clock_cfg_fb();
uint8_t ev_rtc_set_fb();
uint8_t clock_get_fb();
uint8_t clock_set_fb();

// PID loops and straight lines.
uint8_t pid_clear_all_fb();
uint8_t pid_enable_fb();
uint8_t pid_addr_cfg_fb();
uint8_t pid_para_set_fb();
uint8_t pid_auto();
uint8_t cal_line_n_fb();
uint8_t cal_line_x_fb();

// Register image.
uint8_t reg_r_uint_fb();
uint8_t reg_w_uint_fb();
uint8_t reg_r_real_fb();
uint8_t reg_w_real_fb();
uint8_t reg_r_udint_fb();
uint8_t reg_w_udint_fb();
uint8_t reg_move_fb();

// Expansion-module lists and triggered requests.
uint8_t mod_block_add_fb();
uint8_t mod_block_clear_fb();
uint8_t mod_all_err_clear_fb();
uint8_t mod_err_clear_fb();
uint8_t mod_err_get_fb();
uint8_t mod_trig_cfg_fb();
uint8_t mod_trig_state_fb();

// Board state and memory transfers.
uint8_t sys_state_fb();
uint8_t sys_err_clear_fb();
uint8_t sys_err_get_fb();
uint8_t get_NR400B_state();
uint8_t flash_to_reg_fb();
uint8_t reg_to_flash_fb();
uint8_t fram_to_reg_fb();
uint8_t reg_to_fram_fb();
uint8_t ram_to_reg_fb();
uint8_t reg_to_ram_fb();

// The positions this board does not provide (Enron, network, HART, stand-by, enable switches,
// gas-metering values): nothing happens and the call fails as "called FB not available".
uint8_t oem_fb_not_supported();

// The day of week (1 Monday to 7 Sunday) of a date of the 2000s: year 0-99, month 1-12.
uint16_t oem_day_of_week(uint16_t year_p, uint16_t month_p, uint16_t day_p);
// The register range [first, first + count) lies in one table of the image (count > 0); with
// fWords_p only the input and holding tables count.
bool oem_reg_range_fits(uint16_t first_p, uint32_t count_p, bool fWords_p);
