// FRAM memory map: the battery-backed 128 KiB mapped from "/dev/fram", its regions and the
// init-state word that clears stores at start-up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t FRAM_SIZE = 131072;
inline constexpr std::size_t FRAM_INIT_STATE_OFFSET = 0;
inline constexpr std::size_t FRAM_RESERVED_OFFSET = 16;  // 16 bytes zeroed at every start
inline constexpr std::size_t FRAM_ZORV_IO_OFFSET = 32;
inline constexpr std::size_t FRAM_ZORV_IO_SIZE = 256;
inline constexpr std::size_t FRAM_MODBUS_OFFSET = 288;
inline constexpr std::size_t FRAM_AI_CALIB_OFFSET = 7680;
inline constexpr std::size_t FRAM_ELE_CALIB_OFFSET = 7936;
inline constexpr std::size_t FRAM_USER_OFFSET = 24576;

// Init-state word bits.
inline constexpr uint16_t INIT_STATE_CLEAR_PARA = 0x02;
inline constexpr uint16_t INIT_STATE_CLEAR_PROGRAM = 0x04;
inline constexpr uint16_t INIT_STATE_CLEAR_FRAM = 0x08;

// Region pointers, set once by init_fram and never changed while the process runs.
extern uint8_t* FM_ADDR;
extern uint8_t* ZORV_IO_ADDR;
extern uint8_t* MODBUS_ADDR;
extern uint8_t* USER_FM_ADDR;
extern uint8_t* AI_CALIB_ADDR;
extern uint8_t* ELE_CALIB_ADDR;

// Open and map the FRAM and apply the init-state word. On failure prints the message and exits
// with status 1, as nothing else can run without it.
void init_fram();
// The same without exiting: false with `error` set to the message.
bool fram_map(std::string& error);
// Apply and clear the init-state word (part of init_fram).
void fram_apply_init_state();
void release_fram();
