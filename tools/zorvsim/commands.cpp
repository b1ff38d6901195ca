// The table of zorvsim's commands. Each command is defined in a file of its own.
#include "zorvsim/zorvsim.hpp"

namespace zorv::zsim {

// Commands, by the file that defines them.

namespace {
constexpr Command kCommands[] = {
    {"help", "help", "this text", [](Context& ctx) { ctx.out << usage(); return 0; }},
};
}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace zorv::zsim
