// CAN message exchange on the simulated bus, from a node written here: what the controller
// accepts as a message and what it refuses, and the relay hand-over between a requester and the
// CAN thread.
#include "common/cfg_relay.h"
#include "common/fc_can.h"
#include "common/iom.h"
#include "drivers/can.h"
#include "init/sys_init.h"
#include "support/bytes.hpp"
#include "support/sim_fixture.hpp"
#include "task/scan_task.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace zorv::test {
namespace {

using namespace std::chrono_literals;

class CanBus : public SimBoardTest {
protected:
    void SetUp() override
    {
        SimBoardTest::SetUp();
        ASSERT_EQ(can_open(), 1);
        node = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un self{};
        self.sun_family = AF_UNIX;
        // Binding with only the family's length asks Linux to assign an abstract address, so the
        // bus has an address to send frames back to.
        ASSERT_EQ(::bind(node, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)), 0);
        bus.sun_family = AF_UNIX;
        const std::string p = path("/dev/can0");
        ASSERT_LT(p.size(), sizeof bus.sun_path);
        std::strcpy(bus.sun_path, p.c_str());
        // The empty datagram makes the node join the simulated bus.
        ASSERT_EQ(::sendto(node, nullptr, 0, 0, reinterpret_cast<sockaddr*>(&bus), sizeof bus), 0);  // join
        Sys_Err = 0;
        clear_all_extra_module();
    }
    void TearDown() override
    {
        ::close(node);
        can_close();
        clear_all_extra_module();
        SimBoardTest::TearDown();
    }
    void send(uint32_t id, std::vector<uint8_t> data, uint8_t dlc = 0xFF)
    {
        uint8_t rec[CAN_FRAME_SIZE] = {};
        CanFrame f;
        f.can_id = id;
        // dlc 0xFF means take the length from the data. An explicit dlc lets a test send a length
        // the data does not have.
        f.can_dlc = dlc == 0xFF ? static_cast<uint8_t>(data.size()) : dlc;
        std::copy(data.begin(), data.end(), f.data.begin());
        can_frame_put(rec, f);
        ASSERT_EQ(::sendto(node, rec, sizeof rec, 0, reinterpret_cast<sockaddr*>(&bus), sizeof bus), 16);
    }
    bool receive(CanFrame& f, int ms = 500)
    {
        struct pollfd p {node, POLLIN, 0};
        // A return of false means nothing arrived within ms, or the record was not 16 bytes.
        if (::poll(&p, 1, ms) <= 0) return false;
        uint8_t rec[CAN_FRAME_SIZE];
        if (::recv(node, rec, sizeof rec, 0) != 16) return false;
        f = can_frame_get(rec);
        return true;
    }
    int node = -1;
    sockaddr_un bus{};
};

TEST_F(CanBus, ForeignAndMalformedFramesAreNotPartOfAMessage)
{
    // Sent, and arriving at the controller's end, before the wait begins: the wait for a frame
    // of the message is 100 ms, shorter than a loaded machine may keep a peer thread or the
    // bus from running.
    send(0x123, {9, 9});                 // another identifier
    send(0x0FE | CAN_RTR, {});           // a remote frame
    send(0x0FE, {1, 2, 3, 4, 5, 6, 7, 8}, 15);  // no classic length
    send(0x0FE, {1, 2, 3});
    ASSERT_EQ(can_wait(10000), 0);
    std::array<uint8_t, FC_MSG_MAX> buf{};
    // Only the last frame, 0x0FE with 3 data bytes and a classic length, forms the message, so 3
    // bytes are returned.
    EXPECT_EQ(fc_recv_data(7, buf), 3);
    EXPECT_EQ(buf[2], 3);
}

TEST_F(CanBus, AMessageLongerThanTheBufferFails)
{
    std::thread peer([&] {
        CanFrame flow;
        // Sends 65 frames of 8 bytes, 520 bytes in all, that never end the message. Each frame
        // waits for flow control before the next. The peer gives up after 500 ms without one,
        // which ends the thread once the receiver has failed.
        for (int k = 0; k < 65; ++k) {  // 520 bytes, never ended
            send(k ? 0x2FE : 0x0FE, std::vector<uint8_t>(8, static_cast<uint8_t>(k)));
            if (!receive(flow)) return;
        }
    });
    std::array<uint8_t, FC_MSG_MAX> buf{};
    EXPECT_EQ(fc_recv_data(7, buf), -1);
    peer.join();
}

TEST_F(CanBus, SilenceIsATimeOut)
{
    std::array<uint8_t, FC_MSG_MAX> buf{};
    EXPECT_EQ(fc_recv_data(7, buf), -1);
    const std::vector<uint8_t> sixteen(16, 0xAB);
    // With no node answering, the 16-byte send still returns 0.
    EXPECT_EQ(fc_send_data(7, sixteen), 0) << "no flow control after the first full frame";
}

TEST_F(CanBus, ASilentNodeCountsAsFailedAndSetsBitFour)
{
    add_extra_module(1, 9, 3, 0x21, 40001, 40001, 1);
    scan_reset();
    // Nobody answers the scan, so the module's error byte and error count become 1, and
    // extra_scan_time is left at 0.
    fc_scan_once();
    uint8_t err = 0;
    uint16_t count = 0;
    get_extra_module_err(0, &err, &count);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Sys_Err & CAN_STATUS_ERR, CAN_STATUS_ERR);
    EXPECT_EQ(extra_scan_time[0], 0u) << "tried again on the next pass";
}

TEST_F(CanBus, ARelayToASilentNodeFailsWithoutWaitingOutTheRequester)
{
    std::thread can_thread([] {
        // Polls up to 500 times at 1 ms for a relay request to serve. Its failure must end the
        // requester's wait well before the 5 s limit.
        for (int i = 0; i < 500 && !fc_relay_serve(); ++i) std::this_thread::sleep_for(1ms);
    });
    std::array<uint8_t, 64> reply{};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(cfg_relay(hex("01 89 09 01 01 00 00 04"), reply), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s) << "the CAN side's failure ends the wait, not the 5 s limit";
    can_thread.join();
    EXPECT_EQ(iom_load(cfg_module.data()).module_type, IOM_RELAY_MODULE);
    EXPECT_EQ(iom_load(cfg_module.data()).state, 1);
    EXPECT_EQ(Sys_Err & CAN_STATUS_ERR, CAN_STATUS_ERR);
}

TEST(CfgRelay, AnAnswerAfterTheRequesterGaveUpIsNotTakenForTheNextRequest)
{
    std::array<uint8_t, 64> reply{};
    // A 20 ms limit with no server: cfg_relay returns 0 and withdraws the request, so cfg_tx_num
    // is 0.
    EXPECT_EQ(cfg_relay(hex("01 89 05 01 01 00 00 04"), reply, 20), 0) << "nobody serves it";
    EXPECT_EQ(cfg_tx_num, 0) << "withdrawn";
    cfg_relay_answer(with_crc(hex("01 89 05 01 01 00 00 04 AA BB CC DD")));  // late
    std::thread can_thread([] {
        std::array<uint8_t, CFG_RELAY_BUF> frame{};
        for (int i = 0; i < 500 && cfg_relay_take(frame) == 0; ++i) std::this_thread::sleep_for(1ms);
        cfg_relay_answer(with_crc(hex("01 89 06 01 01 00 00 02 11 22")));
    });
    const int n = cfg_relay(hex("07 89 06 01 01 00 00 02"), reply);
    can_thread.join();
    // The answer begins with 01, yet the reply begins with the requester's 07. The answer's CRC is
    // not included, giving 10 bytes.
    EXPECT_EQ(to_hex(std::vector<uint8_t>(reply.begin(), reply.begin() + std::max(n, 0))), "07 89 06 01 01 00 00 02 11 22");
    // A 3-byte request is shorter than the 8-byte header and returns 0.
    EXPECT_EQ(cfg_relay(hex("01 89 06"), reply, 20), 0) << "shorter than a configuration header";
}

}  // namespace
}  // namespace zorv::test
