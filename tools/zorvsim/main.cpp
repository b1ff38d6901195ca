// zorvsim: the simulator tool of the simulated controller.
#include "zorvsim/zorvsim.hpp"

#include <iostream>

int main(int argc, char** argv)
{
    return zorv::zsim::run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
