// The controller process: options, start-up order and the main loop.
#pragma once
#include <cstdint>
#include <string>

struct ZorvOptions {
    std::string root = "/";
    bool sim = false;
    bool root_given = false;
    int port_base = 0;         // 0: the network record's base port
    std::string bind;          // empty: all addresses (127.0.0.1 with --sim)
    uint32_t login_timeout_ms = 0;  // 0: the runtime's 15000 ms
    bool help = false;
};

// Parse the command line; false with `error` set for anything unusable.
bool zorv_parse_options(int argc, char** argv, ZorvOptions& options, std::string& error);

// State of the main loop between passes.
struct MainLoopState {
    int pass = 0;
    int pid_index = 0;
};

// One pass of the main loop.
void main_loop_pass(MainLoopState& state);
void zorv_state_led();
extern int zorv_led_state;

// The process entry; returns only on a start-up error.
int zorv_main(int argc, char** argv);
