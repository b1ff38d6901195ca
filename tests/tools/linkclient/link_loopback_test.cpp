// The link client against the controller's own reception over loopback TCP: the receive
// thread (zorv_recv_serve) fills the ring, a command-step loop drives the block layer and
// answers with frames, the client library speaks the programming system's side.
#include "linkclient/client.hpp"

#include "drivers/net.h"
#include "lzs/v24/netv24.h"
#include "oem/v24/ser.h"
#include "support/link_line.hpp"
#include "support/process.hpp"
#include "task/zorv_net_task.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace zorv::test {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
namespace lk = zorv::link;

// A receipt is the result byte, then the record length as a little-endian 16-bit value, then the
// records. For example, result 0 with five record bytes starts 00 05 00.
Bytes receipt(uint8_t result, const Bytes& records = {})
{
    Bytes r(3 + records.size());
    r[0] = result;
    r[1] = static_cast<uint8_t>(records.size());
    r[2] = static_cast<uint8_t>(records.size() >> 8);
    std::copy(records.begin(), records.end(), r.begin() + 3);
    return r;
}

// The controller's side: the receive thread on a loopback port and a loop standing in for the
// command step, which hands each complete command package to `handler`.
class LoopbackController {
public:
    class Step {
    public:
        explicit Step(const std::atomic<bool>& stop) : stop_(stop) {}
        void send(uint8_t type, const Bytes& data) { NetSendData(data.data(), static_cast<uint16_t>(data.size()), type, 0); }
        // The data of a continuation: arm reception and poll until it is complete.
        std::optional<Bytes> receive_data(std::size_t size)
        {
            Bytes data(size);
            // Reception is armed with mode 2 and 5000. NetGetRxStatus returns 0 when the data is
            // complete and 253 while it is still pending; any other value counts as failure. A
            // stop request ends the wait with no data.
            NetRecData(data.data(), static_cast<uint32_t>(size), 2, 5000);
            while (!stop_) {
                const uint8_t r = NetGetRxStatus();
                if (r == 0) return data;
                if (r != 253) return std::nullopt;
                std::this_thread::sleep_for(200us);
            }
            return std::nullopt;
        }

    private:
        const std::atomic<bool>& stop_;
    };
    using Handler = std::function<void(Step&, const Bytes& package)>;

    explicit LoopbackController(Handler handler, int idle_ms = 5000) : handler_(std::move(handler))
    {
        zorv_rx_reset();
        NetInitialize(0, nullptr);
        listener_ = create_socket(0x7F000001, 0);
        ::listen(listener_, 1);
        struct sockaddr_in sa {};
        socklen_t len = sizeof sa;
        ::getsockname(listener_, reinterpret_cast<struct sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        // The receive thread fills the ring from the socket, and the stepper consumes it. Both
        // start only after the listener exists.
        receiver_ = std::thread([this, idle_ms] { zorv_recv_serve(listener_, idle_ms); });
        stepper_ = std::thread([this] { run(); });
    }
    ~LoopbackController()
    {
        // The stepper is stopped and joined first. The listener is shut down before the receive
        // thread is joined, and closed only once that thread has ended.
        stop_ = true;
        stepper_.join();
        ::shutdown(listener_, SHUT_RDWR);
        receiver_.join();
        ::close(listener_);
        zorv_rx_reset();
    }

    uint16_t port() const { return port_; }
    int errors() const { return errors_; }

private:
    void run()
    {
        Step step(stop_);
        std::array<uint8_t, 512> cmd{};
        // A command package of up to 512 bytes is armed before the loop, and armed again after
        // every outcome.
        NetRecData(cmd.data(), cmd.size(), 1, 0);
        while (!stop_) {
            const uint8_t r = NetGetRxStatus();
            if (r == 253) {
                std::this_thread::sleep_for(200us);
                continue;
            }
            if (r == 0) {
                const bool long_form = cmd[0] == lk::kCmdSetVariableLong || cmd[0] == lk::kCmdForceVariableLong;
                // Long-form commands carry a 16-bit length in bytes 1 and 2 after the command
                // byte; all others carry an 8-bit length in byte 1. For example, {kCmdGetPlcVer,
                // 0} gives 2 bytes, and kCmdSetVariableLong with 200 parameters gives 3 + 200 =
                // 203. The size is cut to the 512-byte buffer.
                const std::size_t n = long_form ? 3u + (cmd[1] | (cmd[2] << 8)) : 2u + cmd[1];
                handler_(step, Bytes(cmd.begin(), cmd.begin() + static_cast<std::ptrdiff_t>(std::min(n, cmd.size()))));
            } else {
                // Every failed reception counts one error, and the link is shut down with 254 and
                // initialised again, so the next session starts clean.
                ++errors_;  // the command server restarts the link here
                NetShutDown(254);
                NetInitialize(2, nullptr);
            }
            NetRecData(cmd.data(), cmd.size(), 1, 0);
        }
    }

    Handler handler_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> errors_{0};
    std::thread receiver_;
    std::thread stepper_;
};

// A controller that answers every command with a receipt of result 0 and remembers the
// packages it was given.
struct Recorder {
    // The handler runs on the stepper thread and last() on the test thread, so both lock the
    // mutex.
    std::mutex mutex;
    std::vector<Bytes> packages;
    LoopbackController::Handler handler()
    {
        return [this](LoopbackController::Step& step, const Bytes& package) {
            {
                std::lock_guard lock(mutex);
                packages.push_back(package);
            }
            step.send(lk::kFrameReceipt, receipt(0));
        };
    }
    Bytes last()
    {
        std::lock_guard lock(mutex);
        return packages.empty() ? Bytes{} : packages.back();
    }
};

TEST(LinkLoopback, ClientLogsInQueriesTheVersionAndLogsOut)
{
    LoopbackController controller([](LoopbackController::Step& step, const Bytes& package) {
        switch (package[0]) {
        case lk::kCmdLogin: {
            // The login receipt carries a state-change record and a 41-byte capability record. The
            // client must decode mode 3 from the first and 0xBF as the first capability word from
            // the second.
            Bytes caps = {17};
            caps.resize(41, 0);
            caps[1] = 0xBF;
            Bytes records = {1, 0x03, 0, 0, 0};
            records.insert(records.end(), caps.begin(), caps.end());
            step.send(lk::kFrameReceipt, receipt(0, records));
            break;
        }
        case lk::kCmdGetPlcVer: {
            // The hardware name is padded to 71 bytes, and two bytes follow it: 0x73 and 0x02 read
            // little-endian give 0x0273 = 627, the build the client must report.
            Bytes v = {8, 0x00, 0x02, 0x00, 0x03, 7, 42, 2, 3};
            const std::string name = "Tamrel32_RTU/PLC";
            v.insert(v.end(), name.begin(), name.end());
            v.resize(71, 0);
            v.push_back(0x73);
            v.push_back(0x02);
            step.send(lk::kFrameReceipt, receipt(0, v));
            break;
        }
        // Logout is acknowledged with 0. Any other command, such as 201, gets 254, which the
        // client returns as a result, not as an error.
        default: step.send(lk::kFrameReceipt, receipt(package[0] == lk::kCmdLogout ? 0 : 254));
        }
    });
    lk::Client client;
    ASSERT_TRUE(client.connect("127.0.0.1", controller.port()));

    auto login = client.login();
    ASSERT_TRUE(login) << login.error();
    EXPECT_EQ(login->result, 0);
    ASSERT_NE(login->find<lk::StateChange>(), nullptr);
    EXPECT_EQ(login->find<lk::StateChange>()->mode, 3u);
    ASSERT_NE(login->find<lk::Capabilities>(), nullptr);
    EXPECT_EQ(login->find<lk::Capabilities>()->words[0], 0xBFu);

    auto version = client.command(lk::kCmdGetPlcVer);
    ASSERT_TRUE(version) << version.error();
    ASSERT_NE(version->find<lk::PlcVersion>(), nullptr);
    EXPECT_EQ(version->find<lk::PlcVersion>()->hardware_name, "Tamrel32_RTU/PLC");
    EXPECT_EQ(version->find<lk::PlcVersion>()->build, 627);

    auto unknown = client.command(201);
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_EQ(unknown->result, 254);
    auto logout = client.logout();
    ASSERT_TRUE(logout) << logout.error();
    EXPECT_EQ(logout->result, 0);
    EXPECT_EQ(controller.errors(), 0);
}

TEST(LinkLoopback, LongCommandTravelsInSeveralAcknowledgedChunks)
{
    Recorder recorder;
    LoopbackController controller(recorder.handler());
    lk::ClientOptions options;
    // A 16-byte block limit forces the 203-byte package into many blocks. The controller must put
    // them back together into one package.
    options.max_block = 16;
    lk::Client client(options);
    ASSERT_TRUE(client.connect("127.0.0.1", controller.port()));
    Bytes params(200);
    for (std::size_t i = 0; i < params.size(); ++i) params[i] = static_cast<uint8_t>(i);
    auto r = client.command(lk::kCmdSetVariableLong, params);
    ASSERT_TRUE(r) << r.error();
    Bytes expected = {lk::kCmdSetVariableLong, 200, 0};
    expected.insert(expected.end(), params.begin(), params.end());
    EXPECT_EQ(recorder.last(), expected);
}

TEST(LinkLoopback, ContinuationDataFollowsItsCommandAndGetsItsOwnReceipt)
{
    std::mutex mutex;
    Bytes received;
    LoopbackController controller([&](LoopbackController::Step& step, const Bytes& package) {
        if (package[0] != lk::kCmdAddMulWatchInstr) return step.send(lk::kFrameReceipt, receipt(254));
        // The parameters are the data size as a 16-bit little-endian value, sent after the command
        // and its length byte. 2700 bytes give 8C 0A, and 2700 / 9 = 300 watch addresses.
        const std::size_t size = package[2] | (package[3] << 8);
        step.send(lk::kFrameReceipt, receipt(0));
        auto data = step.receive_data(size);
        // If the continuation never completes, no second receipt is sent.
        if (!data) return;
        {
            std::lock_guard lock(mutex);
            received = *data;
        }
        const std::size_t count = data->size() / 9;
        // The answer is a record of type 16 with a 16-bit count and two bytes for each watch
        // address. The client has to decode all 300.
        Bytes list = {16, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
        for (std::size_t i = 0; i < count; ++i) {
            list.push_back(static_cast<uint8_t>(i));
            list.push_back(0);
        }
        step.send(lk::kFrameReceipt, receipt(0, list));
    });
    lk::Client client;
    ASSERT_TRUE(client.connect("127.0.0.1", controller.port()));

    // 300 watch addresses: more than the ring holds, so several blocks.
    Bytes data(300 * 9);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
    const Bytes params = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
    auto announced = client.command(lk::kCmdAddMulWatchInstr, params);
    ASSERT_TRUE(announced) << announced.error();
    EXPECT_EQ(announced->result, 0);
    auto done = client.send_data(data);
    ASSERT_TRUE(done) << done.error();
    ASSERT_NE(done->find<lk::WatchIdList>(), nullptr);
    EXPECT_EQ(done->find<lk::WatchIdList>()->ids.size(), 300u);
    std::lock_guard lock(mutex);
    EXPECT_EQ(received, data);
}

TEST(LinkLoopback, UploadAnswersArriveAsType2Frames)
{
    Bytes segment(40000);
    for (std::size_t i = 0; i < segment.size(); ++i) segment[i] = static_cast<uint8_t>(i ^ (i >> 8));
    LoopbackController controller([&](LoopbackController::Step& step, const Bytes& package) {
        // Bytes 40 9C of the info answer read little-endian as 0x9C40 = 40000, the size of the
        // segment sent for the data command.
        if (package[0] == lk::kCmdUplGetSegInfNoError) step.send(lk::kFrameUpload, Bytes{0, 2, 3, 0, 0x40, 0x9C, 1, 0});
        else step.send(lk::kFrameUpload, segment);
    });
    lk::Client client;
    ASSERT_TRUE(client.connect("127.0.0.1", controller.port()));
    const Bytes where = {255, 3, 0, 1, 0};
    auto info = client.command_frame(lk::kCmdUplGetSegInfNoError, where);
    ASSERT_TRUE(info) << info.error();
    auto answer = lk::decode_segment_info_answer(info->data);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->result, 0);
    EXPECT_EQ(answer->info.size, 40000);
    auto data = client.command_frame(lk::kCmdUplGetSegData, where);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(data->data, segment);
}

TEST(LinkLoopback, PeerDroppedMidBlockCostsOneErrorAndTheNextSessionIsAnswered)
{
    Recorder recorder;
    LoopbackController controller(recorder.handler());
    {
        lk::Client vanishing;
        ASSERT_TRUE(vanishing.connect("127.0.0.1", controller.port()));
        const Bytes half = {20, 0, 0, 0, 21, 0, 0xFF, 1, 13, 18, 1, 2, 3};
        // One block cut off part way is sent. Leaving the scope closes the connection, and the
        // stepper must count exactly one error.
        ASSERT_TRUE(vanishing.send_raw(half));
        EXPECT_FALSE(vanishing.read_byte(200ms)) << "an unfinished block is not acknowledged";
    }
    EXPECT_TRUE(wait_until([&] { return controller.errors() == 1; }));
    lk::Client next;
    ASSERT_TRUE(next.connect("127.0.0.1", controller.port()));
    // After the restart, the next connection's command reaches the handler intact, with no new
    // error.
    auto r = next.command(lk::kCmdGetPlcVer);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(recorder.last(), (Bytes{lk::kCmdGetPlcVer, 0}));
    EXPECT_EQ(controller.errors(), 1);
}

TEST(LinkLoopback, SilentPeerIsDisconnectedAndTheNextIsServedAtOnce)
{
    Recorder recorder;
    // With a 200 ms idle limit, a client that sends nothing is closed well before the 3 s read
    // gives up. The error text names the closed connection.
    LoopbackController controller(recorder.handler(), 200);
    lk::Client silent;
    ASSERT_TRUE(silent.connect("127.0.0.1", controller.port()));
    auto end = silent.read_byte(3s);
    ASSERT_FALSE(end);
    EXPECT_NE(end.error().find("closed"), std::string::npos) << end.error();

    lk::Client next;
    ASSERT_TRUE(next.connect("127.0.0.1", controller.port()));
    auto r = next.command(lk::kCmdGetPlcVer);
    ASSERT_TRUE(r) << r.error();
}

TEST(LinkLoopback, OneClientAtATimeTheNextWaitsUntilTheFirstLeaves)
{
    Recorder recorder;
    LoopbackController controller(recorder.handler());
    lk::Client first;
    ASSERT_TRUE(first.connect("127.0.0.1", controller.port()));
    ASSERT_TRUE(first.command(lk::kCmdGetPlcVer));

    lk::Client second;
    // The listener's backlog lets the second connect succeed while the first session is still
    // served. Its block gets no acknowledgement until the first client closes; then the ack and
    // the receipt frame follow.
    ASSERT_TRUE(second.connect("127.0.0.1", controller.port())) << "waits in the backlog";
    ASSERT_TRUE(second.send_raw(*lk::split_blocks(Bytes{lk::kCmdGetResVer, 0}, lk::kPackageCommand)->begin()));
    EXPECT_FALSE(second.read_byte(300ms)) << "not served while the first is connected";
    first.close();
    auto ack = second.read_byte(3s);
    ASSERT_TRUE(ack) << ack.error();
    EXPECT_EQ(*ack, lk::kAck);
    auto frame = second.read_frame();
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(recorder.last(), (Bytes{lk::kCmdGetResVer, 0}));
}

}  // namespace
}  // namespace zorv::test
