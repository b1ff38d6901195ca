// Serial reception and transmission threads: RTU frame assembly by CRC, slave replies, master
// polling of expansion modules, free-port reception and the programming-system tunnel.
#pragma once
#include "common/iom.h"
#include "drivers/serial.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

inline constexpr int US_TRY_CNT = 3;          // reads without a valid CRC before a frame is dropped
inline constexpr int US_MIN_FRAME = 5;        // shortest frame worth a CRC check
inline constexpr int US_LINK_TIMEOUT = 3000;  // transmit cycles (150 s) a serial link stays attached
inline constexpr int US_TX_PERIOD_MS = 50;
inline constexpr uint8_t US_FC_LINK = 0x88;   // programming-system tunnel
inline constexpr uint8_t US_FC_CFG = 0x89;    // configuration (sub-code 0xFE) or CAN relay (node number)
inline constexpr uint8_t US_CFG_SUBCODE = 0xFE;

// Per port (index n - 1). The reception and transmission threads of a port share these.
extern std::array<std::atomic<int>, US_PORTS> us_cnt;      // bytes of the frame being assembled
extern std::array<std::atomic<int>, US_PORTS> us_try_cnt;  // reads left before it is dropped
extern std::array<std::atomic<int>, US_PORTS> us_timeout;  // transmit cycles left for a serial link
extern std::array<std::atomic<iom_ref_t>, US_PORTS> us_config;  // module entry of the poll in progress
// Reply notification of a master poll: a flag under us_mut, signalled through us_cond (waits
// use the monotonic clock).
extern std::array<std::mutex, US_PORTS> us_mut;
extern std::array<std::condition_variable, US_PORTS> us_cond;
extern std::array<bool, US_PORTS> us_reply;

// The record of port n as its threads apply it: port 4 is always a Modbus RTU slave of station 1.
UsartConfig us_port_config(int n);

// Master request for `module` with its CRC: the length, 0 if none.
int rtu_master_tx(std::span<uint8_t> buffer, const IOMConfig* module);
// Accepts `frame` as the reply of the module entry `module` (16 raw bytes; null: none) if the
// station matches and the CRC is 0; stores it and marks the entry answered.
bool rtu_master_rx(std::span<const uint8_t> frame, uint8_t* module);
// Serves a request received on port `port` (descriptor `fd`); true if a reply was sent.
bool rtu_slave_rx(uint8_t station, std::span<const uint8_t> frame, int fd, int port);

// One pass of each thread's loop, on the open descriptor: the reception pass once bytes are
// readable, the transmission pass every 50 ms.
void us_rx_once(int n, int fd);
// The reception pass for `bytes` as one read on Modbus RTU port n (for tests and fuzzing).
void us_rx_bytes(int n, int fd, std::span<const uint8_t> bytes);
void us_tx_once(int n, int fd);

void* us_rx_task(void* arg);
void* us_tx_task(void* arg);
