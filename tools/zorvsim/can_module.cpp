// zorvsim can-module: a CAN expansion node on the simulated bus (ROOT/dev/can0). It answers the
// controller's compact Modbus exchange (function, start, count, data, CRC; the reply is the data
// and its CRC) and configuration frames relayed to it, with flow control in both directions.
#include "common/fc_can.h"
#include "common/le.h"
#include "common/modbus.h"
#include "drivers/can.h"
#include "zorvsim/modules.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <vector>

namespace zorv::zsim {
namespace {

using Clock = std::chrono::steady_clock;

// Parsed can-module settings: node stays -1 until --node is given, and each pair in sets is a
// register index and the 16-bit value it starts with.
struct Options {
    long long node = -1, registers = 100;
    std::vector<std::pair<long long, long long>> sets;
    bool verbose = false;
};

// Returns 0 on success, else the result of usage_error. Every argument except --verbose consumes
// the next one as its value, so "--node" as the last argument is an error rather than a flag.
int parse(Context& ctx, Options& o)
{
    const auto& a = ctx.args;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == "--verbose") {
            o.verbose = true;
            continue;
        }
        if (i + 1 >= a.size()) return usage_error(ctx, "can-module: " + a[i] + " needs a value");
        const std::string& v = a[++i];
        if (a[i - 1] == "--node") {
            if (!parse_int(v, 0, 0xFD, o.node)) return usage_error(ctx, "--node needs a number from 0 to 253");
        } else if (a[i - 1] == "--registers") {
            if (!parse_int(v, 1, 65535, o.registers)) return usage_error(ctx, "--registers needs a number from 1 to 65535");
        } else if (a[i - 1] == "--set") {
            const auto eq = v.find('=');
            long long reg = 0, value = 0;
            if (eq == std::string::npos || !parse_int(std::string_view(v).substr(0, eq), 0, 65534, reg) ||
                !parse_int(std::string_view(v).substr(eq + 1), 0, 65535, value))
                return usage_error(ctx, "--set needs REG=VALUE (a register index and a 16-bit value)");
            o.sets.emplace_back(reg, value);
        } else {
            return usage_error(ctx, "can-module: unknown argument " + a[i - 1]);
        }
    }
    // The --set bounds are checked only after the loop because --registers may come later: "--set
    // 12=5 --registers 10" still fails here.
    if (o.node < 0) return usage_error(ctx, "can-module needs --node S");
    for (const auto& [reg, value] : o.sets)
        if (reg >= o.registers) return usage_error(ctx, "--set " + std::to_string(reg) + ": beyond --registers");
    return 0;
}

class Node {
public:
    // bits_ is sized from regs_, which works only because regs_ is declared before bits_; --set
    // values go to the registers only, and all bits start at 0.
    Node(Context& ctx, const Options& o) : ctx_(ctx), o_(o), regs_(static_cast<std::size_t>(o.registers)), bits_(regs_.size())
    {
        for (const auto& [reg, value] : o.sets) regs_[static_cast<std::size_t>(reg)] = static_cast<uint16_t>(value);
    }
    ~Node()
    {
        if (fd_ >= 0) ::close(fd_);
    }

    // The size check leaves room for the terminating zero that memcpy copies; errno is set so the
    // caller's strerror message stays meaningful.
    bool open(const std::string& bus_path)
    {
        if (bus_path.size() >= sizeof bus_.sun_path) {
            errno = ENAMETOOLONG;
            return false;
        }
        bus_.sun_family = AF_UNIX;
        std::memcpy(bus_.sun_path, bus_path.c_str(), bus_path.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        // An autobound abstract address: the bus needs one to send frames back.
        sockaddr_un self{};
        self.sun_family = AF_UNIX;
        // Binding with only the family field as length asks Linux to autobind.
        return ::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)) == 0;
    }

    // The 200 ms receive timeout bounds how long a stop request waits to be noticed; the empty
    // datagram is the join message.
    void run()
    {
        auto next_join = Clock::now();
        while (!StopSignal::requested()) {
            // Joining again now and then: a restarted controller has a new bus.
            if (Clock::now() >= next_join) {
                ::sendto(fd_, nullptr, 0, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&bus_), sizeof bus_);
                next_join = Clock::now() + std::chrono::seconds(1);
            }
            CanFrame f;
            if (!receive(f, 200)) continue;
            on_frame(f);
        }
    }

private:
    // The buffer is one byte larger than a frame so an oversized datagram reads as CAN_FRAME_SIZE
    // + 1 bytes and is rejected, like a short one.
    bool receive(CanFrame& f, int ms)
    {
        struct pollfd p {fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        uint8_t rec[CAN_FRAME_SIZE + 1];
        const ssize_t n = ::recv(fd_, rec, sizeof rec, MSG_DONTWAIT);
        if (n != static_cast<ssize_t>(CAN_FRAME_SIZE)) return false;
        f = can_frame_get(rec);
        return f.can_dlc <= CAN_MAX_DLC;
    }

    // Fire and forget: a send that fails or would block is ignored.
    void send(const CanFrame& f)
    {
        uint8_t rec[CAN_FRAME_SIZE];
        can_frame_put(rec, f);
        ::sendto(fd_, rec, sizeof rec, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&bus_), sizeof bus_);
    }

    uint32_t node() const { return static_cast<uint32_t>(o_.node); }

    // Frames addressed to this node: a first frame starts a message, each full frame is
    // acknowledged with the flow-control frame, a short one completes it.
    void on_frame(const CanFrame& f)
    {
        // A message ending on a full frame is completed only by a later shorter frame, possibly of
        // zero bytes. A message that would exceed FC_MSG_MAX is discarded whole.
        if (f.can_id == node()) msg_.clear();
        else if (f.can_id != (FC_ID_NEXT | node())) return;
        if (msg_.size() + f.can_dlc > FC_MSG_MAX) {
            msg_.clear();
            return;
        }
        msg_.insert(msg_.end(), f.data.begin(), f.data.begin() + f.can_dlc);
        if (f.can_dlc == CAN_MAX_DLC) {
            CanFrame flow;
            // The node acknowledges with address 0xFE, while wait_flow expects the controller's
            // flow frame to carry this node's number.
            flow.can_id = (FC_ID_FLOW | 0xFE) | CAN_RTR;
            send(flow);
            return;
        }
        std::vector<uint8_t> request;
        request.swap(msg_);
        // At least one byte plus the two CRC bytes is required. The check treats a CRC16 of 0 over
        // data and CRC together as valid, and the CRC is then stripped before answer.
        if (request.size() < 3 || CRC16(request) != 0) {
            if (o_.verbose) ctx_.out << "node " << o_.node << ": dropped a message with a bad CRC" << std::endl;
            return;
        }
        request.resize(request.size() - 2);
        std::vector<uint8_t> reply = answer(request);
        if (reply.empty()) return;
        const uint16_t crc = CRC16(reply.data(), static_cast<uint16_t>(reply.size()));
        // The reply CRC is appended high byte first.
        reply.push_back(static_cast<uint8_t>(crc >> 8));
        reply.push_back(static_cast<uint8_t>(crc));
        transmit(reply);
    }

    // The reply in frames of 8 (0x0FE, then 0x2FE), each full one waiting for the controller's
    // flow-control frame.
    void transmit(const std::vector<uint8_t>& reply)
    {
        // A 19-byte reply goes out as 8, 8 and 3 bytes with two flow waits; a 16-byte reply sends
        // 8, 8 and then a zero-length frame, since only a short piece ends the loop.
        std::size_t pos = 0;
        uint32_t id = FC_ID_NODE_FIRST;
        for (;;) {
            CanFrame f;
            f.can_id = id;
            const std::size_t piece = std::min<std::size_t>(CAN_MAX_DLC, reply.size() - pos);
            f.can_dlc = static_cast<uint8_t>(piece);
            std::copy_n(reply.begin() + static_cast<std::ptrdiff_t>(pos), piece, f.data.begin());
            send(f);
            pos += piece;
            if (piece < CAN_MAX_DLC) return;
            if (!wait_flow()) {
                if (o_.verbose) ctx_.out << "node " << o_.node << ": no flow control, reply abandoned" << std::endl;
                return;
            }
            id = FC_ID_NODE_NEXT;
        }
    }

    bool wait_flow()
    {
        // Any frame other than the expected flow frame is consumed and lost while waiting,
        // including a new request. The timeout is kept at least 1 ms so poll still blocks when
        // under a millisecond is left.
        const auto deadline = Clock::now() + std::chrono::milliseconds(FC_WAIT_MS);
        while (Clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            CanFrame f;
            if (receive(f, static_cast<int>(std::max<long long>(left, 1))) && f.can_id == ((FC_ID_FLOW | node()) | CAN_RTR)) return true;
        }
        return false;
    }

    std::vector<uint8_t> answer(const std::vector<uint8_t>& q)
    {
        // q holds at least one byte here (the CRC check required three before stripping two), so
        // q[0] is readable; configuration messages are routed before the 4-byte header check.
        if (q[0] == 0x89) return configure(q);
        if (q.size() < 4) return {};
        const uint8_t fc = q[0];
        const std::size_t start = be_get16(&q[1]);
        // count is one byte, so at most 255 items; a request reaching past the table gets no reply
        // at all.
        const std::size_t count = q[3];
        const std::size_t size = regs_.size();
        const std::span<const uint8_t> data(q.data() + 4, q.size() - 4);
        std::vector<uint8_t> r;
        if (count == 0 || start + count > size) return {};  // outside the tables: no answer
        // Functions 1 and 2 read the same bit table, packed least significant bit first: bits 0..9
        // give two bytes, the second holding bits 8 and 9 in its low two bits.
        if (fc == 1 || fc == 2) {
            r.assign((count + 7) / 8, 0);
            for (std::size_t k = 0; k < count; ++k)
                if (bits_[start + k]) r[k / 8] = static_cast<uint8_t>(r[k / 8] | (1u << (k % 8)));
        } else if (fc == 3 || fc == 4 || (fc >= 0x80 && fc <= 0x8F)) {
            for (std::size_t k = 0; k < count; ++k) {
                r.push_back(static_cast<uint8_t>(regs_[start + k] >> 8));
                r.push_back(static_cast<uint8_t>(regs_[start + k]));
            }
        } else if (fc == 15) {
            if (data.size() < (count + 7) / 8) return {};
            for (std::size_t k = 0; k < count; ++k) bits_[start + k] = (data[k / 8] >> (k % 8)) & 1;
            // Writes answer with the 4-byte header echoed, without data.
            r.assign(q.begin(), q.begin() + 4);
        } else if (fc == 16 || (fc >= 0x90 && fc <= 0x9F)) {
            if (data.size() < 2 * count) return {};
            for (std::size_t k = 0; k < count; ++k) regs_[start + k] = be_get16(&data[2 * k]);
            r.assign(q.begin(), q.begin() + 4);
        } else {
            return {};
        }
        if (o_.verbose) {
            ctx_.out << "node " << o_.node << " function " << int(fc) << " address " << start << " count " << count << ":";
            for (std::size_t k = start; k < start + count && k < start + 16; ++k)
                ctx_.out << ' ' << ((fc == 1 || fc == 2 || fc == 15) ? bits_[k] : regs_[k]);
            ctx_.out << std::endl;
        }
        return r;
    }

    // A relayed configuration frame: 89 89 node group op offset(2, big-endian) length data...
    // The node's configuration record is its register table as bytes (high byte first):
    // operation 1 reads, 2 and 4 write; the answer repeats the 8-byte header, reads append the data.
    std::vector<uint8_t> configure(const std::vector<uint8_t>& q)
    {
        // The 8 header bytes must be present; the answer starts as a copy of them.
        if (q.size() < 8) return {};
        const std::size_t off = be_get16(&q[5]);
        const std::size_t len = q[7];
        const std::size_t bytes = 2 * regs_.size();
        std::vector<uint8_t> r(q.begin(), q.begin() + 8);
        if (off + len > bytes) return {};
        if (q[4] == 1) {
            // Byte k of the record is the high byte of register k/2 when k is even and the low
            // byte when odd: offset 3 length 2 yields the low byte of register 1 and the high byte
            // of register 2.
            for (std::size_t k = off; k < off + len; ++k) r.push_back(static_cast<uint8_t>(k % 2 ? regs_[k / 2] : regs_[k / 2] >> 8));
        } else if (q[4] == 2 || q[4] == 4) {
            if (q.size() < 8 + len) return {};
            for (std::size_t k = 0; k < len; ++k) {
                const std::size_t b = off + k;
                uint16_t& w = regs_[b / 2];
                // Writing a single byte keeps the other half of its register unchanged.
                w = b % 2 ? static_cast<uint16_t>((w & 0xFF00) | q[8 + k]) : static_cast<uint16_t>((w & 0x00FF) | (q[8 + k] << 8));
            }
        } else {
            return {};
        }
        if (o_.verbose) ctx_.out << "node " << o_.node << " configuration operation " << int(q[4]) << " offset " << off << " length " << len << std::endl;
        return r;
    }

    Context& ctx_;
    // A reference: the Options must outlive the Node, as the local in can_module does.
    const Options& o_;
    std::vector<uint16_t> regs_;
    std::vector<uint8_t> bits_;
    // The message being assembled from frames; cleared by a first frame, an overflow or
    // completion.
    std::vector<uint8_t> msg_;
    int fd_ = -1;
    // The bus socket's address, the destination of every datagram sent.
    sockaddr_un bus_{};
};

}  // namespace

int can_module(Context& ctx)
{
    Options o;
    if (const int r = parse(ctx, o)) return r;
    Node node(ctx, o);
    // Returns 2-style usage results from parse unchanged, 1 when the socket cannot be opened, and
    // 0 after run ends on a stop request.
    const std::string bus = ctx.root + "/dev/can0";
    if (!node.open(bus)) {
        ctx.err << "zorvsim: cannot open a socket for " << bus << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    // The StopSignal object is kept alive for the whole of run, whose loop polls
    // StopSignal::requested.
    StopSignal stop;
    ctx.out << "can-module: node " << o.node << " on " << bus << std::endl;
    node.run();
    ctx.out << "can-module: stopped" << std::endl;
    return 0;
}

}  // namespace zorv::zsim
