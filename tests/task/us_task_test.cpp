// Serial threads, one pass at a time over a socket pair standing in for the line: RTU frame
// assembly, slave replies, port 4's fixed role, the link tunnel, the CAN relay hand-over,
// master polling with its reply condition, and free-port reception.
#include "task/us_task.h"

#include "common/cfg_relay.h"
#include "common/modbus_data.h"
#include "common/queue.h"
#include "init/sys_init.h"
#include "oem/v24/ser.h"
#include "support/bytes.hpp"
#include "support/fram_image.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using zorv::test::FramImage;
using zorv::test::hex;
using zorv::test::to_hex;
using zorv::test::with_crc;

// Ports 1 to 3 have 16-byte records placed one after another from SYS_US1_OFFSET, so port 3 starts
// 32 bytes in. Port 4 has a record of its own elsewhere.
std::size_t record_offset(int port) { return port == 4 ? SYS_US4_OFFSET : SYS_US1_OFFSET + 16u * static_cast<unsigned>(port - 1); }

class SerialLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_para = SYS_PARA_ADDR;
        for (int port = 1; port <= 4; ++port) set_record(port, usart_default(port));
        int sv[2];
        // outside is the far end of the line, where the tests play the other station. line is the
        // descriptor that the serial passes read and write.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        outside = sv[0];
        line = sv[1];
        // Any link attachment left by an earlier test is dropped, so ser_com_fd starts detached.
        ser_com_detach(ser_com_fd());
        Sys_Err = 0;
        for (std::size_t i = 0; i < US_PORTS; ++i) {
            us_cnt[i] = 0;
            // Every port starts with its full retry count, no running time-out, no pending poll
            // and no reply flag.
            us_try_cnt[i] = US_TRY_CNT;
            us_timeout[i] = 0;
            us_config[i] = IOM_REF_NONE;
            us_reply[i] = false;
        }
        // Only port 2's queue is set up, because it is the only port that master polling is tested
        // on.
        init_queue(&us_queue[1], 4, 8);
        clear_all_module();
    }
    void TearDown() override
    {
        ::close(outside);
        ::close(line);
        SYS_PARA_ADDR = saved_para;
        ser_com_detach(ser_com_fd());
    }
    void set_record(int port, const UsartConfig& c) { usart_config_put(SYS_PARA_ADDR.data() + record_offset(port), c); }
    void from_outside(const std::vector<uint8_t>& bytes)
    {
        ASSERT_EQ(::write(outside, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Whatever the controller sent within `ms`.
    std::string on_line(int ms = 50)
    {
        std::vector<uint8_t> got;
        struct pollfd p {outside, POLLIN, 0};
        while (::poll(&p, 1, ms) > 0) {
            uint8_t buf[600];
            const ssize_t n = ::read(outside, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
            // After the first data only 10 ms more is waited, so an answer that arrives in pieces
            // is gathered without waiting out the long first limit again.
            ms = 10;
        }
        return to_hex(got);
    }
    // Bytes from outside, then one reception pass on port `port`.
    void receive(int port, const std::vector<uint8_t>& bytes)
    {
        from_outside(bytes);
        // Each reception pass reads what is waiting on the line just once, so one call of receive
        // sees exactly the bytes written before it.
        us_rx_once(port, line);
    }

    FramImage fram;
    std::array<uint8_t, SYS_PARA_SIZE> saved_para{};
    int outside = -1;
    int line = -1;
};

const auto kRead1 = with_crc(hex("01 03 00 00 00 01"));
// The answer holds 0x1234 only because each test that uses it writes that value to 40001 first.
const std::string kRead1Answer = to_hex(with_crc(hex("01 03 02 12 34")));

TEST_F(SerialLine, AnswersARequestThatArrivesInTwoReads)
{
    write_reg_n(40001, 0x1234);
    // Three bytes are not a complete frame. They must be kept, with nothing sent, until the rest
    // arrives in the next read.
    receive(2, std::vector<uint8_t>(kRead1.begin(), kRead1.begin() + 3));
    EXPECT_EQ(on_line(), "");
    receive(2, std::vector<uint8_t>(kRead1.begin() + 3, kRead1.end()));
    EXPECT_EQ(on_line(), kRead1Answer);
}

TEST_F(SerialLine, DropsAPartialFrameAfterThreeReadsOfNoise)
{
    write_reg_n(40001, 0x1234);
    receive(2, std::vector<uint8_t>(kRead1.begin(), kRead1.begin() + 3));
    for (int i = 0; i < 3; ++i) {
        receive(2, hex("FF 00 FF"));
        EXPECT_EQ(on_line(10), "");
    }
    // us_cnt[1] is port 2's count of bytes received. It is back to 0, so the partial frame was
    // dropped rather than joined to later bytes, and a clean request is answered again.
    EXPECT_EQ(us_cnt[1], 0);
    receive(2, kRead1);
    EXPECT_EQ(on_line(), kRead1Answer);
}

TEST_F(SerialLine, AnswersNothingToAnotherStationOrAnUnservedFunction)
{
    write_reg_n(40001, 0x1234);
    // The three frames are for station 7, use function 07 and use function 2B. None may get a
    // reply, not even an exception reply.
    receive(2, with_crc(hex("07 03 00 00 00 01")));
    receive(2, with_crc(hex("01 07 00 00 00 00")));
    receive(2, with_crc(hex("01 2B 0E 01 00")));
    EXPECT_EQ(on_line(100), "") << "not a byte on the line";
    receive(2, kRead1);
    EXPECT_EQ(on_line(), kRead1Answer);
}

TEST_F(SerialLine, PortFourIsAlwaysASlaveOfStationOne)
{
    write_reg_n(40001, 0x1234);
    // The record asks for station 9, protocol 0 and master mode. Port 4 still answers station 1 as
    // a slave and ignores station 9.
    UsartConfig c = usart_default(4);
    c.station = 9;
    c.protocol = 0;
    c.state = 1;
    set_record(4, c);
    receive(4, kRead1);
    EXPECT_EQ(on_line(), kRead1Answer);
    receive(4, with_crc(hex("09 03 00 00 00 01")));
    EXPECT_EQ(on_line(), "");
}

TEST_F(SerialLine, LinkFramesAttachTheLinkUntilThePortFallsSilent)
{
    // A function 0x88 frame attaches this port's descriptor as the link and starts the link
    // time-out. No RTU reply is written to the line.
    receive(3, with_crc(hex("01 88 10 20 30")));
    EXPECT_EQ(on_line(), "") << "the link answers by itself";
    EXPECT_EQ(ser_com_fd(), line);
    EXPECT_EQ(us_timeout[2], US_LINK_TIMEOUT);

    // With two cycles left, the first transmission pass keeps the link. The second detaches it and
    // clears the reception count.
    us_timeout[2] = 2;
    us_cnt[2] = 4;
    us_tx_once(3, line);
    EXPECT_EQ(ser_com_fd(), line);
    us_tx_once(3, line);
    EXPECT_EQ(ser_com_fd(), -1) << "detached after the last cycle";
    EXPECT_EQ(us_cnt[2], 0);

    // Another connection that took over meanwhile is not cut by this port's time-out.
    receive(3, with_crc(hex("01 88 10")));
    ser_com_attach(1000);
    us_timeout[2] = 1;
    us_tx_once(3, line);
    EXPECT_EQ(ser_com_fd(), 1000);
}

TEST_F(SerialLine, RelaysAFrameForACanNodeAndAnswersWithTheNodesReply)
{
    // The CAN side: takes the pending frame and answers with station 0x22 and its CRC.
    std::vector<uint8_t> relayed;
    std::thread can([&] {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (cfg_tx_num <= 7 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        relayed.assign(cfg_tx_buf.begin(), cfg_tx_buf.begin() + cfg_tx_num);
        cfg_tx_num = 0;
        // The node answers as station 0x22, but the line gets station 01 with a fresh CRC, as the
        // check below expects.
        cfg_relay_answer(with_crc(hex("22 89 05 AA BB")));
    });
    receive(2, with_crc(hex("01 89 05 01 01 00 00 10")));
    can.join();
    EXPECT_EQ(to_hex(relayed), "01 89 05 01 01 00 00 10") << "the frame without its CRC";
    EXPECT_EQ(on_line(), to_hex(with_crc(hex("01 89 05 AA BB"))));
}

// A module that answers a poll on port 2 after `delay`, from the outside end of the line.
class MasterPoll : public SerialLine {
protected:
    void SetUp() override
    {
        SerialLine::SetUp();
        UsartConfig c = usart_default(2);
        c.state = 1;
        // 5 s: a reply the module sends promptly must stay within it however long a loaded
        // machine keeps this thread from running; the late case sets a short one of its own.
        c.time_out = 500;
        set_record(2, c);
        IOMConfig m;
        // The entry polls station 5 with function 03 for two registers from address 0, so the
        // request is 05 03 00 00 00 02. With d_address 100 the two answered values land in 40101
        // and 40102.
        m.module_type = IOM_SERIAL_MODULE + 1;
        m.module_address = 5;
        m.signal_type = 3;
        m.d_address = 100;
        m.s_address = 0;
        m.reg_num = 2;
        iom_config_put(IOM_PARA_ADDR.data(), m);
    }
    // Queues entry `ref`, runs one transmission pass while the module answers after `delay`,
    // then lets the reception pass see the reply.
    std::string poll_once(iom_ref_t ref, std::chrono::milliseconds delay)
    {
        EXPECT_EQ(put_queue(&us_queue[1], &ref, sizeof ref), 4);
        // The transmission pass blocks while it waits for the reply. It runs on its own thread so
        // that this thread can capture the request and then run the reception pass that delivers
        // the reply.
        std::thread tx([this] { us_tx_once(2, line); });
        const std::string request = on_line(5000);
        std::this_thread::sleep_for(delay);
        receive(2, with_crc(hex("05 03 04 00 07 00 08")));
        tx.join();
        return request;
    }
    // The same with a reply that comes only after the transmission pass has given up on it;
    // returns how long that pass waited.
    std::chrono::steady_clock::duration poll_answered_late(iom_ref_t ref)
    {
        EXPECT_EQ(put_queue(&us_queue[1], &ref, sizeof ref), 4);
        const auto start = std::chrono::steady_clock::now();
        std::thread tx([this] { us_tx_once(2, line); });
        // Here the transmission thread is joined before any reply is given, so it can only end by
        // its time-out. The reply then reaches a port that has stopped waiting.
        EXPECT_NE(on_line(5000), "") << "the request";
        tx.join();
        const auto waited = std::chrono::steady_clock::now() - start;
        receive(2, with_crc(hex("05 03 04 00 07 00 08")));
        return waited;
    }
    IOMConfig entry(iom_ref_t ref) { return iom_load(iom_entry(ref)); }
};

TEST_F(MasterPoll, AReplyWithinTheTimeOutIsStoredAndCountsAsAnswered)
{
    // Bit 9 is port 2's error bit. An answered poll must clear it.
    Sys_Err = 1u << 9;
    EXPECT_EQ(poll_once(iom_ref_main(0), 20ms), to_hex(with_crc(hex("05 03 00 00 00 02"))));
    EXPECT_EQ(read_reg_n(40101), 7);
    EXPECT_EQ(read_reg_n(40102), 8);
    EXPECT_EQ(entry(iom_ref_main(0)).state, 0);
    EXPECT_EQ(entry(iom_ref_main(0)).err_count, 0);
    EXPECT_EQ(Sys_Err, 0u) << "port 2's bit cleared";
    // Eight successful puts show that the answered poll's slot was freed and the queue is empty
    // again.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(put_queue(&us_queue[1], &i, 4), 4) << "the slot was freed";
}

TEST_F(MasterPoll, ALateReplyCountsAsFailedButIsStillStored)
{
    UsartConfig c = usart_config_get(SYS_PARA_ADDR.data() + record_offset(2));
    // time_out counts in units of 10 ms, so 30 gives the 300 ms that the wait below must reach.
    c.time_out = 30;  // 300 ms
    set_record(2, c);
    EXPECT_GE(poll_answered_late(iom_ref_main(0)), 300ms) << "not given up before the time-out";
    EXPECT_EQ(entry(iom_ref_main(0)).err_count, 1);
    EXPECT_EQ(Sys_Err, 1u << 9);
    EXPECT_EQ(read_reg_n(40101), 7) << "the entry of the last poll still takes its reply";
}

TEST_F(MasterPoll, AnAnsweredTriggerRecordReadsTwo)
{
    IOMConfig t = entry(iom_ref_main(0));
    t.module_type = IOM_TRIG_MODULE;
    t.state = 1;
    // The trigger record starts with state 1. An answered poll moves it to 2. Sys_Err stays 0
    // because no listed module of this port failed.
    iom_config_put(us2_trig_module.data(), t);
    poll_once(iom_ref_trig(2), 10ms);
    EXPECT_EQ(entry(iom_ref_trig(2)).state, 2);
    EXPECT_EQ(Sys_Err, 0u) << "no listed module of this port";
}

TEST_F(MasterPoll, ANullReferenceSendsNothingAndFreesItsSlot)
{
    const iom_ref_t none = IOM_REF_NONE;
    // Eight null references fill the queue. After one pass a ninth put succeeds, so the pass freed
    // a slot without sending anything.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(put_queue(&us_queue[1], &none, 4), 4);
    us_tx_once(2, line);
    EXPECT_EQ(on_line(), "");
    EXPECT_EQ(put_queue(&us_queue[1], &none, 4), 4);
}

TEST_F(MasterPoll, ASlavePortFlushesItsQueue)
{
    // The default record makes port 2 a slave. One pass empties all eight queued slots without a
    // byte on the line.
    set_record(2, usart_default(2));
    const iom_ref_t ref = iom_ref_main(0);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(put_queue(&us_queue[1], &ref, 4), 4);
    us_tx_once(2, line);
    EXPECT_EQ(on_line(), "");
    for (int i = 0; i < 8; ++i) EXPECT_EQ(put_queue(&us_queue[1], &ref, 4), 4);
}

TEST_F(SerialLine, AFreePortKeepsTheLastReadInItsBuffer)
{
    UsartConfig c = usart_default(2);
    // Protocol 0 turns off frame handling. Each read replaces the buffer contents instead of
    // adding to them: 20 bytes, then only the 5 from the last read.
    c.protocol = 0;
    set_record(2, c);
    receive(2, std::vector<uint8_t>(20, 0x41));
    EXPECT_EQ(us1_rtx_buf.rx_num, 20);
    receive(2, hex("01 02 03 04 05"));
    EXPECT_EQ(us1_rtx_buf.rx_num, 5);
    EXPECT_EQ(us1_rtx_buf.rx_buf[0], 1);
    EXPECT_EQ(on_line(), "");
}

}  // namespace
