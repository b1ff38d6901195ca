// Network helpers: hardware address lookup and listening sockets.
#include "drivers/net.h"
#include "support/sim_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorv::test {
namespace {

class NetHelpers : public SimBoardTest {};

TEST_F(NetHelpers, MacLookupByInterfaceId)
{
    uint8_t mac[6] = {};
    EXPECT_EQ(get_mac_addr(1, mac), 1);
    EXPECT_EQ(mac[5], 1);
    EXPECT_EQ(get_mac_addr(3, mac), -1);
    EXPECT_EQ(get_mac_addr(1, nullptr), -1);
}

TEST_F(NetHelpers, ListeningSocketIsReusableAtOnce)
{
    // A server that had a client is closed and started again on the same port.
    int port = 0;
    for (int round = 0; round < 2; ++round) {
        int s = create_socket(INADDR_LOOPBACK, port);
        ASSERT_GE(s, 0);
        ASSERT_EQ(::listen(s, 1), 0);
        struct sockaddr_in sa {};
        socklen_t len = sizeof sa;
        ::getsockname(s, reinterpret_cast<struct sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        int c = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(c, reinterpret_cast<struct sockaddr*>(&sa), len), 0);
        int a = ::accept(s, nullptr, nullptr);
        ::close(a);  // the server side closes first and leaves TIME_WAIT behind
        ::close(c);
        ::close(s);
    }
    testing::internal::CaptureStdout();
    int busy = create_socket(INADDR_LOOPBACK, port);
    int again = create_socket(INADDR_LOOPBACK, port);
    ::listen(busy, 1);
    int third = create_socket(INADDR_LOOPBACK, port);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GE(busy, 0);
    EXPECT_EQ(third, -1) << "a port someone listens on is refused";
    EXPECT_NE(out.find("TCP/IP : listen_function : bind error.\n"), std::string::npos);
    ::close(busy);
    if (again >= 0) ::close(again);
}

}  // namespace
}  // namespace zorv::test
