// The controller's block tables (2 and 3), in the positions the programming system compiles
// against: a block keeps its number even where this board does not provide it.
#include "lzs/lzsiectab.h"
#include "oem/oemfb.h"

namespace {
constexpr tLzsIecFB kNo = oem_fb_not_supported;
}  // namespace

// Table 2: entry 0 empty, entries 1 to 67 the controller's blocks.
constexpr std::array<tLzsIecFB, kLzsOem1FBEntrys> Oem1FBTab_g{
    nullptr,
    // 1-8: serial ports (3 Enron, 4-5 network: not on this board).
    com_cfg_fb, com_set_fb, kNo, kNo, kNo, com_read_fb, com_write_fb, com_send_fb,
    // 9-15: calendar events and clock.
    ev_sec_cfg_fb, ev_time_cfg_fb, ev_calendar_cfg_fb, ev_clock_cfg_fb, ev_rtc_set_fb, clock_get_fb, clock_set_fb,
    // 16-22: PID loops and straight lines.
    pid_clear_all_fb, pid_enable_fb, pid_addr_cfg_fb, pid_para_set_fb, pid_auto, cal_line_n_fb, cal_line_x_fb,
    // 23-29: register image.
    reg_r_uint_fb, reg_w_uint_fb, reg_r_real_fb, reg_w_real_fb, reg_r_udint_fb, reg_w_udint_fb, reg_move_fb,
    // 30-36: expansion modules and triggered requests.
    mod_block_add_fb, mod_block_clear_fb, mod_all_err_clear_fb, mod_err_clear_fb, mod_err_get_fb, mod_trig_cfg_fb,
    mod_trig_state_fb,
    // 37-47: HART, stand-by and the enable switches: not on this board.
    kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo,
    // 48-50: board state.
    sys_state_fb, sys_err_clear_fb, sys_err_get_fb,
    // 51-60: gas-metering values: not on this board.
    kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo,
    // 61-66: memory transfers; 67: board state bit.
    flash_to_reg_fb, reg_to_flash_fb, fram_to_reg_fb, reg_to_fram_fb, ram_to_reg_fb, reg_to_ram_fb, get_NR400B_state,
};

// The positions are the contract: the last entry of each group where the compiler can see it.
static_assert(Oem1FBTab_g[8] == com_send_fb && Oem1FBTab_g[15] == clock_set_fb && Oem1FBTab_g[22] == cal_line_x_fb &&
              Oem1FBTab_g[29] == reg_move_fb && Oem1FBTab_g[36] == mod_trig_state_fb &&
              Oem1FBTab_g[50] == sys_err_get_fb && Oem1FBTab_g[67] == get_NR400B_state);

// Table 3: one empty entry.
const std::array<tLzsIecFB, kLzsOem2FBEntrys> Oem2FBTab_g{};

void LzsSetOEMFBTable(const tLzsIecFB** ppFBTab_p, uint16_t* pwFBTabEntrys_p)
{
    ppFBTab_p[2] = Oem1FBTab_g.data();
    pwFBTabEntrys_p[2] = kLzsOem1FBEntrys;
    ppFBTab_p[3] = Oem2FBTab_g.data();
    pwFBTabEntrys_p[3] = kLzsOem2FBEntrys;
}
