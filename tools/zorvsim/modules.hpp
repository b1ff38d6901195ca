// Helpers the simulated expansion modules share: a stop request on SIGTERM and Ctrl-C, and a
// small argument reader for "--name VALUE" options.
#pragma once
#include "zorvsim/zorvsim.hpp"

#include <csignal>
#include <string>

namespace zorv::zsim {

// While alive, SIGTERM and SIGINT only set a flag (no SA_RESTART, so blocking calls return
// with EINTR); the previous handlers come back afterwards.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    static bool requested();

private:
    struct sigaction old_term_ {}, old_int_ {};
};

int rtu_module(Context& ctx);
int can_module(Context& ctx);

}  // namespace zorv::zsim
