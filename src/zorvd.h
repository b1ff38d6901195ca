// The controller process: options, start-up order and the main loop.
#pragma once
#include <cstdint>
#include <string>

struct ZorvOptions {
    std::string root = "/";
    bool sim = false;
    bool root_given = false;
    int port_base = 0;         // 0: the network record's base port (kSimPortBase with --sim)
    std::string bind;          // empty: all addresses (127.0.0.1 with --sim)
    uint32_t login_timeout_ms = 0;  // 0: the runtime's 15000 ms
    bool help = false;
    bool version = false;
};

// Base port of a simulated controller started without --port-base: above 1024, so that an
// ordinary user can run one. The board keeps the network record's base (500 by default).
inline constexpr int kSimPortBase = 5500;

// Parse the command line; false with `error` set for anything unusable.
bool zorv_parse_options(int argc, char** argv, ZorvOptions& options, std::string& error);

// State of the main loop between passes.
struct MainLoopState {
    int pass = 0;
    int pid_index = 0;
};

// With --sim, every port the servers will listen on (TCP base, base + 1, base + 2 and UDP
// base + 2) must be free: otherwise one line naming the first taken port and the way out
// (--port-base) in `error`, and false. The board keeps serving what it can bind.
bool zorv_check_ports(uint32_t addr_host_order, int base, std::string& error);

// One pass of the main loop.
void main_loop_pass(MainLoopState& state);
void zorv_state_led();
extern int zorv_led_state;

// The process entry; returns only on a start-up error.
int zorv_main(int argc, char** argv);
