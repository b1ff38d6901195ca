// Configuration protocol command processor, shared by the TCP, UDP and serial channels: one
// frame (function 0x89, sub-code 0xFE) in, one response out, against the parameter records,
// the module lists, the PID block, the event record, the analogue calibration and the clock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// Frame layout (after the transport; no CRC).
inline constexpr std::size_t CFG_HEAD_LEN = 8;  // station, 0x89, 0xFE, group, operation, offset (BE), length
inline constexpr uint8_t CFG_FUNCTION = 0x89;
inline constexpr uint8_t CFG_SUBCODE = 0xFE;
inline constexpr uint8_t CFG_ERROR_GROUP = 0x80;  // byte 3 of an error response

// Data groups.
enum : uint8_t {
    CFG_GROUP_SYS = 1,           // system record, 256 bytes
    CFG_GROUP_IOM = 2,           // main module list, 2048 bytes
    CFG_GROUP_EVENT = 3,         // event record, 32 bytes
    CFG_GROUP_PID_ADR = 4,       // PID address records, 1024 bytes
    CFG_GROUP_PID_VAL = 5,       // PID value records, 2048 bytes
    CFG_GROUP_SYSINFO = 6,       // system information, 64 bytes; op 5 sets the init-state word
    CFG_GROUP_IDENT = 0x80,      // identification text
    CFG_GROUP_CALIB = 0xA1,      // analogue calibration
    CFG_GROUP_IOM_EXTRA = 0xE2,  // extra module list, 1024 bytes
};
// Operations.
enum : uint8_t {
    CFG_OP_CLEAR = 0,
    CFG_OP_READ = 1,
    CFG_OP_WRITE = 2,
    CFG_OP_WRITE_SAVE = 4,
    CFG_OP_SPECIAL = 5,
};
// Operations of the calibration group.
enum : uint8_t {
    CFG_CALIB_SAMPLES = 1,   // raw samples of the eight inputs
    CFG_CALIB_NOTHING = 2,   // no response
    CFG_CALIB_READ = 3,      // the 256-byte table
    CFG_CALIB_WRITE = 4,     // new table, stored with its CRC
    CFG_CALIB_DEFAULT = 5,   // default table, stored
};

inline constexpr std::size_t SYSINFO_SIZE = 64;
inline constexpr std::size_t AI_CALIB_SIZE = 256;
inline constexpr std::size_t AI_CALIB_SAMPLES = 16;  // eight 16-bit raw samples
// Longest configuration request: header and a calibration table. Anything longer is refused.
inline constexpr std::size_t CFG_FRAME_MAX = CFG_HEAD_LEN + AI_CALIB_SIZE;
// Longest configuration response (header and a calibration table).
inline constexpr std::size_t CFG_ACK_MAX = CFG_HEAD_LEN + AI_CALIB_SIZE;

// Offsets in SysInfo.
inline constexpr std::size_t SYSINFO_T_STATE = 0;
inline constexpr std::size_t SYSINFO_CLOCK = 1;  // hour, minute, second, year, month, day, week
inline constexpr std::size_t SYSINFO_SYS_ERR = 32;
inline constexpr std::size_t SYSINFO_SYS_ERR_SAVE = 34;
inline constexpr std::size_t SYSINFO_ZORV_STATE = 36;
inline constexpr std::size_t SYSINFO_SYS_STATE = 37;
inline constexpr std::size_t SYSINFO_INIT_STATE = 38;
// t_state of a SysInfo write.
inline constexpr uint8_t SYSINFO_SET_CLOCK = 1;
inline constexpr uint8_t SYSINFO_SET_ERR_SAVE = 2;

// System record bytes the configuration protocol never writes (the two MACs and 96-127), and
// the port bytes it copies from Ethernet 0 to Ethernet 1 after every write.
inline constexpr std::size_t SYS_NET0_PORT_AT = 74;
inline constexpr std::size_t SYS_NET1_PORT_AT = 90;
bool cfg_sys_byte_protected(std::size_t position);

inline constexpr const char* FB_VERSION = "7.3.2";

// The two error texts in the configuration tool's character set (GB2312), with "!!\r\n".
inline constexpr uint8_t CFG_MSG_GROUP[] = {0xCA, 0xFD, 0xBE, 0xDD, 0xC0, 0xE0, 0xD0, 0xCD,
                                            0xB4, 0xED, 0xCE, 0xF3, '!',  '!',  '\r', '\n'};  // unsupported data group
inline constexpr uint8_t CFG_MSG_OPERATION[] = {0xB2, 0xD9, 0xD7, 0xF7, 0xC0, 0xE0, 0xD0, 0xCD,
                                                0xB4, 0xED, 0xCE, 0xF3, '!',  '!',  '\r', '\n'};  // unsupported operation

// Processes one configuration frame (station or unit byte first, function 0x89, sub-code 0xFE,
// no CRC) into `ack_buf`; returns the response length, 0 for no response. A frame shorter than
// its 8-byte header is not answered; a range beyond its record, write data shorter than the
// length says, or a frame longer than CFG_FRAME_MAX gets the operation error and touches nothing.
uint16_t cfg_data(std::span<const uint8_t> command_buf, std::span<uint8_t> ack_buf);

// The identification text (GB2312 labels), as group 0x80 delivers it.
std::span<const uint8_t> cfg_ident_text();

// The board's clock value (TIMER): hour, minute, second, two-digit year, month, day, week.
struct CfgClock {
    uint8_t hour = 0, minute = 0, second = 0, year = 0, month = 0, day = 0, week = 0;
};
// Current time of the board's clock (UTC, week 1 = Monday to 7 = Sunday).
CfgClock cfg_clock_get();
// Checks the value (as the clock-setting block does) and sets the system and hardware clock
// through the board; false for an invalid value or a refused setting.
bool cfg_clock_set(const CfgClock& t);
