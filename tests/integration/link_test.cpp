// The real controller's programming-system port: base + 1 on the loopback address. (What is
// said on it is covered once the command server answers; the link itself is tested in-process
// in tests/tools/linkclient.)
#include "linkclient/client.hpp"
#include "support/process.hpp"
#include "support/tmp_root.hpp"

#include <gtest/gtest.h>

namespace zorv::test {
namespace {

using namespace std::chrono_literals;

TEST(LinkPort, ControllerListensOnBasePlusOneAndKeepsAQuietConnection)
{
    TmpRoot root;
    Controller zorvd((root.dir() / "board").string(), free_port_base());
    ASSERT_TRUE(zorvd.start());
    const auto port = static_cast<uint16_t>(zorvd.port_base() + 1);
    link::Client first;
    ASSERT_TRUE(wait_until([&] { return static_cast<bool>(first.connect("127.0.0.1", port)); })) << zorvd.log();
    auto quiet = first.read_byte(300ms);
    ASSERT_FALSE(quiet);
    EXPECT_EQ(quiet.error(), "no answer from the controller") << "the connection is kept open";
    first.close();

    link::Client second;
    ASSERT_TRUE(second.connect("127.0.0.1", port));
    quiet = second.read_byte(300ms);
    EXPECT_EQ(quiet.error(), "no answer from the controller");
    EXPECT_TRUE(zorvd.process().running()) << zorvd.log();
}

}  // namespace
}  // namespace zorv::test
