// A fixture for unit tests of board code: a fresh temporary root with the simulated board
// installed, its FRAM mapped and the parameter records zeroed; all undone afterwards.
#pragma once
#include "support/tmp_root.hpp"

#include <gtest/gtest.h>

namespace zorv::test {

class SimBoardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // ROOT + absolute path.
    std::string path(const std::string& absolute) const { return root_.path(absolute); }
    // Map (or re-map) the FRAM file of the root.
    void map_fram();

    TmpRoot root_;
};

// Zero every parameter record in memory.
void clear_records();

}  // namespace zorv::test
