// Download, persistence image and upload on the real controller, through the link client only:
// a resource whose cyclic program writes holding register 40001 (process-image byte 9464) is
// downloaded, started, found running again after a restart, refused when its image is damaged,
// exchanged segment by segment while it runs, read back, and never lost when the controller is
// killed in the middle of downloads.
#include "linkclient/client.hpp"
#include "lzs/lzsipinstr.h"
#include "lzs/lzstypes.h"
#include "support/lzs_resource.hpp"
#include "support/process.hpp"
#include "support/tmp_root.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace zorv::test {
namespace {

using namespace std::chrono_literals;
using link::Client;

constexpr tPlcSegNr kPISeg = 4;
// Holding register 40001: Modbus area offset 9216, process-image byte 248 + 9216, and in the
// segment after its 8-byte header.
constexpr uint16_t kHoldingOffset = 8 + 248 + 9216;
constexpr std::streamoff kFramHolding = 288 + 9216;  // the same word in the FRAM file
constexpr uint8_t kInvalidPgm = 238;
const std::string kImage = "/mnt/user/data_flash/.zorv_program.img";

Bytes le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes le32(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)}; }
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The main POU: holding register 40001 = value, then return (end of the cycle). A far operand
// names the instance variable that holds the segment number (offset 8, the first in-out
// variable, initialised to the process image's number) and the offset in that segment.
constexpr uint16_t kSegVariable = 8;
Bytes code_writing(uint16_t value)
{
    constexpr uint8_t LD_CONST_2 = IpOpcode("LD_CONST_2"), ST_FAR_2 = IpOpcode("ST_FAR_2"), RET = IpOpcode("RET");
    const Bytes v = le16(value), var = le16(kSegVariable), off = le16(kHoldingOffset);
    return make_segment(kPlcSegCode, 7, {LD_CONST_2, v[0], v[1], ST_FAR_2, var[0], var[1], off[0], off[1], RET});
}

// The main POU as a counter: the instance's 32-bit variable at offset 10 is incremented and
// written to holding registers 40001 and 40002 on every cycle.
Bytes code_counting()
{
    constexpr uint8_t LD_NEAR_4 = IpOpcode("LD_NEAR_4"), LDS_CONST_4 = IpOpcode("LDS_CONST_4"), ADD_4 = IpOpcode("ADD_4"),
                      ST_NEAR_4 = IpOpcode("ST_NEAR_4"), ST_FAR_4 = IpOpcode("ST_FAR_4"), RET = IpOpcode("RET");
    const Bytes var = le16(kSegVariable), off = le16(kHoldingOffset);
    return make_segment(kPlcSegCode, 7,
                        {LD_NEAR_4, 10, 0, LDS_CONST_4, 1, 0, 0, 0, ADD_4, ST_NEAR_4, 10, 0, ST_FAR_4, var[0], var[1], off[0], off[1], RET});
}

// Program 0 holds a parameter segment (1) and the process image (4); program 1 "Main" is cyclic:
// code 6, init 7, linker table 8 building its main instance 9.
ResourceSpec plc_resource(uint16_t value, bool counting = false)
{
    ResourceSpec res;
    res.pi_size = kHoldingOffset + 256;
    ProgramSpec p0;
    p0.name = "Globals";
    p0.number = 0;
    p0.task_type = kTaskGlobals;
    p0.max_seg_nr = 5;
    p0.pi_seg = kPISeg;
    p0.ni_seg = kPISeg;
    p0.segments = {{1, make_segment(kPlcSegParameter, 0, {1, 2, 3, 4})}};
    ProgramSpec p1;
    p1.name = "Main";
    p1.number = 1;
    p1.task_type = kTaskCyclic;
    p1.main_inst = 9;
    p1.max_seg_nr = 9;
    p1.priority = 1;
    p1.ni_seg = kPISeg;
    p1.segments = {
        {6, counting ? code_counting() : code_writing(value)},
        {7, counting ? make_init_segment(6, {6, 0, 0, 0, 0}, cat({le16(kPISeg), le32(0)}))
                     : make_init_segment(6, {2, 0, 0, 0, 0}, le16(kPISeg))},
        {8, make_linker_table({{9, 7, {}}})},
    };
    res.programs = {p0, p1};
    return res;
}

class Dwl : public ::testing::Test {
protected:
    TmpRoot root_;
    std::string board_ = (root_.dir() / "board").string();
    std::optional<Controller> zorvd_;
    Client client_;
    int port_base_ = free_port_base();

    void start()
    {
        client_.close();
        zorvd_.emplace(board_, port_base_);
        ASSERT_TRUE(zorvd_->start());
        const auto port = static_cast<uint16_t>(port_base_ + 1);
        // A connection made while the controller is still starting can meet a port that is not
        // yet its own (it was free while the previous one was down): such a try is repeated.
        std::string failure;
        for (int attempt = 0; attempt < 5; ++attempt) {
            ASSERT_TRUE(wait_until([&] { return static_cast<bool>(client_.connect("127.0.0.1", port)); })) << zorvd_->log();
            auto r = client_.login();
            if (r && r->result == 0) return;
            failure = r ? "log-in answered " + std::to_string(r->result) : r.error();
            client_.close();
            std::this_thread::sleep_for(200ms);
        }
        FAIL() << failure << "\n" << zorvd_->log();
    }
    void stop(int sig = SIGTERM)
    {
        client_.close();
        if (zorvd_) zorvd_->stop(sig);
    }
    void TearDown() override
    {
        if (zorvd_ && zorvd_->process().running()) stop();
    }

    // A command's result (0xFFFF when no receipt came).
    static int cmd(Client& c, uint8_t code, const Bytes& params = {})
    {
        auto r = c.command(code, params);
        return r ? r->result : 0xFFFF;
    }
    static int data(Client& c, const Bytes& bytes)
    {
        auto r = c.send_data(bytes);
        return r ? r->result : 0xFFFF;
    }
    // The whole resource, segment by segment; the first failing result, else 0.
    static int download(Client& c, const ResourceSpec& res)
    {
        const Bytes tdt = make_task_def_segment(res);
        int r = cmd(c, link::kCmdDwlResource, le16(static_cast<uint16_t>(tdt.size())));
        if (r == 0) r = data(c, tdt);
        for (const ProgramSpec& p : res.programs) {
            if (r == 0) r = cmd(c, link::kCmdDwlProgram, le16(p.number));
            for (const SegmentSpec& s : p.segments) {
                if (r != 0) break;
                r = cmd(c, link::kCmdDwlSegment, cat({le32(static_cast<uint32_t>(s.bytes.size())), le16(p.number), le16(s.number)}));
                if (r == 0) r = data(c, s.bytes);
            }
        }
        // The completion (image written and read back) runs before the next command is taken.
        if (r == 0) r = cmd(c, link::kCmdGetPlcVer);
        return r;
    }
    int download(const ResourceSpec& res) { return download(client_, res); }

    uint16_t holding() const
    {
        std::ifstream f(board_ + "/dev/fram", std::ios::binary);
        f.seekg(kFramHolding);
        uint8_t b[2] = {0, 0};
        f.read(reinterpret_cast<char*>(b), 2);
        return static_cast<uint16_t>(b[0] | (b[1] << 8));
    }
    void clear_holding() const
    {
        std::fstream f(board_ + "/dev/fram", std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(kFramHolding);
        f.write("\0\0\0\0", 4);
    }
    uint32_t holding32() const
    {
        std::ifstream f(board_ + "/dev/fram", std::ios::binary);
        f.seekg(kFramHolding);
        uint8_t b[4] = {0, 0, 0, 0};
        f.read(reinterpret_cast<char*>(b), 4);
        return static_cast<uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
    }
    bool holding_becomes(uint16_t v) const { return wait_until([&] { return holding() == v; }, 5s); }
    std::string image_path() const { return board_ + kImage; }
};

TEST_F(Dwl, DownloadedProgramRunsAfterSetStateAndAgainAfterARestart)
{
    start();
    ASSERT_EQ(download(plc_resource(0x1234)), 0) << zorvd_->log();
    EXPECT_EQ(holding(), 0) << "not started yet";
    ASSERT_EQ(cmd(client_, link::kCmdSetState, {1}), 0);
    EXPECT_TRUE(holding_becomes(0x1234)) << zorvd_->log();
    EXPECT_FALSE(read_file(image_path()).empty()) << "the image was written";
    EXPECT_EQ(cmd(client_, link::kCmdDwlResource, le16(300)), 253) << "no download while running";

    stop();
    clear_holding();
    start();
    EXPECT_TRUE(holding_becomes(0x1234)) << "restored and cold-started: " << zorvd_->log();
}

TEST_F(Dwl, DamagedImageIsRefusedAndTheControllerWaitsForADownload)
{
    start();
    ASSERT_EQ(download(plc_resource(0x1234)), 0);
    stop();
    const std::string good = read_file(image_path());
    ASSERT_GT(good.size(), 100u);
    struct Case {
        std::size_t at;
        const char* code;
    };
    for (const Case c : {Case{good.size() / 2, "161"}, Case{good.size() - 4, "160"}}) {
        std::string bad = good;
        bad[c.at] = static_cast<char>(bad[c.at] ^ 0x5A);
        write_file(image_path(), bad);
        clear_holding();
        start();
        EXPECT_NE(zorvd_->log().find(std::string("restore zorv program failed(") + c.code + ")"), std::string::npos)
            << zorvd_->log();
        EXPECT_EQ(cmd(client_, link::kCmdUplGetSegInf, cat({{kPlcSegTD}, le16(0), le16(0)})), kInvalidPgm) << "no resource";
        EXPECT_EQ(cmd(client_, link::kCmdSetState, {1}), kInvalidPgm);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(holding(), 0);
        stop();
    }
    start();
    ASSERT_EQ(download(plc_resource(0x4321)), 0) << "a new download is taken";
    ASSERT_EQ(cmd(client_, link::kCmdSetState, {1}), 0);
    EXPECT_TRUE(holding_becomes(0x4321));
}

TEST_F(Dwl, SingleSegmentIsExchangedWhileRunning)
{
    start();
    ASSERT_EQ(download(plc_resource(0x1111)), 0);
    ASSERT_EQ(cmd(client_, link::kCmdSetState, {1}), 0);
    ASSERT_TRUE(holding_becomes(0x1111));
    const Bytes code = code_writing(0x2222);
    ASSERT_EQ(cmd(client_, link::kCmdDwlSingleSegment, cat({le16(static_cast<uint16_t>(code.size())), le16(1), le16(6)})), 0);
    ASSERT_EQ(data(client_, code), 0);
    EXPECT_TRUE(holding_becomes(0x2222)) << zorvd_->log();
    EXPECT_EQ(cmd(client_, link::kCmdDwlSingleSegment, cat({le16(9), le16(1), le16(200)})), 236) << "beyond the table";
}

TEST_F(Dwl, IncrementalDownloadKeepsTheValuesOfKeptInstances)
{
    start();
    const ResourceSpec res = plc_resource(0, true);
    ASSERT_EQ(download(res), 0);
    ASSERT_EQ(cmd(client_, link::kCmdSetState, {1}), 0);
    // Far more cycles than a counter started afresh could make before the check below sees it;
    // how long they take depends on the machine's load, so they are waited for, not timed.
    ASSERT_TRUE(wait_until([&] { return holding32() > 100000; }, 60s)) << holding32();
    ASSERT_EQ(cmd(client_, link::kCmdSetState, {0}), 0);
    std::this_thread::sleep_for(50ms);
    const uint32_t counted = holding32();

    // Incremental: each program begins with its copy table. Program 0 keeps nothing and sends
    // its parameter segment again; program 1 keeps code, init and its counting instance.
    auto copy_table = [](std::vector<std::pair<uint16_t, uint16_t>> entries) {
        Bytes payload;
        for (auto [to, from] : entries) payload = cat({payload, le16(to), le16(from)});
        Bytes seg = make_segment(kPlcSegDwlCopyTable, 0, payload, 8);
        seg[6] = static_cast<uint8_t>(entries.size());
        return seg;
    };
    auto send_segment = [&](uint16_t prg, uint16_t nr, const Bytes& seg) {
        const int r = cmd(client_, link::kCmdDwlSegment, cat({le32(static_cast<uint32_t>(seg.size())), le16(prg), le16(nr)}));
        return r == 0 ? data(client_, seg) : r;
    };
    const Bytes tdt = make_task_def_segment(res);
    // The stop takes effect at the end of the running cycle; until then the download is refused
    // as while running (253), for longer than the pause above on a loaded machine.
    int accepted = 253;
    EXPECT_TRUE(wait_until([&] {
        accepted = cmd(client_, link::kCmdDwlResource, cat({le16(static_cast<uint16_t>(tdt.size())), le16(1)}));
        return accepted != 253;
    }));
    ASSERT_EQ(accepted, 0);
    ASSERT_EQ(data(client_, tdt), 0);
    ASSERT_EQ(cmd(client_, link::kCmdDwlProgram, le16(0)), 0);
    ASSERT_EQ(send_segment(0, 0, copy_table({})), 0);
    ASSERT_EQ(send_segment(0, 1, res.programs[0].segments[0].bytes), 0);
    ASSERT_EQ(cmd(client_, link::kCmdDwlProgram, le16(1)), 0);
    ASSERT_EQ(send_segment(1, 0, copy_table({{6, 6}, {7, 7}, {9, 9}})), 0);
    ASSERT_EQ(cmd(client_, link::kCmdGetPlcVer), 0);

    clear_holding();
    ASSERT_EQ(cmd(client_, link::kCmdSetState, {3}), 0) << "hot start: instance data as they are";
    ASSERT_TRUE(wait_until([&] { return holding32() != 0; }, 5s)) << zorvd_->log();
    EXPECT_GT(holding32(), counted) << "the counter went on from its value before the download";
}

TEST_F(Dwl, AddressingAndPackageErrors)
{
    start();
    const ResourceSpec res = plc_resource(0x1234);
    const Bytes tdt = make_task_def_segment(res);
    ASSERT_EQ(cmd(client_, link::kCmdDwlResource, le16(static_cast<uint16_t>(tdt.size()))), 0);
    ASSERT_EQ(data(client_, tdt), 0);
    EXPECT_EQ(cmd(client_, link::kCmdDwlProgram, le16(7)), 237) << "no such program";
    ASSERT_EQ(cmd(client_, link::kCmdDwlProgram, le16(0)), 0);
    const Bytes& seg1 = res.programs[0].segments[0].bytes;
    EXPECT_EQ(cmd(client_, link::kCmdDwlSegment, cat({le32(static_cast<uint32_t>(seg1.size())), le16(1), le16(1)})), 237)
        << "segment for another program than the current one";
    EXPECT_EQ(cmd(client_, link::kCmdDwlSegment, cat({le32(static_cast<uint32_t>(seg1.size())), le16(0), le16(40)})), 236);
    ASSERT_EQ(cmd(client_, link::kCmdDwlSegment, cat({le32(static_cast<uint32_t>(seg1.size())), le16(0), le16(1)})), 0);
    ASSERT_EQ(data(client_, seg1), 0);

    // Program 1 in one package that announces one entry more than it holds: the three
    // complete entries are stored, then 233.
    ASSERT_EQ(cmd(client_, link::kCmdDwlProgram, le16(1)), 0);
    const Bytes package = make_multi_package(res.programs[1].segments);
    ASSERT_EQ(cmd(client_, link::kCmdDwlMultiSegment, cat({le16(1), le16(static_cast<uint16_t>(package.size())), le16(4)})), 0);
    EXPECT_EQ(data(client_, package), 233);
    auto info = client_.command(link::kCmdUplGetSegInf, cat({{255}, le16(8), le16(1)}));
    ASSERT_TRUE(info);
    ASSERT_EQ(info->result, 0);
    ASSERT_NE(info->find<link::SegmentInfo>(), nullptr);
    EXPECT_EQ(info->find<link::SegmentInfo>()->type, kPlcSegInstanceTable) << "the complete entries were stored";

    // A new resource download; a segment sent twice.
    ASSERT_EQ(download(res), 0);
    ASSERT_EQ(cmd(client_, link::kCmdDwlResource, le16(static_cast<uint16_t>(tdt.size()))), 0);
    ASSERT_EQ(data(client_, tdt), 0);
    ASSERT_EQ(cmd(client_, link::kCmdDwlProgram, le16(0)), 0);
    ASSERT_EQ(cmd(client_, link::kCmdDwlProgram, le16(1)), 0);
    const Bytes& code = res.programs[1].segments[0].bytes;
    ASSERT_EQ(cmd(client_, link::kCmdDwlSegment, cat({le32(static_cast<uint32_t>(code.size())), le16(1), le16(6)})), 0);
    ASSERT_EQ(data(client_, code), 0);
    EXPECT_EQ(cmd(client_, link::kCmdDwlSegment, cat({le32(static_cast<uint32_t>(code.size())), le16(1), le16(6)})), 234);
    // A segment whose header claims more than was sent.
    Bytes liar = res.programs[1].segments[1].bytes;
    liar[0] = static_cast<uint8_t>(liar[0] + 1);
    ASSERT_EQ(cmd(client_, link::kCmdDwlSegment, cat({le32(static_cast<uint32_t>(liar.size())), le16(1), le16(7)})), 0);
    EXPECT_EQ(data(client_, liar), 233);
    EXPECT_TRUE(zorvd_->process().running());
}

TEST_F(Dwl, UploadOfSegmentTableAndEmptySlot)
{
    // Before the log-in: the information answer carries 253 and no receipt follows.
    zorvd_.emplace(board_, port_base_);
    ASSERT_TRUE(zorvd_->start());
    ASSERT_TRUE(wait_until([&] { return static_cast<bool>(client_.connect("127.0.0.1", static_cast<uint16_t>(port_base_ + 1))); }));
    auto early = client_.command_frame(link::kCmdUplGetSegInfNoError, cat({{255}, le16(6), le16(1)}));
    ASSERT_TRUE(early) << early.error();
    ASSERT_EQ(early->data.size(), 8u);
    EXPECT_EQ(early->data[0], 253);
    stop();

    start();
    const ResourceSpec res = plc_resource(0x1234);
    ASSERT_EQ(download(res), 0);
    const Bytes& code = res.programs[1].segments[0].bytes;

    auto info = client_.command(link::kCmdUplGetSegInf, cat({{255}, le16(6), le16(1)}));
    ASSERT_TRUE(info);
    ASSERT_EQ(info->result, 0);
    const auto* si = info->find<link::SegmentInfo>();
    ASSERT_NE(si, nullptr);
    EXPECT_EQ(si->type, kPlcSegCode);
    EXPECT_EQ(si->number, 6);
    EXPECT_EQ(si->size, code.size());
    EXPECT_EQ(si->program, 1);
    EXPECT_EQ(cmd(client_, link::kCmdUplGetSegInf, cat({{kPlcSegVarTable}, le16(0), le16(1)})), 226) << "no such type";

    auto seg = client_.command_frame(link::kCmdUplGetSegData, cat({{255}, le16(6), le16(1)}));
    ASSERT_TRUE(seg) << seg.error();
    EXPECT_EQ(seg->data, code);
    auto tdt = client_.command_frame(link::kCmdUplGetSegData, cat({{kPlcSegTD}, le16(0), le16(0)}));
    ASSERT_TRUE(tdt) << tdt.error();
    EXPECT_EQ(tdt->data, make_task_def_segment(res));
    auto empty = client_.command_frame(link::kCmdUplGetSegData, cat({{255}, le16(5), le16(1)}));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->data, (Bytes{0x06, 0x00, 0xFF, 0x06, 0x00, 0x00}));

    auto answer = client_.command_frame(link::kCmdUplGetSegInfNoError, cat({{255}, le16(200), le16(1)}));
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->data.size(), 8u);
    EXPECT_EQ(answer->data[0], 226) << "the result in byte 0, no receipt";
    EXPECT_EQ(cmd(client_, link::kCmdGetPlcVer), 0) << "the link is in step after the frame";
}

// The controller killed at random moments while it downloads over and over: every restart finds
// a program, the old or the new one, and runs it.
TEST_F(Dwl, KilledDuringDownloadsNeverLosesTheProgram)
{
    start();
    ASSERT_EQ(download(plc_resource(1)), 0);
    std::mt19937 rng(7);
    uint16_t previous = 1;
    for (uint16_t round = 2; round < 22; ++round) {
        // The download runs on a connection of its own; the controller serves one at a time.
        client_.close();
        std::atomic<bool> done{false};
        std::thread loader([&] {
            Client c;
            if (!c.connect("127.0.0.1", static_cast<uint16_t>(port_base_ + 1)) || !c.login()) return;
            done = download(c, plc_resource(round)) == 0;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 120));
        stop(SIGKILL);
        loader.join();
        clear_holding();
        start();
        ASSERT_TRUE(wait_until([&] { return holding() != 0; }, 5s)) << "round " << round << ": " << zorvd_->log();
        const uint16_t now = holding();
        EXPECT_TRUE(now == previous || now == round) << "round " << round << " runs " << now;
        EXPECT_TRUE(now == round || !done) << "a completed download is what restarts";
        previous = now;
    }
}

}  // namespace
}  // namespace zorv::test
