// zorvctl: command-line programming client of the controller.
#include "zorvctl/ctl.hpp"

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& a : args)
        if (a == "-h" || a == "--help") {
            std::cout << zorv::ctl::usage();
            return 0;
        } else if (a == "--version") {
            std::cout << "zorvctl " << ZORV_VERSION << "\n";
            return 0;
        }
    std::string message;
    auto options = zorv::ctl::parse_args(args, message);
    if (!options) {
        std::cerr << "zorvctl: " << message << "\n" << zorv::ctl::usage();
        return 2;
    }
    // A progress bar redrawn with carriage returns is for a person watching; in a log or a pipe it
    // would be a long line of overwritten bars.
    if (!::isatty(STDERR_FILENO)) options->quiet = true;
    return zorv::ctl::run(*options, std::cout, std::cerr);
}
