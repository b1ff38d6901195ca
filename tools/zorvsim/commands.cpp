// The table of zorvsim's commands. Each command is defined in a file of its own.
#include "zorvsim/local_io.hpp"
#include "zorvsim/zorvsim.hpp"

namespace zorv::zsim {

// Commands, by the file that defines them: inputs.cpp, show.cpp, display.cpp.

namespace {
constexpr Command kCommands[] = {
    {"help", "help", "this text", [](Context& ctx) { ctx.out << usage(); return 0; }},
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
