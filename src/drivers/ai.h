// Analogue inputs: the 8-channel converter on "/dev/spidev1.0", a moving average per channel,
// a two-point calibration into engineering values and the per-channel LED.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr int AI_NUM = 8;
inline constexpr int AI_BUF_LEN = 128;
inline constexpr std::size_t AI_PARA_SIZE = 256;  // eight 32-byte records
inline constexpr std::size_t AI_PARA_REC = 32;
inline constexpr int AI_LED_BASE = 22;            // IO LED number of channel 0
inline constexpr int AI_LED_ON = 9001;            // engineering value that lights it

// Converter command words: channel i, then channel 0 again to clock out the last result.
inline constexpr uint16_t AI_CMD[AI_NUM + 1] = {0x8400, 0xC400, 0x9400, 0xD400, 0xA400, 0xE400, 0xB400, 0xF400, 0x8400};

struct ai_config {
    uint16_t std_adr;  // input register of the engineering value
    uint16_t n_adr;    // input register of the raw sample
};
extern const ai_config ai_cfg[AI_NUM];

struct ai_data_t {
    uint16_t wrp;
    uint16_t rdp;
    uint16_t buf[AI_BUF_LEN];
};
extern ai_data_t ai_buf[AI_NUM];
extern int32_t ai_idata[AI_NUM];
extern uint8_t led_ai_flag[AI_NUM];

// The calibration table: record n at 32 n; little-endian fields (offsets within a record):
// 0 crc (record 0: CRC of bytes 2-255), 2 rt, 4 std_n0, 6 std_n1, 8 n0, 10 n1, 12-27 four REALs,
// 28 temp_n0, 30 temp_n1.
extern uint8_t ai_param[AI_PARA_SIZE];
inline constexpr std::size_t AI_RT = 2, AI_STD_N0 = 4, AI_STD_N1 = 6, AI_N0 = 8, AI_N1 = 10;

extern int ai_fd;
extern int ai_count;

int ai_init();
int ai_data(int fd, uint16_t* data);
void ai_input();
void ai_param_dft();
int ai_param_save();
int ai_param_load();
int calib_read_sdata(uint16_t* data);
int calib_read_param(uint8_t* data);
// Copies at most the table's 256 bytes.
void calib_write_param(const uint8_t* data, std::size_t len);
// The table in FRAM was rewritten by another thread (the configuration channels): the scan,
// which owns ai_param, loads it again before its next use. Safe from any thread.
void ai_param_reload_request();
