// PID loops through the registers: a closed loop over a scripted first-order process checked
// against a reference computation of the velocity form, visit by visit; the loop's edges
// (unconfigured loop, dead band, clamping, Tt = 0, Ti = 0, error register, register numbers
// outside the image); the configuration helpers and the straight-line conversions.
#include "common/pid.h"

#include "common/modbus_data.h"
#include "support/fram_image.hpp"
#include "support/sim_fixture.hpp"
#include "zorvd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace {

using zorv::test::FramImage;

// Loop 0's registers: 40001 state, 40002 PV, 40003 output, 40004 error, 40005 setpoint,
// 40006 dead band, 40007/40008 limits, REAL pairs 40009 Kp, 40011 Ti, 40013 Td, 40015 Tt.
constexpr uint16_t St = 40001, Sk = 40002, Uk = 40003, Ek = 40004, Sp = 40005, Er = 40006, Umax = 40007,
                   Umin = 40008, Kp = 40009, Ti = 40011, Td = 40013, Tt = 40015;

PIDAdrConfig loop_registers()
{
    PIDAdrConfig a;
    a.St_adr = St, a.Sk_adr = Sk, a.Uk_adr = Uk, a.Ek_adr = Ek, a.Sp_adr = Sp, a.Er_adr = Er;
    a.Umax_adr = Umax, a.Umin_adr = Umin, a.Kp_adr = Kp, a.Ti_adr = Ti, a.Td_adr = Td, a.Tt_adr = Tt;
    return a;
}

class Pid : public testing::Test {
protected:
    void SetUp() override
    {
        PID_PARA_ADDR.fill(0);
        PIDSaveValFlag = 1;
    }
    void TearDown() override { PID_PARA_ADDR.fill(0); }
    // Loop 0 opened on its registers, enabled and parametrised.
    void configure(float kp, float ti, float td, uint16_t tt, float er, float umin, float umax, float sp)
    {
        const PIDAdrConfig a = loop_registers();
        open_pid(0, &a);
        enable_pid(0, 1);
        PIDConfig c;
        c.Kp = kp, c.Ti = ti, c.Td = td, c.Tt = tt, c.Er = er, c.Umin = umin, c.Umax = umax, c.Sp = sp;
        ASSERT_EQ(set_pid_para(0, &c), 1);
    }
    std::vector<uint8_t> holding() { return {fram_.modbus(9216), fram_.modbus(9216) + 2 * 9999}; }
    FramImage fram_;
};

// The velocity form, in double precision, with the coefficients of the computation they belong
// to: u(k) = u(k-1) + A(k)·e(k) - B(k-1)·e(k-1) + C(k-1)·e(k-2), the output clamped to the
// limits and held at the output register's value while the error is inside the dead band.
struct Reference {
    double u = 0, e1 = 0, e2 = 0, b = 0, c = 0;
    int countdown = 0;
    int computations = 0, dead_band = 0, clamped = 0;

    void start(double u0, double e0, double kp, double td, unsigned tt)
    {
        const double t = tt == 0 ? 1 : tt;
        u = u0, e1 = e0, e2 = e0;
        c = kp * td / t;
        b = kp * (1 + 2 * td / t);
        countdown = static_cast<int>(t);
    }
    // One visit in automatic; true when it computed a new output.
    bool visit(double e, double kp, double ti, double td, unsigned tt_reg, double er, double lo, double hi, double out_reg)
    {
        if (countdown != 0) {
            countdown = countdown <= static_cast<int>(tt_reg) ? countdown - 1 : static_cast<int>(tt_reg);
            return false;
        }
        const double t = tt_reg == 0 ? 1 : tt_reg;
        const double a = kp * (1 + (ti != 0 ? t / ti : 0) + td / t);
        double next = u + a * e - b * e1 + c * e2;
        if (std::fabs(e) < er) {
            next = out_reg;
            ++dead_band;
        }
        if (next >= hi) next = hi, ++clamped;
        else if (next <= lo) next = lo, ++clamped;
        u = next;
        e2 = e1, e1 = e;
        c = kp * td / t;
        b = kp * (1 + 2 * td / t);
        countdown = static_cast<int>(t);
        ++computations;
        return true;
    }
};

struct Scenario {
    const char* name;
    float kp, ti, td;
    uint16_t tt;
    float er, umin, umax;
    uint16_t sp, pv0, u0;
    std::map<int, uint16_t> tt_changes;  // visit -> new Tt register
    int dead_band_min, clamped_min;      // the scenario must exercise these paths
};

TEST_F(Pid, ClosedLoopFollowsTheVelocityFormVisitByVisit)
{
    const Scenario scenarios[] = {
        {"PI", 0.8f, 6.0f, 0.0f, 3, 0, 0, 4000, 1000, 200, 500, {}, 0, 0},
        {"PID with dead band", 0.5f, 4.0f, 1.0f, 2, 12, 0, 4000, 1200, 1100, 300, {}, 2, 0},
        {"clamped", 3.0f, 2.0f, 0.0f, 1, 0, 100, 1300, 1000, 0, 500, {}, 0, 2},
        {"PD (Ti = 0)", 0.4f, 0.0f, 1.0f, 2, 0, 0, 60000, 900, 100, 0, {}, 0, 0},
        {"Tt changes, 0 as 1", 0.7f, 5.0f, 1.0f, 4, 0, 0, 5000, 1500, 300, 800, {{12, 8}, {18, 2}, {19, 8}, {21, 2}, {24, 8}, {30, 0}, {70, 6}, {120, 1}}, 0, 0},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        PID_PARA_ADDR.fill(0);
        std::memset(fram_.modbus(9216), 0, 2 * 9999);
        configure(s.kp, s.ti, s.td, s.tt, s.er, s.umin, s.umax, s.sp);
        write_reg_n(Sk, s.pv0);
        write_reg_n(Uk, s.u0);
        double pv = s.pv0;

        // Manual: the output is left alone, the error register follows.
        ASSERT_EQ(cal_reg_pid(0), 1);
        EXPECT_EQ(read_reg_n(Uk), s.u0);
        EXPECT_EQ(read_reg_n(Ek), static_cast<uint16_t>(std::abs(int(s.sp) - int(s.pv0))));

        // Switch to automatic: bumpless, the output keeps its value in that visit.
        ASSERT_EQ(set_pid_state(0, 1), 1);
        ASSERT_EQ(cal_reg_pid(0), 1);
        EXPECT_EQ(read_reg_n(Uk), s.u0);
        Reference ref;
        ref.start(s.u0, double(s.sp) - s.pv0, s.kp, s.td, s.tt);

        uint16_t tt = s.tt;
        uint16_t out = s.u0;
        int first_computation = -1;
        for (int k = 1; k <= 160; ++k) {
            if (auto it = s.tt_changes.find(k); it != s.tt_changes.end()) write_reg_n(Tt, tt = it->second);
            const double e = double(s.sp) - read_reg_n(Sk);
            const bool computed = ref.visit(e, s.kp, s.ti, s.td, tt, s.er, s.umin, s.umax, out);
            ASSERT_EQ(cal_reg_pid(0), 1);
            const uint16_t now = read_reg_n(Uk);
            if (computed) {
                if (first_computation < 0) first_computation = k;
                EXPECT_NEAR(now, std::max(0.0, std::trunc(ref.u)), 1.0) << "visit " << k;
            } else {
                EXPECT_EQ(now, out) << "no computation in visit " << k;
            }
            EXPECT_EQ(read_reg_n(Ek), static_cast<uint16_t>(std::fabs(e)));
            out = now;
            // The process: first order, gain 1, time constant 8 visits.
            pv += (out - pv) / 8.0;
            write_reg_n(Sk, static_cast<uint16_t>(std::lround(pv)));
        }
        EXPECT_EQ(first_computation, (s.tt == 0 ? 1 : s.tt) + 1) << "the first output follows Tt + 1 visits later";
        EXPECT_GT(ref.computations, 20);
        EXPECT_GE(ref.dead_band, s.dead_band_min);
        EXPECT_GE(ref.clamped, s.clamped_min);
        if (s.ti != 0) {
            EXPECT_NEAR(read_reg_n(Sk), s.sp, 0.02 * s.sp) << "integral action settles on the setpoint";
        }
    }
}

TEST_F(Pid, DeadBandRewritesTheOutputWithItsOwnValueOnlyClamped)
{
    // Kp 2, Ti 4, Tt 1: a computation adds e·Kp·Tt/Ti = e/2 to the output of the bumpless start.
    configure(2.0f, 4.0f, 0.0f, 1, 10, 0, 1500, 100);
    set_pid_state(0, 1);
    struct Case {
        uint16_t pv, out_before;
        uint16_t out_after;
    };
    // Error 5: inside the band, the output register's own value (2000 clamped to 1500);
    // error 10: on the band's edge, recomputed.
    const Case cases[] = {{95, 700, 700}, {95, 2000, 1500}, {90, 700, 705}};
    for (const Case& c : cases) {
        write_reg_n(Sk, c.pv);
        PIDConfig v = pid_val_get(0);
        v.Old_St = 0;
        pid_val_put(0, v);
        write_reg_n(Uk, c.out_before);
        cal_reg_pid(0);  // bumpless start
        cal_reg_pid(0);  // Tc 1 -> 0
        EXPECT_EQ(read_reg_n(Uk), c.out_before);
        write_reg_n(Uk, c.out_before);
        cal_reg_pid(0);  // computation
        EXPECT_EQ(read_reg_n(Uk), c.out_after) << c.pv << " " << c.out_before;
    }
}

TEST_F(Pid, EdgesOfTheLoop)
{
    // Enabled but without a state register: skipped without writing anything.
    enable_pid(3, 1);
    PIDAdrConfig a = loop_registers();
    a.St_adr = 0;
    pid_adr_put(3, {a.St_adr, a.Sk_adr, a.Uk_adr, a.Ek_adr, a.Sp_adr, a.Er_adr, a.Umax_adr, a.Umin_adr, a.Kp_adr,
                    a.Ti_adr, a.Td_adr, a.Tt_adr, 1});
    write_reg_n(Sp, 70);
    auto before = holding();
    EXPECT_EQ(cal_reg_pid(3), 0);
    EXPECT_EQ(holding(), before);

    // The error register receives 30 for setpoint 70 and process value 100.
    configure(1.0f, 0.0f, 0.0f, 1, 0, 0, 1000, 70);
    write_reg_n(Sk, 100);
    EXPECT_EQ(cal_reg_pid(0), 1);
    EXPECT_EQ(read_reg_n(Ek), 30);

    // A gain that is NaN propagates to the output, which is then written as 0.
    write_reg_n(Uk, 400);
    write_reg_f(Kp, std::numeric_limits<float>::quiet_NaN(), 0);
    set_pid_state(0, 1);
    for (int k = 0; k < 3; ++k) cal_reg_pid(0);
    EXPECT_EQ(read_reg_n(Uk), 0);

    // An Old_St other than 0 or 1 (written by the configuration protocol) counts as manual:
    // the next visit in automatic is a bumpless start, not a stalled loop.
    write_reg_f(Kp, 1.0f, 0);
    write_reg_n(Uk, 321);
    PIDConfig v = pid_val_get(0);
    v.Old_St = 7;
    pid_val_put(0, v);
    cal_reg_pid(0);
    EXPECT_EQ(pid_val_get(0).Old_St, 1);
    EXPECT_EQ(read_reg_n(Uk), 321);

    // Loop numbers beyond 31 are refused, whatever the caller.
    const auto block = PID_PARA_ADDR;
    EXPECT_EQ(cal_reg_pid(32), 0);
    EXPECT_EQ(set_pid_state(255, 1), 0);
    EXPECT_EQ(set_pid_para(32, &v), 0);
    open_pid(40, &a);
    enable_pid(32, 1);
    close_pid(200);
    EXPECT_EQ(PID_PARA_ADDR, block);
}

TEST_F(Pid, RegisterNumbersOutsideTheImageReadZeroAndAreNotWritten)
{
    // Numbers in no table, a REAL pair on the last holding register and the input table's end.
    PIDAdrConfig a;
    a.St_adr = 40001, a.Sk_adr = 39999, a.Uk_adr = 20000, a.Ek_adr = 65535, a.Sp_adr = 31025;
    a.Er_adr = 50000, a.Umax_adr = 40002, a.Umin_adr = 0, a.Kp_adr = 49999, a.Ti_adr = 31024, a.Td_adr = 4097, a.Tt_adr = 14097;
    open_pid(0, &a);
    enable_pid(0, 1);
    write_reg_n(40002, 800);             // Umax
    write_reg_n(49999, 0x0000);          // low half of Kp; its high half is outside: reads 0
    write_reg_n(40001, 1);
    const auto before = holding();
    for (int k = 0; k < 6; ++k) EXPECT_EQ(cal_reg_pid(0), 1);
    EXPECT_EQ(holding(), before);
    const PIDConfig v = pid_val_get(0);
    EXPECT_EQ(v.Kp, 0.0f);
    EXPECT_EQ(v.Sk, 0.0f);
    EXPECT_EQ(v.Umax, 800.0f);
    EXPECT_EQ(v.Tt, 0) << "the register read 0; only the computation takes it as 1";
}

TEST_F(Pid, ConfigurationHelpers)
{
    // open_pid starts the loop in manual and keeps enable; close_pid keeps enable;
    // enable_pid(n, 0) clears the numbers as well.
    write_reg_n(St, 1);
    const PIDAdrConfig a = loop_registers();
    open_pid(5, &a);
    EXPECT_EQ(read_reg_n(St), 0);
    EXPECT_EQ(pid_adr_get(5).Tt_adr, Tt);
    EXPECT_EQ(pid_adr_get(5).enable, 0);
    enable_pid(5, 7);
    EXPECT_EQ(pid_adr_get(5).enable, 1);
    close_pid(5);
    EXPECT_EQ(pid_adr_get(5).St_adr, 0);
    EXPECT_EQ(pid_adr_get(5).enable, 1);
    open_pid(5, &a);
    enable_pid(5, 0);
    EXPECT_EQ(pid_adr_get(5).Sk_adr, 0);
    EXPECT_EQ(pid_adr_get(5).enable, 0);
    EXPECT_EQ(set_pid_para(5, nullptr), 0);

    // set_pid_para: whole numbers by truncation, negative as 0, the low 16 bits of large values.
    open_pid(1, &a);
    PIDConfig c;
    c.Sp = 12.9f, c.Er = -4.0f, c.Umax = 70000.0f, c.Umin = std::numeric_limits<float>::quiet_NaN();
    c.Kp = 1.5f, c.Ti = 20.0f, c.Td = 0.25f, c.Tt = 9;
    EXPECT_EQ(set_pid_para(1, &c), 1);
    EXPECT_EQ(read_reg_n(Sp), 12);
    EXPECT_EQ(read_reg_n(Er), 0);
    EXPECT_EQ(read_reg_n(Umax), 70000 - 65536);
    EXPECT_EQ(read_reg_n(Umin), 0);
    EXPECT_EQ(read_reg_n(Kp), 0x0000);
    EXPECT_EQ(read_reg_n(Kp + 1), 0x3FC0) << "low word first";
    EXPECT_EQ(read_reg_f(Td, 0), 0.25f);
    EXPECT_EQ(read_reg_n(Tt), 9);
    EXPECT_EQ(set_pid_state(1, 1), 1);
    EXPECT_EQ(read_reg_n(St), 1);

    // Registers to value records for every loop; value records to registers for enabled loops.
    PIDSaveValFlag = 0;
    Pid_Reg_To_Val();
    PIDConfig v = pid_val_get(1);
    EXPECT_EQ(v.St, 1);
    EXPECT_EQ(v.Sp, 12.0f);
    EXPECT_EQ(v.Kp, 1.5f);
    EXPECT_EQ(v.Umax, 4464.0f);
    v.Sp = 333.7f, v.Kp = 2.5f, v.Tt = 4, v.St = 0;
    pid_val_put(1, v);
    Pid_Val_To_Reg();
    EXPECT_EQ(PIDSaveValFlag, 1);
    EXPECT_EQ(read_reg_n(Sp), 12) << "loop 1 is not enabled";
    enable_pid(1, 1);
    Pid_Val_To_Reg();
    EXPECT_EQ(read_reg_n(Sp), 333);
    EXPECT_EQ(read_reg_f(Kp, 0), 2.5f);
    EXPECT_EQ(read_reg_n(Tt), 4);
    EXPECT_EQ(read_reg_n(St), 0);
}

// The main loop visits loop n on every 32nd local IO scan (every eleventh pass), only while it
// is enabled and PIDSaveValFlag is 1. A visit shows as the error register being written.
class PidMainLoop : public zorv::test::SimBoardTest {};

TEST_F(PidMainLoop, OneLoopPerIoScanRoundRobin)
{
    FramImage fram;
    PIDSaveValFlag = 1;
    const PIDAdrConfig a = loop_registers();
    open_pid(5, &a);
    write_reg_n(Sp, 40);
    auto visits = [](int scans) {
        MainLoopState s;
        int seen = 0;
        for (int k = 0; k < scans; ++k) {
            write_reg_n(Ek, 9999);
            for (int p = 0; p < 11; ++p) main_loop_pass(s);
            if (read_reg_n(Ek) != 9999) {
                EXPECT_EQ(read_reg_n(Ek), 40);
                EXPECT_EQ(k % 32, 5) << "loop 5 on the sixth scan of each round";
                ++seen;
            }
        }
        return seen;
    };
    EXPECT_EQ(visits(64), 0) << "not enabled";
    enable_pid(5, 1);
    EXPECT_EQ(visits(64), 2);
    PIDSaveValFlag = 0;
    EXPECT_EQ(visits(64), 0) << "suspended by the configuration protocol";
    PIDSaveValFlag = 1;
    PID_PARA_ADDR.fill(0);
}

TEST(PidLine, StraightLineConversions)
{
    EXPECT_EQ(cal_line_x(50, 100, 0, 20.0f, 4.0f), 12.0f);
    EXPECT_EQ(cal_line_x(0, 100, 50, 20.0f, 4.0f), -12.0f) << "differences are signed";
    EXPECT_EQ(cal_line_x(65535, 65535, 0, 1.0f, 0.0f), 1.0f);
    EXPECT_TRUE(std::isinf(cal_line_x(5, 7, 7, 20.0f, 4.0f)));
    EXPECT_TRUE(std::isnan(cal_line_x(7, 7, 7, 20.0f, 4.0f)));

    struct Case {
        float x;
        uint16_t n1, n0;
        float x1, x0;
        uint16_t n;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {12.0f, 100, 0, 20.0f, 4.0f, 50},
        {3.0f, 100, 0, 20.0f, 4.0f, 0},                 // below x0: negative, 0
        {20.0f, 0, 100, 20.0f, 4.0f, 0},                // falling line reaches 0
        {4.0f, 0, 65535, 20.0f, 4.0f, 65535},           // n0 counts unsigned
        {1.0f, 65535, 0, 0.5f, 0.0f, 65534},            // 131070: low 16 bits
        {1e12f, 100, 0, 20.0f, 4.0f, 0xFFFF},           // 2^32 and more: 4294967295
        {nan, 100, 0, 20.0f, 4.0f, 0},
        {5.0f, 100, 0, 4.0f, 4.0f, 0xFFFF},             // x1 = x0: infinite
    };
    for (const Case& c : cases) EXPECT_EQ(cal_line_n(c.x, c.n1, c.n0, c.x1, c.x0), c.n) << c.x;
}

}  // namespace
