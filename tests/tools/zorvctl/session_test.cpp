// zorvctl against a scripted controller on loopback: what it sends for a download and a start,
// and how it reports a refusal (the result and the error number and text fetched afterwards).
#include "zorvctl/ctl.hpp"

#include "zorvasm/assembler.hpp"
#include "zorvasm/resource_file.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

namespace zorv::ctl {
namespace {

using Bytes = std::vector<uint8_t>;

// A command package or data package as the controller received it.
struct Package {
    // First byte of the package's first block; the tests treat 1 as a command package and 2 as a
    // data package.
    uint8_t type = 0;
    Bytes bytes;
};

// Builds a receipt as the result byte, then the records' length as two little-endian bytes, then
// the records. For example, receipt(0, mode_record(m)) gives {0, 5, 0, 1, m0, m1, m2, m3}.
Bytes receipt(uint8_t result, const Bytes& records = {})
{
    Bytes r{result, static_cast<uint8_t>(records.size()), static_cast<uint8_t>(records.size() >> 8)};
    for (const uint8_t b : records) r.push_back(b);  // GCC 12 -O3 misreads insert here
    return r;
}
// Mode record: tag byte 1, then the 32-bit mode little-endian, five bytes in all.
Bytes mode_record(uint32_t mode) { return {1, uint8_t(mode), uint8_t(mode >> 8), uint8_t(mode >> 16), uint8_t(mode >> 24)}; }
// Error record: tag byte 9, the 32-bit number little-endian, the text, and a terminating zero. For
// example, number 1011 (0x3F3) gives {9, 0xF3, 0x03, 0, 0, ...text..., 0}.
Bytes error_record(uint32_t number, const std::string& text)
{
    Bytes r{9, uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16), uint8_t(number >> 24)};
    for (char ch : text) r.push_back(static_cast<uint8_t>(ch));
    r.push_back(0);
    return r;
}

// Speaks the controller's side of the block link: acknowledges every block, hands each
// complete package to `answer` and sends back what it returns as a frame: type 2 for segment
// data (command 16), type 3 (a receipt) for everything else.
class FakeController {
public:
    using Answer = std::function<Bytes(const Package&)>;

    // The socket address is value-initialised, so its port is 0 and the kernel picks a free
    // loopback port, which getsockname then reads back. The serving thread starts only after
    // listen, so a client that connects through port() is queued even before accept runs.
    explicit FakeController(Answer answer) : answer_(std::move(answer))
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(listen_, 1);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listening socket wakes an accept that never got a client, and shutting the
    // connection wakes a blocked recv. Both make serve() return, so join cannot hang, and the
    // connection is closed only after the thread has stopped using it.
    ~FakeController()
    {
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
        thread_.join();
        if (conn_ >= 0) ::close(conn_);
    }
    uint16_t port() const { return port_; }
    // Returns a copy taken under the lock, because serve() appends on its own thread.
    std::vector<Package> received()
    {
        std::lock_guard<std::mutex> l(m_);
        return received_;
    }

private:
    // recv may return fewer bytes than asked, so it loops until n bytes are in. A closed peer (0)
    // or an error (<0) gives false, which ends serve().
    bool read_exact(uint8_t* p, size_t n)
    {
        while (n) {
            ssize_t r = ::recv(conn_, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    // Serves a single connection: one accept, then blocks until the peer closes or the destructor
    // shuts the socket.
    void serve()
    {
        conn_ = ::accept(listen_, nullptr, nullptr);
        if (conn_ < 0) return;
        const int one = 1;  // acknowledges go out at once, as the controller's do
        ::setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Package pkg;
        for (;;) {
            // Block header: bytes 4 and 5 are the data length, little-endian. In byte 6, a
            // non-zero high nibble marks a package's first block and a low nibble of 0x0F marks
            // its last. Bytes 0 to 3 are not read.
            uint8_t head[7];
            if (!read_exact(head, 7)) return;
            // For example, head[4] = 0x10 and head[5] = 0x01 give a chunk of 272 bytes.
            const size_t chunk = head[4] | head[5] << 8;
            Bytes data(chunk);
            if (!read_exact(data.data(), chunk)) return;
            if (head[6] & 0xF0) {
                // A first block starts a fresh package: its first data byte becomes the type and
                // the rest the bytes. An empty first block gives type 0 and no bytes.
                pkg = Package{data.empty() ? uint8_t(0) : data[0], Bytes(data.begin() + (data.empty() ? 0 : 1), data.end())};
            } else {
                pkg.bytes.insert(pkg.bytes.end(), data.begin(), data.end());
            }
            // Every block is acknowledged with a single 0xF0 before anything else, including
            // blocks that are not the last.
            const uint8_t ack = 0xF0;
            ::send(conn_, &ack, 1, MSG_NOSIGNAL);
            if ((head[6] & 0x0F) != 0x0F) continue;
            {
                // The package is recorded before it is answered, under the lock that received()
                // also takes.
                std::lock_guard<std::mutex> l(m_);
                received_.push_back(pkg);
            }
            Bytes reply = answer_(pkg);
            // An answer of no bytes sends no frame at all.
            if (reply.empty()) continue;
            uint8_t type = 3;
            if (pkg.type == 1 && pkg.bytes[0] == 16) type = 2;  // segment data goes out as an upload frame
            // The frame length counts the type byte plus the reply. For example, receipt(0) is 3
            // bytes, so the frame is {4, 0, 0, 0, 3, 0, 0, 0}.
            const uint32_t len = static_cast<uint32_t>(reply.size() + 1);
            Bytes frame{uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24), type};
            frame.insert(frame.end(), reply.begin(), reply.end());
            ::send(conn_, frame.data(), frame.size(), MSG_NOSIGNAL);
        }
    }

    Answer answer_;
    int listen_ = -1;
    // Atomic because serve() writes it on its thread while the destructor reads it on the test
    // thread.
    std::atomic<int> conn_{-1};
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex m_;
    std::vector<Package> received_;
};

constexpr uint32_t kStopped = 0x0039007B, kRunning = 0x0004207B, kDownloading = 0x0001001F;

// One global BOOL and a 500 ms timer task that loads it negated and stores it back; the download
// test expects this to become 2 programs.
const char* kBlinker = "resource BLINKER\nglobal\n  DO1 : BOOL AT 1\nend\n"
                       "task BLINK TIMER T#500ms\n  LDN DO1\n  ST DO1\n  RET\nend\n";

// Assembles kBlinker, serialises the resource and writes it under gtest's temp dir, overwriting
// the same file name on every call.
std::string write_blinker()
{
    auto a = zasm::assemble(kBlinker, "b.zasm");
    EXPECT_TRUE(a.resource);
    auto bytes = zasm::write_resource_file(*a.resource);
    std::string path = ::testing::TempDir() + "zorvctl_blinker.zres";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// quiet keeps progress text out of `out`, so the tests can compare it exactly; timeout_ms bounds
// how long run waits on the controller.
Options options(uint16_t port, std::string command, std::vector<std::string> args = {})
{
    Options o;
    o.port = port;
    o.command = std::move(command);
    o.args = std::move(args);
    o.quiet = true;
    o.timeout_ms = 2000;
    return o;
}

TEST(ZorvctlSession, download_sends_the_plan_and_waits_for_completion)
{
    // Shared with the answer, which runs on the fake controller's thread.
    std::atomic<uint32_t> mode{kStopped};
    FakeController c([&](const Package& p) -> Bytes {
        // Data packages only get an empty successful receipt.
        if (p.type == 2) return receipt(0);
        switch (p.bytes[0]) {
        // Command 1 reports the current mode: stopped at first, then downloading once command 4
        // has been received.
        case 1: return receipt(0, mode_record(mode));
        case 4: mode = kDownloading; return receipt(0, mode_record(mode));
        case 32: return receipt(0, mode_record(kStopped));  // completion done
        default: return receipt(0);
        }
    });
    std::ostringstream out, err;
    const std::string file = write_blinker();
    ASSERT_EQ(run(options(c.port(), "download", {file}), out, err), 0) << err.str();
    EXPECT_EQ(out.str(), "downloaded 2 programs, 480 bytes; the resource is stopped (zorvctl start)\n");

    auto a = zasm::assemble(kBlinker, "b.zasm");
    auto plan = download_plan(*a.resource);
    auto got = c.received();
    // Index 0 is the log-in package, so the plan is matched from index 1.
    size_t i = 1;  // after the log-in
    for (const auto& st : plan) {
        ASSERT_LT(i, got.size());
        // Each plan step must arrive as a command package holding its code, its parameter count
        // and its parameters.
        Bytes cmd{st.code, static_cast<uint8_t>(st.params.size())};
        cmd.insert(cmd.end(), st.params.begin(), st.params.end());
        EXPECT_EQ(got[i].type, 1);
        EXPECT_EQ(got[i++].bytes, cmd) << st.what;
        // A step with data must be followed at once by a data package holding exactly that data.
        if (st.data.empty()) continue;
        EXPECT_EQ(got[i].type, 2);
        EXPECT_EQ(got[i++].bytes, st.data) << st.what;
    }
    ASSERT_LT(i, got.size());
    // After the last plan step, the next package received must be command 32.
    EXPECT_EQ(got[i].bytes[0], 32);  // polled for the completion
}

TEST(ZorvctlSession, refused_segment_reports_result_and_error_text)
{
    FakeController c([&](const Package& p) -> Bytes {
        if (p.type == 2) return receipt(0);
        switch (p.bytes[0]) {
        case 1: return receipt(0, mode_record(kStopped));
        // p.bytes[8] is the seventh parameter byte, since bytes 0 and 1 hold the code and the
        // count. Only that one segment is refused, with result 234.
        case 6: return p.bytes[8] == 10 ? receipt(234, {2}) : receipt(0);  // segment 10 of program 1
        // Command 14 supplies the error number and text that zorvctl appends to its message after
        // the refusal.
        case 14: return receipt(0, error_record(1011, "segment already on PLC"));
        default: return receipt(0);
        }
    });
    std::ostringstream out, err;
    EXPECT_EQ(run(options(c.port(), "download", {write_blinker()}), out, err), 1);
    EXPECT_EQ(err.str(),
              "zorvctl: download of the program 1 segment 10 refused by the controller (result 234): error 1011: segment "
              "already on PLC\n");
}

TEST(ZorvctlSession, download_refused_while_running)
{
    // Every package, the log-in included, reports the running mode, so run must refuse with status
    // 1.
    FakeController c([&](const Package&) -> Bytes { return receipt(0, mode_record(kRunning)); });
    std::ostringstream out, err;
    EXPECT_EQ(run(options(c.port(), "download", {write_blinker()}), out, err), 1);
    EXPECT_EQ(err.str(), "zorvctl: the resource is running; stop it first (zorvctl stop)\n");
}

TEST(ZorvctlSession, start_sends_the_request_and_waits_for_run)
{
    struct Case {
        std::vector<std::string> args;
        uint8_t request;
        const char* text;
    };
    // No argument sends request 1 (cold), "warm" sends 2 and "hot" sends 3.
    const Case cases[] = {{{}, 1, "running (cold start)\n"}, {{"warm"}, 2, "running (warm start)\n"}, {{"hot"}, 3, "running (hot start)\n"}};
    for (const auto& k : cases) {
        std::atomic<uint32_t> mode{kStopped};
        FakeController c([&](const Package& p) -> Bytes {
            // Command 7 switches the shared mode to running, so mode replies from then on report
            // running.
            if (p.bytes[0] == 7) mode = kRunning;
            return receipt(0, mode_record(mode));
        });
        std::ostringstream out, err;
        EXPECT_EQ(run(options(c.port(), "start", k.args), out, err), 0) << err.str();
        EXPECT_EQ(out.str(), k.text);
        auto got = c.received();
        ASSERT_GE(got.size(), 2u);
        // Package 0 is the log-in, so package 1 must be command 7 with one parameter: the request.
        EXPECT_EQ(got[1].bytes, (Bytes{7, 1, k.request}));
    }
}

TEST(ZorvctlSession, start_without_resource_is_refused_with_the_controllers_text)
{
    FakeController c([&](const Package& p) -> Bytes {
        switch (p.bytes[0]) {
        // Command 7 is refused with result 238, and command 14 then supplies the text shown in the
        // message.
        case 7: return receipt(238, {2});
        case 14: return receipt(0, error_record(1004, "No valid program"));
        // Every other command, the mode query included, gets this same mode record.
        default: return receipt(0, mode_record(0x0001000B));
        }
    });
    std::ostringstream out, err;
    EXPECT_EQ(run(options(c.port(), "start"), out, err), 1);
    EXPECT_EQ(err.str(), "zorvctl: cold start refused by the controller (result 238): error 1004: No valid program\n");
}

TEST(ZorvctlSession, stop_waits_for_the_resource_to_stop)
{
    for (bool stops : {true, false}) {
        FakeController c([&](const Package& p) -> Bytes {
            // Only command 7's receipt reports stopped, and only when `stops` is set; every other
            // package reports running.
            if (p.bytes[0] == 7 && stops) return receipt(0, mode_record(kStopped));
            return receipt(0, mode_record(kRunning));
        });
        std::ostringstream out, err;
        Options o = options(c.port(), "stop");
        // A short timeout keeps the case that never stops quick.
        o.timeout_ms = 200;
        EXPECT_EQ(run(o, out, err), stops ? 0 : 1);
        if (stops) {
            EXPECT_EQ(out.str(), "stopped\n");
        } else {
            // The mode text comes from describe_mode itself, so the test does not depend on its
            // wording.
            EXPECT_EQ(err.str(), "zorvctl: stop accepted, but the resource has not stopped (mode " + describe_mode(kRunning) + ")\n");
        }
    }
}

TEST(ZorvctlSession, error_prints_number_and_text)
{
    FakeController c([&](const Package& p) -> Bytes {
        // Only command 14 carries an error record; the error command must print its number and
        // text and succeed.
        if (p.bytes[0] == 14) return receipt(0, error_record(2001, "RUN TIME ERROR: division by zero"));
        return receipt(0);
    });
    std::ostringstream out, err;
    EXPECT_EQ(run(options(c.port(), "error"), out, err), 0) << err.str();
    EXPECT_EQ(out.str(), "error 2001: RUN TIME ERROR: division by zero\n");
}

TEST(ZorvctlSession, upload_writes_every_segment_the_controller_holds)
{
    auto a = zasm::assemble(kBlinker, "b.zasm");
    ASSERT_TRUE(a.resource);
    const zasm::Resource& r = *a.resource;
    FakeController c([&](const Package& p) -> Bytes {
        // Every command other than 16 is answered with the stopped mode.
        if (p.bytes[0] != 16) return receipt(0, mode_record(kStopped));
        // Command 16's parameters start at byte 2: the type, then the segment number and then the
        // program number, each 16-bit little-endian.
        const uint8_t type = p.bytes[2];
        const uint16_t seg = static_cast<uint16_t>(p.bytes[3] | p.bytes[4] << 8);
        const uint16_t prog = static_cast<uint16_t>(p.bytes[5] | p.bytes[6] << 8);
        // Type 5 is answered with the task definition, whatever numbers the other parameters hold.
        if (type == 5) return r.task_def;
        for (const auto& pr : r.programs)
            if (pr.number == prog)
                for (const auto& s : pr.segments)
                    if (s.number == seg) return s.bytes;
        // Slots the assembled resource does not hold get this fixed six-byte reply.
        return {0x06, 0x00, 0xFF, 0x06, 0x00, 0x00};  // empty slot
    });
    const std::string dir = ::testing::TempDir() + "zorvctl_upload";
    std::ostringstream out, err;
    ASSERT_EQ(run(options(c.port(), "upload", {dir}), out, err), 0) << err.str();
    // Only the 8 segments actually held are counted, although every slot was asked for.
    EXPECT_EQ(out.str(), "uploaded 8 segments of 2 programs into " + dir + "\n");
    auto file = [&](const std::string& name) {
        std::ifstream f(dir + "/" + name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(file("task_def.seg"), r.task_def);
    // Files are named p<program>_s<segment>_t<type>.seg, so program 0 segment 8 is the fourth
    // segment of program 0.
    EXPECT_EQ(file("p0_s8_t38.seg"), r.programs[0].segments[3].bytes);
    EXPECT_EQ(file("p1_s10_t0.seg"), r.programs[1].segments[1].bytes);
    // Every slot of both programs was asked for: 0 to 8 + 4 of program 0, 0 to 12 + 4 of program 1.
    size_t asked = 0;
    for (const auto& p : c.received()) asked += p.bytes[0] == 16;
    // One request for the task definition plus the slot counts given above.
    EXPECT_EQ(asked, 1u + 13 + 17);
}

TEST(ZorvctlSession, upload_refuses_a_malformed_segment)
{
    FakeController c([&](const Package& p) -> Bytes {
        if (p.bytes[0] != 16) return receipt(0);
        // The reply is 4 bytes long in all, which is the size the error message must report.
        return {0x40, 0x00, 0x05, 0x08};  // claims 64 bytes, brings 4
    });
    std::ostringstream out, err;
    EXPECT_EQ(run(options(c.port(), "upload", {::testing::TempDir() + "zorvctl_upload_bad"}), out, err), 1);
    // The very first slot asked for already fails, and the upload stops there with status 1.
    EXPECT_EQ(err.str(), "zorvctl: upload of program 0 segment 0: malformed segment of 4 bytes\n");
}

}  // namespace
}  // namespace zorv::ctl
