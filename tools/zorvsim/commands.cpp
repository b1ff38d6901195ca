// The table of zorvsim's commands. Each command is defined in a file of its own.
#include "zorvsim/modules.hpp"
#include "zorvsim/zorvsim.hpp"

namespace zorv::zsim {

// Commands, by the file that defines them.

namespace {
constexpr Command kCommands[] = {
    {"help", "help", "this text", [](Context& ctx) { ctx.out << usage(); return 0; }},
    // modules.hpp: simulated expansion modules (rtu_module.cpp, can_module.cpp)
    {"rtu-module", "rtu-module --port N --station S [--coils N] [--registers N] [--verbose]",
     "a Modbus RTU slave on serial port N's outside end, until SIGTERM or Ctrl-C", rtu_module},
    {"can-module", "can-module --node S [--registers N] [--set REG=VALUE]... [--verbose]",
     "a CAN expansion node on ROOT/dev/can0, until SIGTERM or Ctrl-C", can_module},
};
}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace zorv::zsim
