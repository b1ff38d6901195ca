// The command server of the real controller, spoken to over TCP through the link client only:
// receipts before and after log-in, identification records, unknown codes, the error register,
// requested data, the log-in time-out and a peer that vanishes in the middle of a block.
#include "linkclient/client.hpp"
#include "support/process.hpp"
#include "support/tmp_root.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <thread>
#include <vector>

namespace zorv::test {
namespace {

using namespace std::chrono_literals;
using link::Client;
using link::Receipt;

constexpr uint32_t kFlagReady = 0x0001;
constexpr uint32_t kFlagLoggedIn = 0x0002;
constexpr uint8_t kUnknownCmd = 254;
constexpr uint8_t kInvalidPgm = 238;
constexpr uint8_t kModeErr = 253;
constexpr uint8_t kRecSizeError = 250;

// The controller on its own root and ports, and a client connected to its link port.
class LinkSession : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& extra = {})
    {
        zorvd_.emplace((root_.dir() / "board").string(), free_port_base());
        ASSERT_TRUE(zorvd_->start(extra));
        ASSERT_TRUE(connect(client_)) << zorvd_->log();
    }
    void SetUp() override { start(); }
    void TearDown() override
    {
        if (zorvd_) {
            EXPECT_TRUE(zorvd_->process().running()) << zorvd_->log();
            client_.close();
            zorvd_->stop();
        }
    }

    bool connect(Client& c)
    {
        const auto port = static_cast<uint16_t>(zorvd_->port_base() + 1);
        return wait_until([&] { return static_cast<bool>(c.connect("127.0.0.1", port)); });
    }

    // A command's receipt as raw frame data.
    std::vector<uint8_t> raw_receipt(Client& c, uint8_t code, std::span<const uint8_t> params = {})
    {
        auto package = link::command_package(code, params);
        EXPECT_TRUE(package);
        auto sent = c.send_package(*package, link::kPackageCommand);
        EXPECT_TRUE(sent) << sent.error();
        auto frame = c.read_frame();
        EXPECT_TRUE(frame) << frame.error();
        if (!frame) return {};
        EXPECT_EQ(frame->type, link::kFrameReceipt);
        return frame->data;
    }

    Receipt must(const link::Result<Receipt>& r)
    {
        EXPECT_TRUE(r) << r.error() << "\n" << zorvd_->log();
        return r ? *r : Receipt{};
    }

    std::vector<uint8_t> codes(const Receipt& r)
    {
        std::vector<uint8_t> out;
        for (const auto& rec : r.records) out.push_back(link::record_code(rec));
        return out;
    }

    TmpRoot root_;
    std::optional<Controller> zorvd_;
    Client client_;
};

TEST_F(LinkSession, EveryReceiptBeforeLogInIsTheBareHeaderWith250)
{
    EXPECT_EQ(raw_receipt(client_, link::kCmdGetPlcVer), (std::vector<uint8_t>{250, 0, 0}));
    EXPECT_EQ(raw_receipt(client_, link::kCmdGetPlcCapabilities), (std::vector<uint8_t>{250, 0, 0}));
}

TEST_F(LinkSession, LogInReportsTheModeAndTheCapabilities)
{
    const Receipt r = must(client_.login(2176, {2, 5, 1}));
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(codes(r), (std::vector<uint8_t>{link::kRecStateChg, link::kRecExtCap})) << "handle order";
    const auto* mode = r.find<link::StateChange>();
    EXPECT_EQ(mode->mode & (kFlagReady | kFlagLoggedIn), kFlagReady | kFlagLoggedIn);
    const auto* cap = r.find<link::Capabilities>();
    EXPECT_EQ(cap->words[0], 0xC41501BFu);
    EXPECT_EQ(cap->words[1], 0x9201u);
    EXPECT_EQ(cap->words[8], 0x1fa000u) << "pool size";
    EXPECT_GT(cap->words[9], 0u) << "pool in use";
}

TEST_F(LinkSession, ControllerVersionAndCapabilitiesAfterLogIn)
{
    must(client_.login());
    const Receipt ver = must(client_.command(link::kCmdGetPlcVer));
    EXPECT_EQ(ver.result, 0);
    ASSERT_EQ(codes(ver), (std::vector<uint8_t>{link::kRecPlcVer}));
    const auto* v = ver.find<link::PlcVersion>();
    EXPECT_EQ(v->hardware, 0x0200);
    EXPECT_EQ(v->firmware, 0x0300);
    EXPECT_EQ(v->kernel, (std::array<uint8_t, 4>{7, 42, 2, 3}));
    EXPECT_EQ(v->hardware_name, "Tamrel32_RTU/PLC");
    EXPECT_EQ(v->build, 627);

    const Receipt cap = must(client_.command(link::kCmdGetPlcCapabilities));
    EXPECT_EQ(cap.result, 0);
    EXPECT_EQ(codes(cap), (std::vector<uint8_t>{link::kRecExtCap}));
}

TEST_F(LinkSession, CodesTheControllerDoesNotHandleAnswer254)
{
    must(client_.login());
    // 0 and 201 to 255, the unhandled codes inside the table, and a continuation code that
    // only the controller itself may queue.
    for (uint8_t code : {0, 201, 255, 33, 41, 48, 55, 138, 176, 181, 240, 252, 131, 180}) {
        const Receipt r = must(client_.command(code));
        EXPECT_EQ(r.result, kUnknownCmd) << "code " << int(code);
    }
    const Receipt still = must(client_.command(link::kCmdGetPlcVer));
    EXPECT_EQ(still.result, 0) << "the server goes on answering";
}

TEST_F(LinkSession, SetStateWithoutAResourceAnswers238)
{
    must(client_.login());
    for (uint8_t request : {0, 1, 255}) {
        const Receipt r = must(client_.command(link::kCmdSetState, std::array<uint8_t, 1>{request}));
        EXPECT_EQ(r.result, kInvalidPgm) << "request " << int(request);
        EXPECT_TRUE(r.records.empty()) << "a missing program is no error while none is loaded";
    }
}

TEST_F(LinkSession, AnErrorIsNotifiedUntilItIsFetched)
{
    must(client_.login());
    const Receipt r = must(client_.command(201));
    EXPECT_EQ(r.result, kUnknownCmd);
    // Registering the error recomputes the mode word, which now shows the command seen since the
    // log-in: the mode report, then the notification, in handle order.
    EXPECT_EQ(codes(r), (std::vector<uint8_t>{link::kRecStateChg, link::kRecError}))
        << "the failed command's receipt carries the notification";

    // Repeated behind the handler's own records until fetched.
    const Receipt ver = must(client_.command(link::kCmdGetPlcVer));
    EXPECT_EQ(codes(ver), (std::vector<uint8_t>{link::kRecPlcVer, link::kRecError}));

    const Receipt info = must(client_.command(link::kCmdGetErrorInf));
    EXPECT_EQ(info.result, 0);
    const auto* e = info.find<link::ErrorInfo>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->number, 1013u);
    EXPECT_EQ(e->text, "Invalid command received");
    EXPECT_EQ(info.find<link::ErrorNotice>(), nullptr) << "fetched: no more notification";

    const Receipt again = must(client_.command(link::kCmdGetErrorInf));
    EXPECT_EQ(again.find<link::ErrorInfo>()->text, "PLC is working normal");
}

TEST_F(LinkSession, RequestedDataKeepsToTheLimitAndIsTheOnlyAnswer)
{
    must(client_.login());
    must(client_.command(0));  // an error to report

    const Receipt tiny = must(client_.request_data(2));
    EXPECT_EQ(tiny.result, kRecSizeError);
    EXPECT_TRUE(tiny.records.empty());

    const Receipt small = must(client_.request_data(10));
    EXPECT_EQ(small.result, 0);
    EXPECT_EQ(codes(small), (std::vector<uint8_t>{link::kRecError}));
    // No receipt follows the answer: the next frame is the next command's receipt.
    auto extra = client_.read_frame(300ms);
    EXPECT_FALSE(extra) << "a second answer to request-data";
    EXPECT_EQ(must(client_.command(link::kCmdGetPlcVer)).result, 0);
}

TEST_F(LinkSession, ALoggedInPeerThatDropsMidBlockLeavesTheNextSessionClean)
{
    must(client_.login());
    // The header of a 20-byte chunk and 5 of its bytes, then the peer is gone.
    const std::array<uint8_t, 12> half{0x14, 0, 0, 0, 0x14, 0, 0xFF, 1, 9, 0, 0, 0};
    ASSERT_TRUE(client_.send_raw(half));
    client_.close();

    Client next;
    ASSERT_TRUE(connect(next));
    const Receipt r = must(next.login());
    EXPECT_EQ(r.result, 0);
    const Receipt info = must(next.command(link::kCmdGetErrorInf));
    ASSERT_NE(info.find<link::ErrorInfo>(), nullptr);
    EXPECT_EQ(info.find<link::ErrorInfo>()->number, 1103u) << "the broken session is reported once";
    EXPECT_EQ(must(next.command(link::kCmdGetPlcVer)).result, 0);
    EXPECT_EQ(must(next.logout()).result, 0);
    next.close();
}

TEST_F(LinkSession, MalformedBlocksBreakTheSessionAndTheNextConnectionIsAnswered)
{
    client_.close();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> oversized = {0x58, 0x02, 0, 0, 0x58, 0x02, 0xFF, 1};  // 599 data bytes for 512
    oversized.resize(8 + 599, 0x11);
    const std::vector<Case> cases = {
        {"six bytes of a header", {0x09, 0, 0, 0, 0x02, 0}},
        {"a chunk larger than the command buffer", oversized},
        {"garbage", std::vector<uint8_t>(40, 0xAA)},
        {"a first chunk without its type byte", {0, 0, 0, 0, 0, 0, 0xFF}},
    };
    for (const Case& c : cases) {
        Client bad;
        ASSERT_TRUE(connect(bad));
        ASSERT_TRUE(bad.send_raw(c.bytes));
        auto answer = bad.read_byte(300ms);
        EXPECT_FALSE(answer) << c.what << ": acknowledged";
        bad.close();

        Client good;
        ASSERT_TRUE(connect(good));
        const Receipt in = must(good.login());
        EXPECT_EQ(in.result, 0) << c.what;
        const Receipt info = must(good.command(link::kCmdGetErrorInf));
        ASSERT_NE(info.find<link::ErrorInfo>(), nullptr) << c.what;
        EXPECT_EQ(info.find<link::ErrorInfo>()->number, 1103u) << c.what;
    }
}

TEST_F(LinkSession, LogInQueriesErrorAndLogOut)
{
    const Receipt in = must(client_.login());
    EXPECT_EQ(in.result, 0);
    EXPECT_EQ(must(client_.command(link::kCmdGetPlcVer)).result, 0);
    EXPECT_EQ(must(client_.command(link::kCmdGetPlcCapabilities)).result, 0);
    EXPECT_EQ(must(client_.command(link::kCmdGetResVer)).result, kInvalidPgm) << "no resource loaded";
    EXPECT_EQ(must(client_.command(link::kCmdSetState, std::array<uint8_t, 1>{5})).result, kInvalidPgm);
    EXPECT_EQ(must(client_.command(link::kCmdReset)).result, 0) << "logged in and stopped";
    EXPECT_EQ(must(client_.command(link::kCmdOEMSendCmd)).result, 171) << "vendor command without its parameters";
    const Receipt info = must(client_.command(link::kCmdGetErrorInf));
    ASSERT_NE(info.find<link::ErrorInfo>(), nullptr);
    EXPECT_EQ(info.find<link::ErrorInfo>()->number, 1622u);

    const Receipt out = must(client_.logout());
    EXPECT_EQ(out.result, 0);
    const auto* mode = out.find<link::StateChange>();
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->mode & kFlagLoggedIn, 0u);
    // Logged out: identification needs a log-in again (the receipt room stays).
    EXPECT_EQ(must(client_.command(link::kCmdGetPlcVer)).result, kModeErr);
}

// The one test on the real clock, with the time-out shortened: silence ends the log-in, the
// lost session is reported, and the next command is answered. The time-out is long enough that
// a loaded machine never stretches the gap between the log-in and the first command past it.
class LinkTimeout : public LinkSession {
protected:
    void SetUp() override { start({"--login-timeout", "1000"}); }
};

TEST_F(LinkTimeout, SilenceLongerThanTheTimeOutEndsTheLogIn)
{
    must(client_.login());
    EXPECT_EQ(must(client_.command(link::kCmdGetPlcVer)).result, 0);
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(must(client_.command(link::kCmdGetPlcVer)).result, kModeErr) << "logged out by the silence";
    const Receipt info = must(client_.command(link::kCmdGetErrorInf));
    EXPECT_EQ(info.find<link::ErrorInfo>()->number, 1103u);
    EXPECT_EQ(must(client_.login()).result, 0);
}

}  // namespace
}  // namespace zorv::test
