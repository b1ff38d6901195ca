// Stopping the long-running simulated modules cleanly on SIGTERM and Ctrl-C.
#include "zorvsim/modules.hpp"

namespace zorv::zsim {
namespace {
volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop(int) { g_stop = 1; }
}  // namespace

StopSignal::StopSignal()
{
    g_stop = 0;
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGTERM, &sa, &old_term_);
    sigaction(SIGINT, &sa, &old_int_);
}

StopSignal::~StopSignal()
{
    sigaction(SIGTERM, &old_term_, nullptr);
    sigaction(SIGINT, &old_int_, nullptr);
}

bool StopSignal::requested() { return g_stop != 0; }

}  // namespace zorv::zsim
