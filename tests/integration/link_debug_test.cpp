// Online debugging on the real controller through the link client: watch values of an assembled
// resource, all-mode continuation across request-data answers, variable writes, forcing against
// the program's own writes, breakpoints with stepping over and out of a call, a timer task after
// a halt, power flow, addresses outside the resource refused, and entries made before a new
// download.
#include "linkclient/client.hpp"
#include "support/process.hpp"
#include "support/tmp_root.hpp"
#include "zorvasm/assembler.hpp"
#include "zorvctl/ctl.hpp"
#include "zorvctl/debug.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace zorv::test {
namespace {

using namespace std::chrono_literals;
using link::Client;
using Bytes = std::vector<uint8_t>;

// MAIN counts N through a block of our own (ADDER adds 1) and writes it to holding register
// 40001; TICK counts its runs every 100 ms.
const char* kSource = R"(resource DBG
global
  TOTAL : UINT AT 40001
end
fb ADDER
  in X : UINT
  out Y : UINT
  LD X
  LDS UINT#1
  ADD_2
  ST Y
  RET
end
task MAIN CYCLIC
  var N : UINT
  var A : ADDER
  LD N
  ST A.X
  CAL A
  LD A.Y
  ST N
  ST TOTAL
  RET
end
task TICK TIMER T#100ms
  var T : UDINT
  LD T
  LDS UDINT#1
  ADD_4
  ST T
  RET
end
)";

// The same resource with a second task variable in front of N: N moves.
std::string moved_source()
{
    std::string s = kSource;
    s.replace(s.find("  var N : UINT\n"), 15, "  var PAD : UDINT\n  var N : UINT\n");
    return s;
}

Bytes le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Assembled {
    zasm::Resource resource;
    std::vector<zasm::LineInfo> lines;
    std::vector<ctl::VarInfo> vars;
};

Assembled assemble(const std::string& source)
{
    auto a = zasm::assemble(source, "dbg.zasm");
    Assembled out;
    if (!a.resource) {
        ADD_FAILURE() << (a.errors.empty() ? "" : a.errors.front().text());
        return out;
    }
    out.resource = *a.resource;
    out.lines = a.lines;
    for (const auto& s : out.resource.programs.front().segments)
        if (s.number == zasm::kPgm0VarTableSeg) {
            std::string error;
            auto t = ctl::parse_var_table({s.bytes}, error);
            EXPECT_TRUE(t) << error;
            if (t) out.vars = *t;
        }
    return out;
}

// Line number of the first source line holding `text`.
int line_of(const std::string& source, const std::string& text)
{
    std::istringstream in(source);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        ++n;
        if (line.find(text) != std::string::npos) return n;
    }
    return 0;
}

class Debug : public ::testing::Test {
protected:
    void SetUp() override
    {
        zorvd_.emplace(board_, port_base_);
        ASSERT_TRUE(zorvd_->start());
        ASSERT_TRUE(wait_until([&] { return static_cast<bool>(client_.connect("127.0.0.1", static_cast<uint16_t>(port_base_ + 1))); }))
            << zorvd_->log();
        auto r = client_.login();
        ASSERT_TRUE(r && r->result == 0) << zorvd_->log();
    }
    void TearDown() override
    {
        client_.close();
        if (zorvd_) zorvd_->stop();
    }

    int cmd(uint8_t code, const Bytes& params = {})
    {
        auto r = client_.command(code, params);
        if (!r) return 0xFFFF;
        note(*r);
        last_ = *r;
        return r->result;
    }
    void note(const link::Receipt& r)
    {
        for (const auto& rec : r.records) {
            if (const auto* m = std::get_if<link::StateChange>(&rec)) mode_ = m->mode;
            if (const auto* w = std::get_if<link::WatchData>(&rec)) values_[w->id] = w->value;
            if (const auto* b = std::get_if<link::BreakpointReached>(&rec)) stops_.push_back(*b);
            if (const auto* p = std::get_if<link::PflowData>(&rec)) pflow_.push_back(*p);
        }
    }
    link::Receipt poll(uint16_t limit = 2176)
    {
        auto r = client_.request_data(limit);
        EXPECT_TRUE(r) << r.error();
        if (!r) return {};
        note(*r);
        return *r;
    }

    // Downloads and cold-starts an assembled resource.
    Assembled load(const std::string& source, bool start = true)
    {
        Assembled a = assemble(source);
        if (running() && cmd(link::kCmdSetState, {0}) != 0) ADD_FAILURE() << "stop refused";
        wait_until([&] { return !running(); }, 5s);
        for (const auto& st : ctl::download_plan(a.resource)) {
            EXPECT_EQ(cmd(st.code, st.params), 0) << st.what;
            if (!st.data.empty()) {
                auto r = client_.send_data(st.data);
                EXPECT_TRUE(r && r->result == 0) << st.what;
            }
        }
        EXPECT_EQ(cmd(link::kCmdGetPlcVer), 0);  // taken after the completion
        if (start) {
            EXPECT_EQ(cmd(link::kCmdSetState, {1}), 0);
            EXPECT_TRUE(wait_until([&] { return running(); }, 5s));
        }
        return a;
    }
    // The mode word as last reported says the resource runs.
    bool running()
    {
        poll();
        return (mode_ & 0x2000) != 0;
    }

    ctl::VarInfo var(const Assembled& a, const std::string& name)
    {
        std::string error;
        auto v = ctl::resolve_variable(a.vars, name, error);
        EXPECT_TRUE(v) << error;
        return v.value_or(ctl::VarInfo{});
    }
    uint16_t add_watch(const Bytes& address)
    {
        EXPECT_EQ(cmd(link::kCmdAddWatchInstr, address), 0);
        const auto* id = last_.find<link::WatchId>();
        return id ? id->id : 0xFFFF;
    }
    // A fresh value of a watched entry (watching on in all mode).
    std::optional<Bytes> sample(uint16_t id)
    {
        values_.erase(id);
        wait_until([&] {
            poll();
            return values_.count(id) != 0;
        }, 3s);
        auto it = values_.find(id);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    // Whether the value of entry `id` moves on: a later sample that differs from the first is
    // waited for, since a loaded machine may run no cycle between two quick samples.
    bool changes(uint16_t id)
    {
        const auto first = sample(id);
        if (!first) return false;
        return wait_until([&] {
            const auto next = sample(id);
            return next && *next != *first;
        });
    }
    uint16_t holding() const
    {
        std::ifstream f(board_ + "/dev/fram", std::ios::binary);
        f.seekg(288 + 9216);
        uint8_t b[2] = {0, 0};
        f.read(reinterpret_cast<char*>(b), 2);
        return static_cast<uint16_t>(b[0] | (b[1] << 8));
    }
    // Waits for the next stop record.
    std::optional<link::BreakpointReached> next_stop()
    {
        const size_t before = stops_.size();
        wait_until([&] {
            poll();
            return stops_.size() > before;
        }, 3s);
        if (stops_.size() == before) return std::nullopt;
        return stops_.back();
    }
    const zasm::LineInfo* line(const Assembled& a, int n)
    {
        for (const auto& l : a.lines)
            if (l.line == n) return &l;
        ADD_FAILURE() << "no instruction on line " << n;
        return nullptr;
    }
    Bytes breakpoint(const zasm::LineInfo& l, uint16_t type, uint16_t id)
    {
        return cat({le16(l.program), le16(l.instance), le16(l.position), le16(type), le16(id)});
    }

    TmpRoot root_;
    std::string board_ = (root_.dir() / "board").string();
    int port_base_ = free_port_base();
    std::optional<Controller> zorvd_;
    Client client_;
    link::Receipt last_;
    uint32_t mode_ = 0;
    std::map<uint16_t, Bytes> values_;
    std::vector<link::BreakpointReached> stops_;
    std::vector<link::PflowData> pflow_;
};

const std::string kDbg = kSource;

TEST_F(Debug, watched_values_change_across_cycles_and_writes_take_effect)
{
    auto a = load(kDbg);
    const uint16_t n = add_watch(ctl::watch_address(var(a, "MAIN.N")));
    const uint16_t x = add_watch(ctl::watch_address(var(a, "MAIN.A.X")));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(x, 1);
    // An ordinary receipt never carries watch data, nor does a request while watching is off.
    poll();
    EXPECT_TRUE(values_.empty());
    ASSERT_EQ(cmd(link::kCmdEnableWatch, {1}), 0);
    EXPECT_TRUE(changes(n)) << "N counts from cycle to cycle";

    // A single write and a multiple write with its data transfer; the program goes on from there.
    const auto vn = var(a, "MAIN.N");
    ASSERT_EQ(cmd(link::kCmdSetState, {0}), 0);
    ASSERT_TRUE(wait_until([&] { return !running(); }, 5s));
    ASSERT_EQ(cmd(link::kCmdSetVariable, cat({ctl::watch_address(vn), le16(40000)})), 0);
    EXPECT_EQ(sample(n), le16(40000));
    const Bytes records = cat({le16(2), ctl::watch_address(vn), le16(123), ctl::watch_address(var(a, "MAIN.A.X")), le16(77)});
    ASSERT_EQ(cmd(link::kCmdMultiSetVariable, le16(static_cast<uint16_t>(records.size()))), 0);
    auto r = client_.send_data(records);
    ASSERT_TRUE(r && r->result == 0);
    EXPECT_EQ(sample(n), le16(123));
    EXPECT_EQ(sample(x), le16(77));
}

TEST_F(Debug, a_multiple_addition_skips_an_address_of_an_unknown_program)
{
    auto a = load(kDbg);
    const Bytes n = ctl::watch_address(var(a, "MAIN.N"));
    Bytes unknown = n;
    unknown[1] = 9;  // program 9
    const Bytes x = ctl::watch_address(var(a, "MAIN.A.X"));
    const Bytes all = cat({n, unknown, x});
    ASSERT_EQ(cmd(link::kCmdAddMulWatchInstr, le16(static_cast<uint16_t>(all.size()))), 0);
    auto r = client_.send_data(all);
    ASSERT_TRUE(r && r->result == 0);
    const auto* list = r->find<link::WatchIdList>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ids, (std::vector<uint16_t>{0, 1}));
    ASSERT_EQ(cmd(link::kCmdEnableWatch, {1}), 0);
    ASSERT_TRUE(sample(1));
    EXPECT_EQ(values_[1].size(), 2u);
}

TEST_F(Debug, all_mode_continues_across_answers_with_a_small_limit)
{
    auto a = load(kDbg);
    const auto vn = var(a, "MAIN.N");
    std::vector<uint16_t> ids;
    for (uint16_t off : {uint16_t{0}, uint16_t{2}, uint16_t{4}, uint16_t{6}, uint16_t{8}}) {
        ctl::VarInfo v = vn;
        v.off = static_cast<uint16_t>(8 + off);
        v.size = 2;
        ids.push_back(add_watch(ctl::watch_address(v)));
    }
    EXPECT_EQ(ids, (std::vector<uint16_t>{0, 1, 2, 3, 4}));
    poll();
    ASSERT_EQ(cmd(link::kCmdEnableWatch, {1}), 0);
    // Room for three 7-byte records behind the 3-byte head.
    auto ids_in = [](const link::Receipt& r) {
        std::vector<uint16_t> out;
        for (const auto& rec : r.records)
            if (const auto* w = std::get_if<link::WatchData>(&rec)) out.push_back(w->id);
        return out;
    };
    std::vector<uint16_t> got;
    ASSERT_TRUE(wait_until([&] {
        got = ids_in(poll(3 + 3 * 7));
        return !got.empty();
    }, 3s));
    EXPECT_EQ(got, (std::vector<uint16_t>{0, 1, 2}));
    EXPECT_EQ(ids_in(poll(3 + 3 * 7)), (std::vector<uint16_t>{3, 4}));
    // Single mode: one entry per answer, in turn.
    ASSERT_EQ(cmd(link::kCmdEnableWatch, {0}), 0);
    std::vector<uint16_t> turns;
    ASSERT_TRUE(wait_until([&] {
        const auto ids = ids_in(poll());
        EXPECT_LE(ids.size(), 1u);
        turns.insert(turns.end(), ids.begin(), ids.end());
        return turns.size() >= 6;
    }, 3s));
    EXPECT_EQ(turns, (std::vector<uint16_t>{0, 1, 2, 3, 4, 0}));
}

TEST_F(Debug, a_forced_variable_holds_against_the_program_and_reaches_the_output)
{
    auto a = load(kDbg);
    // OUT is written by the program on every cycle; forced, the register shows the forced value.
    const Bytes out = ctl::watch_address(var(a, "TOTAL"));
    ASSERT_EQ(cmd(link::kCmdForceVariable, cat({out, {0}, le16(7)})), 0);
    ASSERT_NE(last_.find<link::ForceId>(), nullptr);
    EXPECT_EQ(last_.find<link::ForceId>()->id, 0);
    ASSERT_TRUE(wait_until([&] { return holding() == 7; })) << holding();
    // The force is written before and after each cycle, so a read in the middle of a cycle (on a
    // loaded machine the cycle can be held there for a while) may see the program's own value;
    // what must not happen is the program's value staying.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(wait_until([&] { return holding() == 7; }, 1s)) << holding();
    }
    // N forced: the program reads it at the cycle's start, so OUT is N + 1 from then on.
    ASSERT_EQ(cmd(link::kCmdDisableForceVariable, Bytes(out.begin(), out.begin() + 7)), 0);
    ASSERT_NE(last_.find<link::ForceId>(), nullptr);
    EXPECT_EQ(last_.find<link::ForceId>()->id, 128);
    ASSERT_EQ(cmd(link::kCmdForceVariable, cat({ctl::watch_address(var(a, "MAIN.N")), {0}, le16(100)})), 0);
    EXPECT_TRUE(wait_until([&] { return holding() == 101; }, 3s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(holding(), 101);
    // Log-out ends forcing.
    ASSERT_EQ(cmd(link::kCmdLogout), 0);
    client_.close();
    ASSERT_TRUE(wait_until([&] { return static_cast<bool>(client_.connect("127.0.0.1", static_cast<uint16_t>(port_base_ + 1))); }));
    ASSERT_TRUE(client_.login());
    EXPECT_TRUE(wait_until([&] { return holding() > 101 || holding() < 100; }, 3s));
}

TEST_F(Debug, addresses_outside_the_resource_are_refused_and_nothing_changes)
{
    auto a = load(kDbg, false);
    const auto n = var(a, "MAIN.N");
    auto adr = [&](uint8_t type, uint16_t prog, uint16_t seg, uint16_t off, uint16_t size) {
        return cat({{type}, le16(prog), le16(seg), le16(off), le16(size)});
    };
    struct Case {
        const char* what;
        Bytes address;
        int watch, write, force;
    };
    const std::vector<Case> cases = {
        {"unknown program", adr(3, 9, n.seg, n.off, 2), 237, 238, 238},
        {"empty slot", adr(3, 1, 200, 8, 2), 171, 171, 171},
        {"offset in the header", adr(3, 1, n.seg, 2, 2), 171, 171, 171},
        {"beyond the segment", adr(3, 1, n.seg, 0xFFF0, 2), 171, 171, 171},
        {"size past the end", adr(3, 1, n.seg, n.off, 0xFFFF), 171, 171, 171},
        {"unknown access type", adr(9, 1, n.seg, n.off, 2), 174, 174, 175},
        {"reference to outside", adr(4, 1, n.seg, 6, 2), 171, 171, 171},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cmd(link::kCmdAddWatchInstr, c.address), c.watch);
        EXPECT_EQ(cmd(link::kCmdSetVariable, cat({c.address, Bytes(8, 0xEE)})), c.write);
        EXPECT_EQ(cmd(link::kCmdForceVariable, cat({c.address, {0}, Bytes(8, 0xEE)})), c.force);
    }
    // Nothing was entered: the capability report counts no watch entry, and N is untouched.
    ASSERT_EQ(cmd(link::kCmdGetPlcCapabilities), 0);
    ASSERT_NE(last_.find<link::Capabilities>(), nullptr);
    EXPECT_EQ(last_.find<link::Capabilities>()->words[7], 0u);
    const uint16_t id = add_watch(ctl::watch_address(n));
    ASSERT_EQ(cmd(link::kCmdEnableWatch, {1}), 0);
    ASSERT_EQ(cmd(link::kCmdSetState, {4}), 0);  // one cycle: N counts once
    EXPECT_TRUE(wait_until([&] { return sample(id) == le16(1); }, 3s));
    // A breakpoint outside the code, or in a slot without code, is not planted.
    EXPECT_EQ(cmd(link::kCmdBrPtAdd, cat({le16(1), le16(n.seg), le16(0xFFF0), le16(0), le16(5)})), 171);
    EXPECT_EQ(cmd(link::kCmdBrPtAdd, cat({le16(1), le16(200), le16(8), le16(0), le16(5)})), 236);
    EXPECT_EQ(cmd(link::kCmdBrPtAdd, cat({le16(9), le16(n.seg), le16(8), le16(0), le16(5)})), 237);
    EXPECT_EQ(cmd(link::kCmdBrPtRemove, le16(5)), 205);
    // Go and the steps need a halt: they do not start a stopped resource.
    EXPECT_EQ(cmd(link::kCmdBrPtCtrlGo), 0);
    EXPECT_EQ(cmd(link::kCmdBrPtCtrlStepIn), 207);
    EXPECT_EQ(cmd(link::kCmdBrPtCtrlStepOut), 207);
    EXPECT_EQ(cmd(link::kCmdBrPtCtrlStepOver), 207);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(running());
}

TEST_F(Debug, entries_made_before_a_new_download_are_resolved_in_the_new_resource)
{
    auto a = load(kDbg);
    const uint16_t n = add_watch(ctl::watch_address(var(a, "MAIN.N")));
    ASSERT_EQ(cmd(link::kCmdForceVariable, cat({ctl::watch_address(var(a, "TOTAL")), {0}, le16(7)})), 0);
    ASSERT_EQ(cmd(link::kCmdEnableWatch, {1}), 0);
    ASSERT_TRUE(sample(n));
    // A resource whose task data segment is 4 bytes longer: the old address now names PAD.
    auto b = load(moved_source());
    auto v = sample(n);
    ASSERT_TRUE(v);
    // The download emptied the force table: the program writes OUT again.
    EXPECT_TRUE(wait_until([&] { return holding() != 7; }, 3s));
    // A new entry for the moved N sees it count.
    const uint16_t n2 = add_watch(ctl::watch_address(var(b, "MAIN.N")));
    EXPECT_TRUE(changes(n2));
}

TEST_F(Debug, a_breakpoint_reports_its_hits_and_go_passes_it_once)
{
    auto a = load(kDbg);
    const auto* l = line(a, line_of(kDbg, "LD N"));
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(cmd(link::kCmdBrPtAdd, breakpoint(*l, 0x202, 7)), 0);
    auto hit = next_stop();
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->id, 7);
    EXPECT_EQ(hit->ip_offset, l->position);
    EXPECT_EQ(hit->program, l->program);
    EXPECT_EQ(hit->instance, l->instance);
    EXPECT_EQ(hit->type, 0x202);
    EXPECT_EQ(hit->count, 1u);
    // Halted and stopped: the program does not count on.
    const uint16_t out = holding();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(holding(), out);
    ASSERT_EQ(cmd(link::kCmdBrPtCtrlGo), 0);
    auto again = next_stop();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->count, 2u);
    EXPECT_EQ(holding(), static_cast<uint16_t>(out + 1));
    // Removing it gives the code back.
    ASSERT_EQ(cmd(link::kCmdBrPtRemove, le16(7)), 0);
    ASSERT_EQ(cmd(link::kCmdBrPtCtrlGo), 0);
    EXPECT_TRUE(wait_until([&] { return holding() > out + 5; }, 3s));
}

TEST_F(Debug, step_over_a_call_stops_behind_it_and_step_out_returns_to_the_caller)
{
    auto a = load(kDbg);
    const auto* cal = line(a, line_of(kDbg, "CAL A"));
    const auto* after = line(a, line_of(kDbg, "LD A.Y"));
    const auto* inside = line(a, line_of(kDbg, "ADD_2"));
    ASSERT_TRUE(cal && after && inside);
    ASSERT_EQ(cmd(link::kCmdBrPtAdd, breakpoint(*cal, 0x202, 1)), 0);
    ASSERT_TRUE(next_stop());
    ASSERT_EQ(cmd(link::kCmdBrPtCtrlStepOver), 0);
    auto over = next_stop();
    ASSERT_TRUE(over);
    EXPECT_EQ(over->id, 0);
    EXPECT_EQ(over->ip_offset, after->position);
    EXPECT_EQ(over->instance, cal->instance);

    // Into the block: a breakpoint in ADDER for every instance, then out to the return position.
    ASSERT_EQ(cmd(link::kCmdBrPtRemove, le16(1)), 0);
    ASSERT_EQ(cmd(link::kCmdBrPtAdd, breakpoint(*inside, 0x202, 2)), 0);
    ASSERT_EQ(cmd(link::kCmdBrPtCtrlGo), 0);
    auto in = next_stop();
    ASSERT_TRUE(in);
    EXPECT_EQ(in->id, 2);
    EXPECT_EQ(in->instance, inside->instance);
    ASSERT_EQ(cmd(link::kCmdBrPtCtrlStepOut), 0);
    auto out = next_stop();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->id, 0);
    EXPECT_EQ(out->ip_offset, after->position);
    EXPECT_EQ(out->instance, cal->instance);
    // Step in from there: the next instruction of the caller.
    ASSERT_EQ(cmd(link::kCmdBrPtCtrlStepIn), 0);
    auto step = next_stop();
    ASSERT_TRUE(step);
    EXPECT_GT(step->ip_offset, after->position);
    ASSERT_EQ(cmd(link::kCmdBrPtRemoveAll), 0);
    ASSERT_EQ(cmd(link::kCmdBrPtCtrlGo), 0);
}

TEST_F(Debug, a_timer_task_halted_for_a_while_does_not_catch_up_in_a_burst)
{
    auto a = load(kDbg);
    const auto t = var(a, "TICK.T");
    const uint16_t id = add_watch(ctl::watch_address(t));
    ASSERT_EQ(cmd(link::kCmdEnableWatch, {1}), 0);
    const auto* l = line(a, line_of(kDbg, "LD T"));
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(cmd(link::kCmdBrPtAdd, breakpoint(*l, 0x202, 3)), 0);
    ASSERT_TRUE(next_stop());
    std::this_thread::sleep_for(800ms);  // eight periods
    auto before = sample(id);
    ASSERT_TRUE(before);
    ASSERT_EQ(cmd(link::kCmdBrPtRemoveAll), 0);
    const auto resumed = std::chrono::steady_clock::now();
    ASSERT_EQ(cmd(link::kCmdBrPtCtrlGo), 0);
    std::this_thread::sleep_for(150ms);
    auto after = sample(id);
    ASSERT_TRUE(after);
    const auto periods = (std::chrono::steady_clock::now() - resumed) / 100ms;
    const auto count = [](const Bytes& b) { return b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24; };
    // The resumed run, the one due then and one a period since (however long a loaded machine
    // made that), not eight catch-up runs at once.
    EXPECT_GE(count(*after) - count(*before), 1);
    EXPECT_LE(count(*after) - count(*before), 2 + periods);
}

TEST_F(Debug, power_flow_records_positions_and_accumulators_of_one_instance)
{
    auto a = load(kDbg);
    const auto* first = line(a, line_of(kDbg, "LD N"));
    const auto* last = line(a, line_of(kDbg, "ST TOTAL"));
    ASSERT_TRUE(first && last);
    ASSERT_EQ(cmd(link::kCmdStartPflow, cat({le16(first->program), le16(first->instance), le16(first->position), le16(last->position)})), 0);
    ASSERT_TRUE(wait_until([&] {
        poll();
        return !pflow_.empty();
    }, 3s));
    ASSERT_EQ(cmd(link::kCmdStopPflow), 0);
    const auto& rec = pflow_.front();
    EXPECT_EQ(rec.instance, first->instance);
    // MAIN's instructions in order; the call's callee records nothing (another instance).
    std::vector<uint16_t> want;
    for (const auto& l : a.lines)
        if (l.pou == "MAIN" && l.position >= first->position && l.position <= last->position) want.push_back(l.position);
    std::vector<uint16_t> got;
    for (const auto& e : rec.entries) got.push_back(e.position);
    EXPECT_EQ(got, want);
    // LD N leaves a word in AE; the stored N equals the value after LD A.Y.
    ASSERT_GE(rec.entries.size(), 5u);
    EXPECT_EQ(rec.entries[0].type_ae, 3);
    EXPECT_EQ(rec.entries[3].ae, rec.entries[0].ae + 1);
}

}  // namespace
}  // namespace zorv::test
