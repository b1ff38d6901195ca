// Expansion modules against the real simulated controller: serial modules (zorvsim rtu-module)
// polled from the main list, CAN nodes (zorvsim can-module, or a node written here on the bus
// socket ROOT/dev/can0) polled from the extra list, and configuration frames relayed from a
// serial slave port to a CAN node.
#include "common/iom.h"
#include "common/modbus.h"
#include "drivers/can.h"
#include "init/para.h"
#include "support/bytes.hpp"
#include "support/fram_file.hpp"
#include "support/process.hpp"
#include "support/tmp_root.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <thread>

namespace zorv::test {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t kHold = 9216;  // holding registers in the Modbus area

std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Expansion : public ::testing::Test {
protected:
    // Port 2 is a master with a 200 ms reply time-out, port 3 a slave of station 1.
    void SetUp() override
    {
        // The board tree lives under the temporary root; every path the controller and the
        // simulators use is built from it.
        board = (root.dir() / "board").string();
        std::array<uint8_t, SYS_PARA_SIZE> sys{};
        // Ports 1 to 3 take 16-byte records from SYS_US1_OFFSET on, so port 3 lands at offset +32;
        // port 4 has an offset of its own and keeps its defaults.
        for (int port = 1; port <= 3; ++port) {
            UsartConfig c = usart_default(port);
            if (port == 2) {
                c.state = 1;
                // With 200 ms given as the reply time-out above, the value 20 counts in units of
                // 10 ms.
                c.time_out = 20;
            }
            usart_config_put(sys.data() + SYS_US1_OFFSET + 16u * static_cast<unsigned>(port - 1), c);
        }
        usart_config_put(sys.data() + SYS_US4_OFFSET, usart_default(4));
        write_file(board + "/mnt/user/data_flash/.sys_para.cfg", std::string(sys.begin(), sys.end()));
        // The module tables are filled by add_module and add_extra_module in each test body, so
        // they start empty here and are zeroed again in TearDown.
        clear_all_module();
        clear_all_extra_module();
    }
    void TearDown() override
    {
        // Simulators are stopped before the controller goes, so none keeps talking to a closed
        // board.
        for (auto& m : modules) m.stop();
        // The controller log is dumped only when the test failed, to keep passing runs quiet.
        if (HasFailure() && controller) std::printf("controller log:\n%s\n", controller->log().c_str());
        IOM_PARA_ADDR.fill(0);
        IOM_EXTRA_PARA_ADDR.fill(0);
    }
    // Writes the module lists built with add_module/add_extra_module and starts the controller.
    void start()
    {
        // Both tables are written before the controller is created, so the controller finds them
        // when it starts.
        write_file(board + "/mnt/user/data_flash/.iom_para.cfg", std::string(IOM_PARA_ADDR.begin(), IOM_PARA_ADDR.end()));
        write_file(board + "/mnt/user/data_flash/.iom_extra_para.cfg", std::string(IOM_EXTRA_PARA_ADDR.begin(), IOM_EXTRA_PARA_ADDR.end()));
        controller = std::make_unique<Controller>(board, free_port_base());
        ASSERT_TRUE(controller->start());
        fram = std::make_unique<FramFile>(board);
        ASSERT_TRUE(fram->ok());
        // The outside end of serial port 3 appearing with read and write access is taken as the
        // sign that the serial ports are up; line3 opens this same path.
        ASSERT_TRUE(wait_until([&] { return ::access((board + "/dev/ttyS3.ext").c_str(), R_OK | W_OK) == 0; }));
    }
    // zorvsim --root BOARD ARGS..., its output in a log of its own.
    Process& module(const std::vector<std::string>& args, const std::string& log_name)
    {
        std::vector<std::string> argv = {ZORVSIM_PATH, "--root", board};
        argv.insert(argv.end(), args.begin(), args.end());
        // A std::list keeps the returned reference valid when later modules are added.
        modules.emplace_back();
        Process& p = modules.back();
        EXPECT_TRUE(p.start(argv, log_path(log_name)));
        // A simulator logs a line containing " on " once it runs; on time-out its log is printed.
        EXPECT_TRUE(wait_until([&] { return read_file(log_path(log_name)).find(" on ") != std::string::npos; }))
            << read_file(log_path(log_name));
        return p;
    }
    std::string log_path(const std::string& name) const { return (root.dir() / (name + ".log")).string(); }
    std::string led(const char* name) const { return read_file(board + "/sys/class/leds/" + name + "/brightness"); }
    // Register numbers are 1-based from 40001, so 40101 is word 100 of the area.
    uint16_t hold(std::size_t reg) const { return fram->word(kHold, reg - 40001); }

    // The outside end of serial port 3, raw.
    int line3()
    {
        const int fd = ::open((board + "/dev/ttyS3.ext").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
        return fd;
    }
    // Writes one frame, then gathers the answer: the first byte is waited for up to quiet_ms,
    // after which a 100 ms pause ends the answer. Returns the bytes as hex, or an empty string
    // when nothing came.
    static std::string exchange(int fd, const std::vector<uint8_t>& frame, int quiet_ms)
    {
        EXPECT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
        std::vector<uint8_t> got;
        struct pollfd p {fd, POLLIN, 0};
        for (int ms = quiet_ms; ::poll(&p, 1, ms) > 0; ms = 100) {
            uint8_t buf[600];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // End of file or a read error ends the answer with what has arrived so far.
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        return to_hex(got);
    }

    TmpRoot root;
    std::string board;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<FramFile> fram;
    std::list<Process> modules;
};

TEST_F(Expansion, ARtuModuleIsPolledIntoTheRegisterImage)
{
    add_module(161, 5, 3, 0x21, 40101, 40011, 4);  // module registers 10..13 into 40101..40104, every 100 ms
    start();
    module({"rtu-module", "--port", "2", "--station", "5"}, "rtu");
    // The last of the four registers arriving shows that a complete poll has landed.
    ASSERT_TRUE(wait_until([&] { return hold(40104) == 13; })) << read_file(log_path("rtu"));
    EXPECT_EQ(hold(40101), 10);

    // What a Modbus client reads back from the controller.
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", controller->port_base() + 2);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(modbus_connect(ctx), 0);
    uint16_t regs[4] = {};
    // The client addresses registers from 0, so address 100 is 40101.
    EXPECT_EQ(modbus_read_registers(ctx, 100, 4, regs), 4);
    modbus_close(ctx);
    modbus_free(ctx);
    EXPECT_EQ(regs[0], 10);
    EXPECT_EQ(regs[3], 13);
}

TEST_F(Expansion, EachEntryIsPolledAtItsPeriodAndDueEntriesInListOrder)
{
    add_module(161, 5, 3, 0x21, 40101, 40001, 1);  // 100 ms
    add_module(161, 5, 3, 0x41, 40102, 40051, 1);  // 1 s
    start();
    const auto t0 = std::chrono::steady_clock::now();
    module({"rtu-module", "--port", "2", "--station", "5", "--verbose"}, "rtu");
    // Gives the slow entry time for two or three polls before the log is counted.
    std::this_thread::sleep_for(2500ms);
    // At least two slow polls, waited for on a loaded machine; at most one a second of the time
    // that really passed since the module came up.
    std::string log;
    EXPECT_TRUE(wait_until([&] {
        log = read_file(log_path("rtu"));
        return count_of(log, "address 50 ") >= 2;
    }, 30s)) << log;
    // Whole seconds, truncated: 3.9 s counts as 3.
    const auto seconds = (std::chrono::steady_clock::now() - t0) / 1s;
    const std::size_t fast = count_of(log, "address 0 "), slow = count_of(log, "address 50 ");
    EXPECT_GE(slow, 2u) << log;
    // The +1 allows a slow poll right at start-up as well as one per elapsed second.
    EXPECT_LE(slow, static_cast<std::size_t>(seconds) + 1) << log;
    // Ten fast polls a second against one slow poll leave a wide margin above the factor 4.
    EXPECT_GE(fast, 4 * slow) << log;
    // Whenever both are due, the first entry goes first.
    for (std::size_t at = log.find("address 50 "); at != std::string::npos; at = log.find("address 50 ", at + 1)) {
        // This is the newline that ends the line before the slow poll's line.
        const std::size_t line = log.rfind('\n', at);
        ASSERT_NE(line, std::string::npos);
        // The substring from previous+1 up to line is that earlier line in full; it must be a fast
        // poll.
        const std::size_t previous = log.rfind('\n', line - 1);
        EXPECT_NE(log.substr(previous + 1, line - previous).find("address 0 "), std::string::npos) << log;
    }
}

TEST_F(Expansion, AnEntryWithCodeZeroIsPolledOnceOnly)
{
    // Code 0x00 marks a one-shot entry. With station 9 silent, each poll shows up as exactly one
    // time-out error in the log.
    add_module(161, 9, 3, 0x00, 40101, 40001, 1);  // nobody answers station 9: each poll is one time-out
    start();
    ASSERT_TRUE(wait_until([&] { return controller->log().find("sys err:200") != std::string::npos; }));
    std::this_thread::sleep_for(1s);
    // A second poll would have added a second "sys err:" line by now.
    EXPECT_EQ(count_of(controller->log(), "sys err:"), 1u);
}

TEST_F(Expansion, ASilentModuleSetsItsPortsErrorBitUntilItAnswers)
{
    add_module(161, 9, 3, 0x21, 40101, 40001, 1);
    start();
    // 0x200 is bit 9, the error bit of port 2.
    ASSERT_TRUE(wait_until([&] { return controller->log().find("sys err:200") != std::string::npos; })) << "bit 9: port 2";
    ASSERT_TRUE(wait_until([&] { return led("red") == "1\n"; })) << "reported by the tick";
    module({"rtu-module", "--port", "2", "--station", "9"}, "rtu");
    // Once station 9 answers, the error bit is cleared and the tick turns the red LED off.
    EXPECT_TRUE(wait_until([&] { return led("red") == "0\n"; })) << "cleared once the module answers";
}

// A CAN node written here: raw 16-byte frames on the bus socket.
class RawNode {
public:
    explicit RawNode(const std::string& bus_path)
    {
        // A datagram socket keeps each 16-byte frame whole.
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un self{};
        self.sun_family = AF_UNIX;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t));  // autobind
        bus_.sun_family = AF_UNIX;
        // bus_ starts zeroed and at most size-1 bytes are copied, so sun_path always ends in a
        // zero byte.
        std::strncpy(bus_.sun_path, bus_path.c_str(), sizeof bus_.sun_path - 1);
    }
    ~RawNode() { ::close(fd_); }
    // An empty datagram announces the node to the bus. It fails until the bus socket exists, which
    // is why callers retry it.
    bool join() { return ::sendto(fd_, nullptr, 0, 0, reinterpret_cast<sockaddr*>(&bus_), sizeof bus_) == 0; }
    void send(const CanFrame& f)
    {
        uint8_t rec[CAN_FRAME_SIZE];
        can_frame_put(rec, f);
        ::sendto(fd_, rec, sizeof rec, 0, reinterpret_cast<sockaddr*>(&bus_), sizeof bus_);
    }
    bool receive(CanFrame& f, int ms)
    {
        struct pollfd p {fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        uint8_t rec[CAN_FRAME_SIZE];
        // A datagram of any other size is dropped and counts as no frame.
        if (::recv(fd_, rec, sizeof rec, 0) != static_cast<ssize_t>(CAN_FRAME_SIZE)) return false;
        f = can_frame_get(rec);
        return true;
    }

private:
    int fd_ = -1;
    sockaddr_un bus_{};
};

CanFrame frame(uint32_t id, std::vector<uint8_t> data)
{
    CanFrame f;
    f.can_id = id;
    // The DLC is taken from the length of data.
    f.can_dlc = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), f.data.begin());
    return f;
}

TEST_F(Expansion, CanMessagesOfSixteenBytesGoAsFramesOfEightEightAndZeroWithFlowControl)
{
    add_extra_module(1, 7, 3, 0x41, 40201, 40001, 7);  // reply: 14 data bytes + CRC = 16
    start();
    RawNode node(board + "/dev/can0");
    ASSERT_TRUE(wait_until([&] { return node.join(); }));
    CanFrame f;
    // Frames are skipped until the controller's request to node 7 arrives.
    ASSERT_TRUE(wait_until([&] { return node.receive(f, 100) && f.can_id == 7; }, 5s));
    EXPECT_EQ(f.can_dlc, 6) << "03 00 00 07 and the CRC";

    std::vector<uint8_t> reply;
    // Seven registers, big-endian: k=1 gives 00 0A, up to 00 46 for 70.
    for (uint8_t k = 1; k <= 7; ++k) reply.insert(reply.end(), {0, static_cast<uint8_t>(10 * k)});
    reply = with_crc(reply);
    ASSERT_EQ(reply.size(), 16u);
    // The first eight bytes go out under 0x0FE and the rest under 0x2FE; the controller must
    // answer each full frame with 0x407 plus RTR.
    node.send(frame(0x0FE, {reply.begin(), reply.begin() + 8}));
    ASSERT_TRUE(node.receive(f, 500));
    EXPECT_EQ(f.can_id, 0x407u | CAN_RTR) << "flow control after the first full frame";
    EXPECT_EQ(f.can_dlc, 0);
    node.send(frame(0x2FE, {reply.begin() + 8, reply.end()}));
    ASSERT_TRUE(node.receive(f, 500));
    EXPECT_EQ(f.can_id, 0x407u | CAN_RTR) << "and after the second";
    // Sixteen is a multiple of eight, so an empty frame closes the message.
    node.send(frame(0x2FE, {}));
    // Register 40207 is the seventh word, 7 × 10 = 70, and shows the whole reply was stored.
    ASSERT_TRUE(wait_until([&] { return hold(40207) == 70; }, 2s));
    EXPECT_EQ(hold(40201), 10);
}

TEST_F(Expansion, TheControllerSendsSixteenBytesAsEightEightAndZeroWaitingForFlowControl)
{
    add_extra_module(1, 7, 16, 0x41, 40201, 40001, 5);  // request: 4 + 10 data bytes + CRC = 16
    start();
    RawNode node(board + "/dev/can0");
    ASSERT_TRUE(wait_until([&] { return node.join(); }));
    CanFrame f;
    ASSERT_TRUE(wait_until([&] { return node.receive(f, 100) && f.can_id == 7; }, 5s));
    EXPECT_EQ(f.can_dlc, 8);
    // The second frame must not come before a flow-control frame is sent.
    EXPECT_FALSE(node.receive(f, 30)) << "the controller waits for flow control";
    node.send(frame(0x4FE | CAN_RTR, {}));
    ASSERT_TRUE(node.receive(f, 500));
    EXPECT_EQ(f.can_id, 0x207u);
    EXPECT_EQ(f.can_dlc, 8);
    node.send(frame(0x4FE | CAN_RTR, {}));
    ASSERT_TRUE(node.receive(f, 500));
    EXPECT_EQ(f.can_id, 0x207u);
    EXPECT_EQ(f.can_dlc, 0) << "a message of a multiple of 8 bytes ends with an empty frame";
}

TEST_F(Expansion, ACanModuleIsPolledAndASilentNodeCountsAsFailed)
{
    add_extra_module(1, 7, 3, 0x21, 40201, 40001, 2);
    start();
    module({"can-module", "--node", "7", "--set", "0=1234", "--set", "1=5678"}, "can");
    ASSERT_TRUE(wait_until([&] { return hold(40202) == 5678; })) << read_file(log_path("can"));
    EXPECT_EQ(hold(40201), 1234);
    // Time-outs logged before the simulator came up are counted first, so only new ones would fail
    // the check.
    const std::size_t before = count_of(controller->log(), "can wait err");  // polls before the node was up
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(count_of(controller->log(), "can wait err"), before) << "no time-outs while the node answers";

    // The simulator is the last module started, so stopping it silences node 7.
    modules.back().stop();  // the node goes silent
    ASSERT_TRUE(wait_until([&] { return controller->log().find("can wait err1.") != std::string::npos; }));
    EXPECT_TRUE(wait_until([&] { return led("red") == "1\n"; })) << "Sys_Err bit 4, reported by the tick";
}

TEST_F(Expansion, AConfigurationFrameOnASerialSlavePortIsRelayedToACanNodeAndBack)
{
    start();
    module({"can-module", "--node", "7", "--set", "0=0x1234", "--set", "1=0x5678"}, "can");
    const int fd = line3();
    // Station 1, 0x89, node 7, group 1, operation 1 (read), offset 0, 4 bytes.
    std::string answer;
    // Retried for up to 10 s because the CAN simulator may not be answering yet; each try waits up
    // to 1 s.
    ASSERT_TRUE(wait_until([&] {
        answer = exchange(fd, with_crc(hex("01 89 07 01 01 00 00 04")), 1000);
        return !answer.empty();
    }, 10s));
    // The answer repeats the request and adds the four bytes of node registers 0 and 1, then a new
    // CRC.
    EXPECT_EQ(answer, to_hex(with_crc(hex("01 89 07 01 01 00 00 04 12 34 56 78"))));
    ::close(fd);
}

TEST_F(Expansion, ARelayToASilentNodeFailsQuicklyAndTheSerialPortGoesOn)
{
    start();
    const int fd = line3();
    const auto t0 = std::chrono::steady_clock::now();
    // No module runs for node 9, so the relay fails and nothing is sent back.
    EXPECT_EQ(exchange(fd, with_crc(hex("01 89 09 01 01 00 00 04")), 1000), "") << "a failed relay is not answered";
    // A plain Modbus request right behind it is answered well before the requester's 5 s limit.
    EXPECT_EQ(exchange(fd, with_crc(hex("01 03 00 00 00 01")), 2000), to_hex(with_crc(hex("01 03 02 00 00"))));
    // Both exchanges together must end within 4 s, so the failed relay cannot have held port 3 for
    // long.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
    ::close(fd);
}

}  // namespace
}  // namespace zorv::test
