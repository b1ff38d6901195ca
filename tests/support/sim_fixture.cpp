// Simulated-board fixture for unit tests.
#include "support/sim_fixture.hpp"

#include "init/fram.h"
#include "init/para.h"
#include "platform/platform.hpp"
#include "sim/sim_board.hpp"

#include <filesystem>

namespace zorv::test {

void clear_records()
{
    // SetUp and TearDown both call this, so a test neither inherits parameter values in memory nor
    // leaves them behind.
    SYS_PARA_ADDR.fill(0);
    EVENT_PARA_ADDR.fill(0);
    IOM_PARA_ADDR.fill(0);
    IOM_EXTRA_PARA_ADDR.fill(0);
    IOM_BACKUP_PARA_ADDR.fill(0);
    PID_PARA_ADDR.fill(0);
}

void SimBoardTest::SetUp()
{
    platform::set_root(root_.dir().string());
    sim::install();
    std::filesystem::create_directories(root_.path("/mnt/user"));
    clear_records();
}

void SimBoardTest::TearDown()
{
    // FRAM is released before the Linux board is put back and the root reset to "/".
    release_fram();
    platform::use_board(platform::make_linux_board());
    platform::set_root("/");
    clear_records();
}

void SimBoardTest::map_fram()
{
    // Releasing first lets a test call map_fram again to re-map; a failed mapping aborts the test
    // with fram_map's error text.
    release_fram();
    std::string error;
    ASSERT_TRUE(fram_map(error)) << error;
}

}  // namespace zorv::test
