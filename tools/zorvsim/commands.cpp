// The table of zorvsim's commands. Each command is defined in a file of its own.
#include "zorvsim/local_io.hpp"
#include "zorvsim/modules.hpp"
#include "zorvsim/zorvsim.hpp"

namespace zorv::zsim {

// Commands, by the file that defines them.
int cmd_clock(Context& ctx);  // clock.cpp
int cmd_plant(Context& ctx);  // plant.cpp
int cmd_pid(Context& ctx);    // pid_loop.cpp
int cmd_reg(Context& ctx);    // reg.cpp
// inputs.cpp, show.cpp, display.cpp: the local IO commands (local_io.hpp).

namespace {
constexpr Command kCommands[] = {
    {"help", "help", "this text", [](Context& ctx) { ctx.out << usage(); return 0; }},
    // modules.hpp: simulated expansion modules (rtu_module.cpp, can_module.cpp)
    {"rtu-module", "rtu-module --port N --station S [--coils N] [--registers N] [--verbose]",
     "a Modbus RTU slave on serial port N's outside end, until SIGTERM or Ctrl-C", rtu_module},
    {"can-module", "can-module --node S [--registers N] [--set REG=VALUE]... [--verbose]",
     "a CAN expansion node on ROOT/dev/can0, until SIGTERM or Ctrl-C", can_module},
    {"clock", "clock [show | set \"YYYY-MM-DD HH:MM:SS\"]", "read or set the controller's clock (UTC)", cmd_clock},
    {"pid", "pid [LOOP (--base REG | --off)]", "give PID loop LOOP registers from REG on (PID parameter file)", cmd_pid},
    {"reg", "reg [--host H] [--port P] [--real] REG [VALUE]", "read or write a register over Modbus TCP", cmd_reg},
    {"plant", "plant [--host H] [--port P] --pv REG --out REG [--sp REG] [--gain K] [--tau SECONDS] [--dead SECONDS] "
              "[--trend FILE.svg] [--seconds N]",
     "first-order process with dead time closed over Modbus TCP; trend as SVG and CSV", cmd_plant},
    {"di", "di N 0|1", "set digital input N (1-12)", cmd_di},
    {"pulses", "pulses N COUNT", "feed COUNT pulses to digital input N (1-4)", cmd_pulses},
    {"ai", "ai N RAW", "converter word of analogue channel N (0-7)", cmd_ai},
    {"temp", "temp CELSIUS", "board temperature (-55 to 125, in 1/16 degree)", cmd_temp},
    {"meter", "meter a|b|c FIELD VALUE", "meter phase value: voltage V, current A, active W, reactive var, apparent VA, energy Wh", cmd_meter},
    {"meter", "meter freq HZ", "meter line frequency", cmd_meter},
    {"show", "show [--json]", "inputs, outputs, LEDs, temperature and meter values", cmd_show},
    {"display", "display FILE.png", "picture of the display", cmd_display},
};
}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace zorv::zsim
