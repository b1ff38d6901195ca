// Digital and pulse IO through the pin driver "/dev/dido": the pin record, the driver's
// requests, the pin assignment and the two scans between the pins and the register image.
#pragma once
#include <atomic>
#include <cstdint>

// Pin record: the 8-byte argument of every driver request.
struct pio_t {
    uint16_t group;
    uint16_t pin;
    uint32_t value;  // also the configuration word of the configure request
};

// Driver requests ('G' ioctls on the 8-byte pin record).
inline constexpr unsigned long DIDO_CONFIG = 0x40084701;
inline constexpr unsigned long DIDO_READ = 0x80084702;
inline constexpr unsigned long DIDO_WRITE = 0x40084703;
inline constexpr unsigned long DIDO_PULSE_READ = 0x80084710;
inline constexpr unsigned long DIDO_PULSE_RESET = 0x40084711;

inline constexpr int DI_NUM = 12;
inline constexpr int DO_NUM = 10;
inline constexpr int PI_NUM = 4;

extern const pio_t di_cfg[DI_NUM];
extern const pio_t do_cfg[DO_NUM];
extern const pio_t do_en_cfg;
extern const pio_t tts_en_cfg;
extern const pio_t ele_reset_cfg;
extern const pio_t oled_reset_cfg;
extern const pio_t oled_cmd_cfg;

// The shared descriptor (-1 while closed) and its user count. The main thread, the meter's and
// the display's start-up open it; the count is changed under the driver's lock.
extern std::atomic<int> io_fd;
extern int io_cnt;
// Last levels seen, for the IO LED hook.
extern uint8_t old_di_value[DI_NUM];
extern uint8_t old_do_value[DO_NUM];

int io_open();
void io_close();
int io_config(const pio_t* pin);
int io_read(const pio_t* pin);
int io_write(const pio_t* pin, uint32_t value);
uint32_t pio_read(const pio_t* pin);
int pio_reset(const pio_t* pin);

int di_init();
int do_init();
int di_input();
int do_output();
uint32_t pi_input(int channel);
int pi_reset(int channel);
