// PID control loops: the incremental (velocity) PID law with dead band, output clamping and a
// bumpless switch to automatic, computed from and written to the register image.
//
// Register numbers come from outside (the configuration tool, the program's blocks, the PID
// parameter file): they are used only through the register accessors, which read a number
// outside the image as 0 and ignore its write, so no number can reach outside the tables.
#include "common/pid.h"

#include "common/le.h"
#include "common/modbus_data.h"

#include <bit>
#include <cmath>

std::atomic<uint8_t> PIDSaveValFlag{1};

namespace {

static_assert(PID_ADR_SIZE == 32 && PID_CONFIG_SIZE == 64 && PID_PARA_SIZE == 3072);

// Value record field offsets.
constexpr std::size_t kSt = 0, kTt = 2, kSp = 4, kKp = 8, kTi = 12, kTd = 16, kEr = 20, kUmax = 24, kUmin = 28,
                      kSk = 32, kEk = 36, kEk_1 = 40, kUk = 44, kPIDk = 48, kOld_St = 52, kTc = 54;

uint8_t* adr_record(uint8_t n) { return PID_PARA_ADDR.data() + static_cast<std::size_t>(n) * PID_ADR_SIZE; }
uint8_t* val_record(uint8_t n) { return PID_PARA_ADDR.data() + PID_PARA_STORED + static_cast<std::size_t>(n) * PID_CONFIG_SIZE; }

float get_f(const uint8_t* p) { return std::bit_cast<float>(le_get32(p)); }
void put_f(uint8_t* p, float v) { le_put32(p, std::bit_cast<uint32_t>(v)); }

float reg_real(uint16_t reg) { return static_cast<float>(read_reg_n(reg)); }
float reg_pair(uint16_t reg) { return read_reg_f(reg, 0); }

// The records without the lock, for the operations below that hold it.
PIDAdrConfig adr_get(uint8_t n)
{
    if (n >= PID_COUNT) return {};
    const uint8_t* p = adr_record(n);
    PIDAdrConfig a;
    uint16_t* fields[] = {&a.St_adr, &a.Sk_adr, &a.Uk_adr, &a.Ek_adr, &a.Sp_adr, &a.Er_adr, &a.Umax_adr,
                          &a.Umin_adr, &a.Kp_adr, &a.Ti_adr, &a.Td_adr, &a.Tt_adr, &a.enable};
    for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = le_get16(p + 2 * i);
    return a;
}

void adr_put(uint8_t n, const PIDAdrConfig& a)
{
    if (n >= PID_COUNT) return;
    uint8_t* p = adr_record(n);
    const uint16_t fields[] = {a.St_adr, a.Sk_adr, a.Uk_adr, a.Ek_adr, a.Sp_adr, a.Er_adr, a.Umax_adr,
                               a.Umin_adr, a.Kp_adr, a.Ti_adr, a.Td_adr, a.Tt_adr, a.enable};
    for (std::size_t i = 0; i < std::size(fields); ++i) le_put16(p + 2 * i, fields[i]);
}

PIDConfig val_get(uint8_t n)
{
    if (n >= PID_COUNT) return {};
    const uint8_t* p = val_record(n);
    PIDConfig v;
    v.St = le_get16(p + kSt);
    v.Tt = le_get16(p + kTt);
    v.Sp = get_f(p + kSp);
    v.Kp = get_f(p + kKp);
    v.Ti = get_f(p + kTi);
    v.Td = get_f(p + kTd);
    v.Er = get_f(p + kEr);
    v.Umax = get_f(p + kUmax);
    v.Umin = get_f(p + kUmin);
    v.Sk = get_f(p + kSk);
    v.Ek = get_f(p + kEk);
    v.Ek_1 = get_f(p + kEk_1);
    v.Uk = get_f(p + kUk);
    v.PIDk = get_f(p + kPIDk);
    v.Old_St = le_get16(p + kOld_St);
    v.Tc = le_get16(p + kTc);
    return v;
}

void val_put(uint8_t n, const PIDConfig& v)
{
    if (n >= PID_COUNT) return;
    uint8_t* p = val_record(n);
    le_put16(p + kSt, v.St);
    le_put16(p + kTt, v.Tt);
    put_f(p + kSp, v.Sp);
    put_f(p + kKp, v.Kp);
    put_f(p + kTi, v.Ti);
    put_f(p + kTd, v.Td);
    put_f(p + kEr, v.Er);
    put_f(p + kUmax, v.Umax);
    put_f(p + kUmin, v.Umin);
    put_f(p + kSk, v.Sk);
    put_f(p + kEk, v.Ek);
    put_f(p + kEk_1, v.Ek_1);
    put_f(p + kUk, v.Uk);
    put_f(p + kPIDk, v.PIDk);
    le_put16(p + kOld_St, v.Old_St);
    le_put16(p + kTc, v.Tc);
}

void close_locked(uint8_t n)
{
    if (n >= PID_COUNT) return;
    PIDAdrConfig a = adr_get(n);
    const uint16_t enable = a.enable;
    a = PIDAdrConfig{};
    a.enable = enable;
    adr_put(n, a);
}

}  // namespace

PIDAdrConfig pid_adr_get(uint8_t n)
{
    std::lock_guard lock(pid_para_mutex);
    return adr_get(n);
}

void pid_adr_put(uint8_t n, const PIDAdrConfig& a)
{
    std::lock_guard lock(pid_para_mutex);
    adr_put(n, a);
}

PIDConfig pid_val_get(uint8_t n)
{
    std::lock_guard lock(pid_para_mutex);
    return val_get(n);
}

void pid_val_put(uint8_t n, const PIDConfig& v)
{
    std::lock_guard lock(pid_para_mutex);
    val_put(n, v);
}

bool pid_enabled(uint8_t n)
{
    std::lock_guard lock(pid_para_mutex);
    return n < PID_COUNT && le_get16(adr_record(n) + PID_ADR_ENABLE_OFFSET) != 0;
}

// A float outside the integer's range has no defined conversion in C++; the board's rule
// (saturate at the ends of the unsigned 32-bit range, NaN as 0) is spelt out instead.
uint16_t pid_real_to_u16(float x)
{
    if (!(x > 0.0f)) return 0;
    if (x >= 4294967296.0f) return 0xFFFF;
    return static_cast<uint16_t>(static_cast<uint32_t>(x));
}

void close_pid(uint8_t n)
{
    std::lock_guard lock(pid_para_mutex);
    close_locked(n);
}

void close_all_pid()
{
    std::lock_guard lock(pid_para_mutex);
    for (uint8_t n = 0; n < PID_COUNT; ++n) close_locked(n);
}

void enable_pid(uint8_t n, uint8_t en)
{
    if (n >= PID_COUNT) return;
    std::lock_guard lock(pid_para_mutex);
    if (en != 0) {
        le_put16(adr_record(n) + PID_ADR_ENABLE_OFFSET, 1);
        return;
    }
    close_locked(n);
    le_put16(adr_record(n) + PID_ADR_ENABLE_OFFSET, 0);
}

void open_pid(uint8_t n, const PIDAdrConfig* adr)
{
    if (n >= PID_COUNT || adr == nullptr) return;
    std::lock_guard lock(pid_para_mutex);
    write_reg_n(adr->St_adr, 0);  // the loop starts in manual
    PIDConfig v = val_get(n);
    v.St = 0;
    v.Old_St = 0;
    val_put(n, v);
    // St_adr last: until it is set the loop counts as not configured and is skipped.
    uint8_t* p = adr_record(n);
    const uint16_t regs[PID_ADR_REGS] = {adr->St_adr, adr->Sk_adr, adr->Uk_adr, adr->Ek_adr, adr->Sp_adr, adr->Er_adr,
                                         adr->Umax_adr, adr->Umin_adr, adr->Kp_adr, adr->Ti_adr, adr->Td_adr, adr->Tt_adr};
    for (std::size_t i = 1; i < PID_ADR_REGS; ++i) le_put16(p + 2 * i, regs[i]);
    le_put16(p, regs[0]);
}

uint8_t set_pid_para(uint8_t n, const PIDConfig* cfg)
{
    if (n >= PID_COUNT || cfg == nullptr) return 0;
    std::lock_guard lock(pid_para_mutex);
    const PIDAdrConfig a = adr_get(n);
    if (a.St_adr == 0) return 0;
    PIDConfig v = val_get(n);
    write_reg_n(a.Sp_adr, pid_real_to_u16(cfg->Sp));
    v.Sp = cfg->Sp;
    write_reg_n(a.Er_adr, pid_real_to_u16(cfg->Er));
    v.Er = cfg->Er;
    write_reg_n(a.Umax_adr, pid_real_to_u16(cfg->Umax));
    v.Umax = cfg->Umax;
    write_reg_n(a.Umin_adr, pid_real_to_u16(cfg->Umin));
    v.Umin = cfg->Umin;
    write_reg_f(a.Kp_adr, cfg->Kp, 0);
    v.Kp = cfg->Kp;
    write_reg_f(a.Ti_adr, cfg->Ti, 0);
    v.Ti = cfg->Ti;
    write_reg_f(a.Td_adr, cfg->Td, 0);
    v.Td = cfg->Td;
    write_reg_n(a.Tt_adr, cfg->Tt);
    v.Tt = cfg->Tt;
    val_put(n, v);
    return 1;
}

uint8_t set_pid_state(uint8_t n, uint16_t st)
{
    if (n >= PID_COUNT) return 0;
    const PIDAdrConfig a = pid_adr_get(n);
    if (a.St_adr == 0) return 0;
    write_reg_n(a.St_adr, st);
    return 1;
}

// One visit. The output follows the velocity form
//   u(k) = u(k-1) + Apid·e(k) - Bpid·e(k-1) + Cpid·e(k-2)
// evaluated as u(k) = Apid·e(k) + PIDk, where PIDk is formed after clamping from the output
// actually given, so the integral part cannot wind up beyond the limits.
uint8_t cal_reg_pid(uint8_t n)
{
    if (n >= PID_COUNT) return 0;
    std::lock_guard lock(pid_para_mutex);
    const PIDAdrConfig a = adr_get(n);
    if (a.St_adr == 0) return 0;
    PIDConfig v = val_get(n);

    v.St = read_reg_n(a.St_adr);
    v.Sk = reg_real(a.Sk_adr);
    v.Sp = reg_real(a.Sp_adr);
    v.Ek = v.Sp - v.Sk;

    // Old_St is 1 only after a bumpless start; any other value the configuration protocol may
    // have written counts as manual, so that such a loop still starts instead of idling.
    const bool was_auto = v.Old_St == 1;
    if (v.St == 1 && !was_auto) {
        // Switch to automatic: take the present output as the starting point.
        v.Uk = reg_real(a.Uk_adr);
        v.Kp = reg_pair(a.Kp_adr);
        v.Ti = reg_pair(a.Ti_adr);
        v.Td = reg_pair(a.Td_adr);
        v.Tt = read_reg_n(a.Tt_adr);
        if (v.Tt == 0) v.Tt = 1;
        const float Cpid = v.Kp * v.Td / static_cast<float>(v.Tt);
        const float Bpid = Cpid + (v.Kp + Cpid);
        v.Ek_1 = v.Ek;
        v.PIDk = v.Uk - v.Ek * Bpid + v.Ek_1 * Cpid;
        v.Tc = v.Tt;
        v.Old_St = 1;
    } else if (v.St == 1) {
        v.Tt = read_reg_n(a.Tt_adr);
        if (v.Tc != 0) {
            if (v.Tc <= v.Tt) --v.Tc;
            else v.Tc = v.Tt;
        } else {
            v.Uk = reg_real(a.Uk_adr);
            v.Er = reg_real(a.Er_adr);
            v.Umax = reg_real(a.Umax_adr);
            v.Umin = reg_real(a.Umin_adr);
            v.Kp = reg_pair(a.Kp_adr);
            v.Ti = reg_pair(a.Ti_adr);
            v.Td = reg_pair(a.Td_adr);
            if (v.Tt == 0) v.Tt = 1;
            const float Tt = static_cast<float>(v.Tt);
            const float Cpid = v.Kp * v.Td / Tt;
            const float pi = v.Ti != 0.0f ? v.Kp + v.Kp * Tt / v.Ti : v.Kp;
            const float Apid = Cpid + pi;
            const float Bpid = Cpid + (v.Kp + Cpid);
            if (v.Ek <= -v.Er || v.Ek >= v.Er) v.Uk = v.Ek * Apid + v.PIDk;
            if (v.Uk >= v.Umax) v.Uk = v.Umax;
            else if (v.Uk <= v.Umin) v.Uk = v.Umin;
            v.PIDk = v.Uk - v.Ek * Bpid + v.Ek_1 * Cpid;
            v.Ek_1 = v.Ek;
            v.Tc = v.Tt;
        }
        write_reg_n(a.Uk_adr, pid_real_to_u16(v.Uk));
    } else {
        // Manual: the output belongs to whoever writes it.
        v.Old_St = 0;
        v.Tc = v.Tt;
    }
    write_reg_n(a.Ek_adr, pid_real_to_u16(std::fabs(v.Ek)));
    val_put(n, v);
    return 1;
}

float cal_line_x(uint16_t n, uint16_t n1, uint16_t n0, float x1, float x0)
{
    const auto dn = static_cast<float>(static_cast<int32_t>(n) - static_cast<int32_t>(n0));
    const auto d1 = static_cast<float>(static_cast<int32_t>(n1) - static_cast<int32_t>(n0));
    return x0 + (x1 - x0) * dn / d1;
}

uint16_t cal_line_n(float x, uint16_t n1, uint16_t n0, float x1, float x0)
{
    const auto d1 = static_cast<float>(static_cast<int32_t>(n1) - static_cast<int32_t>(n0));
    return pid_real_to_u16((x - x0) * d1 / (x1 - x0) + static_cast<float>(n0));
}

void Pid_Val_To_Reg()
{
    std::lock_guard lock(pid_para_mutex);
    for (uint8_t n = 0; n < PID_COUNT; ++n) {
        const PIDAdrConfig a = adr_get(n);
        if (a.enable == 0) continue;
        const PIDConfig v = val_get(n);
        write_reg_n(a.St_adr, v.St);
        write_reg_n(a.Tt_adr, v.Tt);
        write_reg_n(a.Sp_adr, pid_real_to_u16(v.Sp));
        write_reg_f(a.Kp_adr, v.Kp, 0);
        write_reg_f(a.Ti_adr, v.Ti, 0);
        write_reg_f(a.Td_adr, v.Td, 0);
        write_reg_n(a.Er_adr, pid_real_to_u16(v.Er));
        write_reg_n(a.Umax_adr, pid_real_to_u16(v.Umax));
        write_reg_n(a.Umin_adr, pid_real_to_u16(v.Umin));
    }
    PIDSaveValFlag = 1;
}

void Pid_Reg_To_Val()
{
    std::lock_guard lock(pid_para_mutex);
    for (uint8_t n = 0; n < PID_COUNT; ++n) {
        const PIDAdrConfig a = adr_get(n);
        PIDConfig v = val_get(n);
        v.St = read_reg_n(a.St_adr);
        v.Tt = read_reg_n(a.Tt_adr);
        v.Sp = reg_real(a.Sp_adr);
        v.Kp = reg_pair(a.Kp_adr);
        v.Ti = reg_pair(a.Ti_adr);
        v.Td = reg_pair(a.Td_adr);
        v.Er = reg_real(a.Er_adr);
        v.Umax = reg_real(a.Umax_adr);
        v.Umin = reg_real(a.Umin_adr);
        val_put(n, v);
    }
}
