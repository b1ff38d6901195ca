// Serial ports "/dev/ttyS1".."/dev/ttyS5": opening with the stty command, re-applying speed and
// framing, the port records, and the free-port buffers the PLC program reads and sends.
#pragma once
#include "init/para.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

inline constexpr int US_PORTS = 6;              // ids 1..6 are valid arguments; ports 1..5 exist
inline constexpr std::size_t US_BUF_SIZE = 512; // free-port buffers and RTU frame assembly

// Per port (index id - 1): the open descriptor or -1, and how many users opened it.
extern std::array<std::atomic<int>, US_PORTS> usart_fd;
extern std::array<int, US_PORTS> usart_cnt;

// Free-port buffers: written by the reception thread, read by the PLC program without a lock.
struct UsRTxBuf {
    std::atomic<uint16_t> rx_num{0};  // bytes of the last read
    std::atomic<uint16_t> tx_num{0};  // bytes to send
    // The reception thread replaces rx_buf and rx_num under this lock while the program's
    // interrupt task may still be reading the previous reception (com_read_fb), so that a byte
    // and the count it is read with come from one reception.
    mutable std::mutex rx_mutex;
    std::array<uint8_t, US_BUF_SIZE> rx_buf{};
    std::array<uint8_t, US_BUF_SIZE> tx_buf{};
};
extern UsRTxBuf us0_rtx_buf;
extern UsRTxBuf us1_rtx_buf;
extern UsRTxBuf us2_rtx_buf;
extern UsRTxBuf us3_rtx_buf;

// Device path of port `id` ("/dev/ttyS<id>", not yet mapped under the root).
std::string us_device(int id);

// The port's descriptor (already open: one more user); -1 if the stty command failed; 0 if
// the device could not be opened.
int us_open(int id, const UsartConfig* config);
// One user less; the device is closed when the last leaves.
void us_close(int id);
// Copies the port's record (ports 5 and 6: DFT_CONFIG): 1, or 0 for an id outside 1-6.
int us_get_config(int id, UsartConfig* config);
// Stores the record of ports 1-4: 1, or 0 for an id outside 1-6.
int us_set_config(int id, const UsartConfig* config);
// Re-applies speed and framing of the stored record: 1, or 0 for an invalid id or a closed port.
int us_config_valid(int id);
int com_us_set(int id);
// 0, or -1 if the settings cannot be applied (an unlisted speed changes nothing).
int us_setspeed(int fd, uint32_t speed);
// 1 applied, 0 unsupported parity or stop bits (nothing applied), -1 failure.
int us_setparity(int fd, int databits, int stopbits, int parity);
// Free-port send of the port's tx_buf: the length sent (at most 512), 0 if nothing was sent.
int com_us_sd(int id, int len);
