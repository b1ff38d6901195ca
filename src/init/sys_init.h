// Board start-up: the build-time interface table, process-wide state and system_init.
#pragma once
#include <atomic>
#include <cstdint>

struct NetDefine {
    uint8_t state;  // 1: the interface is present and used
};
struct UsartDefine {
    uint8_t state;
};

inline constexpr NetDefine NET0_DEF{1};
inline constexpr NetDefine NET1_DEF{0};
inline constexpr UsartDefine US0_DEF{0};
inline constexpr UsartDefine US1_DEF{1};
inline constexpr UsartDefine US2_DEF{1};
inline constexpr UsartDefine US3_DEF{1};
inline constexpr UsartDefine US4_DEF{0};
inline constexpr UsartDefine US_DEFS[5] = {US0_DEF, US1_DEF, US2_DEF, US3_DEF, US4_DEF};

// Process-wide state. Shared between threads, hence atomic.
extern std::atomic<uint16_t> Sys_State;     // 1: master of the expansion buses
extern std::atomic<uint32_t> Sys_Err;       // live error bits, cleared by each tick report
extern std::atomic<uint16_t> Sys_Err_Save;  // latched error bits
extern std::atomic<uint16_t> Zorv_State;    // 1 while the runtime runs a program
extern std::atomic<int32_t> NET_PORT[2];    // [0]: base TCP/UDP port

// Set before system_init to override the network record's base port (0: no override).
extern int zorv_port_override;

void system_init();
void init_device();
