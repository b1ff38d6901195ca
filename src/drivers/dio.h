// Digital and pulse IO through the pin driver "/dev/dido".
#pragma once
#include <cstdint>

// Pin record: the 8-byte argument of every driver request.
struct pio_t {
    uint16_t group;
    uint16_t pin;
    uint32_t value;  // also the configuration word of the configure request
};

extern const pio_t di_cfg[12];
extern const pio_t do_cfg[10];
extern const pio_t do_en_cfg;
extern const pio_t tts_en_cfg;
extern const pio_t ele_reset_cfg;
extern const pio_t oled_reset_cfg;
extern const pio_t oled_cmd_cfg;

int di_init();
int do_init();
int io_read(const pio_t* pin);
int io_write(const pio_t* pin, uint32_t value);
int di_input();
int do_output();
uint32_t pi_input(int channel);
