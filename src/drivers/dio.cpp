// Digital and pulse IO. The scans arrive with the local IO subsystem; until then the pin
// operations report that the device is not open.
#include "drivers/dio.h"

const pio_t di_cfg[12] = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0},  {0, 5, 0},
                          {0, 6, 0}, {0, 7, 0}, {0, 8, 0}, {0, 9, 0}, {0, 10, 0}, {0, 11, 0}};
const pio_t do_cfg[10] = {{1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {1, 4, 0},
                          {1, 5, 0}, {1, 6, 0}, {1, 7, 0}, {1, 8, 0}, {1, 9, 0}};
const pio_t do_en_cfg = {1, 10, 0};
const pio_t tts_en_cfg = {2, 0, 0};
const pio_t ele_reset_cfg = {2, 2, 0};
const pio_t oled_reset_cfg = {2, 3, 0};
const pio_t oled_cmd_cfg = {2, 5, 0};

int di_init() { return 0; }
int do_init() { return 0; }
int io_read(const pio_t*) { return 0; }
int io_write(const pio_t*, uint32_t) { return 0; }
int di_input() { return 0; }
int do_output() { return 0; }
uint32_t pi_input(int) { return 0; }
