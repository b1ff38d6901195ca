// zorvsim di, pulses, ai, temp and meter: change one input of the simulated board. The inputs
// file is read, changed and replaced whole under a lock, so concurrent runs lose nothing and
// the controller never reads half a file.
#include "drivers/ele.h"
#include "sim/io_state.hpp"
#include "zorvsim/local_io.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>

namespace zorv::zsim {
namespace {

// The read, change and write all happen while `lock` is alive, so two runs cannot interleave their
// read and write and lose each other's change. state_dir runs first so that the lock and the
// inputs file have a directory to live in.
int update_inputs(Context& ctx, const std::function<void(sim::InputState&)>& change)
{
    state_dir(ctx);
    sim::InputsLock lock(ctx.root);
    if (!lock.locked()) {
        ctx.err << "zorvsim: cannot lock the inputs under " << ctx.root << "/sim\n";
        return 1;
    }
    const std::string file = sim::inputs_file(ctx.root);
    sim::InputState s = sim::parse_inputs(sim::read_state(file));
    // `change` sees the state as it is now under the lock, and cmd_pulses relies on this to add to
    // the current total.
    change(s);
    if (int err = sim::write_state(ctx.root, file, sim::format_inputs(s)); err != 0) {
        ctx.err << "zorvsim: cannot write " << file << ": " << std::strerror(err) << "\n";
        return 1;
    }
    return 0;
}

// The command must have exactly `n` arguments.
bool args(Context& ctx, std::size_t n) { return ctx.args.size() == n; }

}  // namespace

std::optional<uint16_t> temp_register(double celsius)
{
    // The check is negated so that NaN is rejected along with values outside -55 to 125.
    if (!(celsius >= -55.0 && celsius <= 125.0)) return std::nullopt;
    // For 25.0625 this gives 401 sixteenths, and 401 << 4 = 6416. For -0.5 it gives -8, which is
    // 0xFFF8 as uint16; shifted and cut back to 16 bits that is 0xFF80, or -128 as int16.
    const long sixteenths = std::lround(celsius * 16.0);
    return static_cast<uint16_t>(static_cast<uint16_t>(sixteenths) << 4);
}

// The low 4 bits are below 1/16 degree, so one unit of the signed register is 1/256 degree. 6416 /
// 256 gives 25.0625, and -128 / 256 gives -0.5.
double temp_celsius(uint16_t reg) { return static_cast<int16_t>(reg) / 256.0; }

std::optional<MeterField> meter_field(std::string_view name)
{
    // Names must match exactly, and the match is case-sensitive.
    static constexpr std::pair<std::string_view, MeterField> kNames[] = {
        {"voltage", MeterField::voltage},   {"current", MeterField::current},   {"active", MeterField::active},
        {"reactive", MeterField::reactive}, {"apparent", MeterField::apparent}, {"energy", MeterField::energy},
    };
    for (const auto& [n, f] : kNames)
        if (n == name) return f;
    return std::nullopt;
}

uint16_t meter_register(int phase, MeterField field)
{
    // `phase` indexes the table with no check; cmd_meter passes 0-2, from 'a'-'c'.
    const EleRegs& r = ELE_REGS[static_cast<std::size_t>(phase)];
    switch (field) {
    case MeterField::voltage: return r.voltage;
    case MeterField::current: return r.current;
    case MeterField::active: return r.active;
    case MeterField::reactive: return r.reactive;
    case MeterField::apparent: return r.apparent;
    case MeterField::energy: return r.active_energy;
    }
    // This is reached only for a MeterField value outside the named cases.
    return 0;
}

namespace {
// Value per code of each field, as the scan scales it.
double unit(MeterField field)
{
    switch (field) {
    case MeterField::voltage: return ELE_VOL * static_cast<double>(ELE_VFS) / ELE_RMS_FULL;
    case MeterField::current: return ELE_AMP * static_cast<double>(ELE_IFS) / ELE_RMS_FULL;
    case MeterField::energy: return ELE_VOL * ELE_AMP / ELE_ENERGY_DIV;
    // Active, reactive and apparent power share one unit per code.
    default: return ele_power_factor(ELE_AMP, ELE_VOL) / 1000.0;
    }
}
// The power fields hold 32-bit two's-complement codes; voltage, current and energy are unsigned.
bool is_signed(MeterField f) { return f == MeterField::active || f == MeterField::reactive || f == MeterField::apparent; }
}  // namespace

std::optional<uint32_t> meter_code(MeterField field, double value)
{
    // std::round rounds halves away from zero, so a value of 2.5 units gives code 3 and -2.5 units
    // gives -3. The negated range checks below also reject NaN.
    const double code = std::round(value / unit(field));
    if (is_signed(field)) {
        if (!(code >= std::numeric_limits<int32_t>::min() && code <= std::numeric_limits<int32_t>::max())) return std::nullopt;
        // A negative power is stored as its two's-complement bit pattern, so a code of -1 becomes
        // 0xFFFFFFFF.
        return static_cast<uint32_t>(static_cast<int32_t>(code));
    }
    // A negative voltage, current or energy is out of range.
    if (!(code >= 0 && code <= std::numeric_limits<uint32_t>::max())) return std::nullopt;
    return static_cast<uint32_t>(code);
}

double meter_value(MeterField field, uint32_t code)
{
    // This reverses meter_code: the code is read back as signed for the power fields, then
    // multiplied by the same unit.
    const double c = is_signed(field) ? static_cast<double>(static_cast<int32_t>(code)) : static_cast<double>(code);
    return c * unit(field);
}

std::optional<uint16_t> freq_register(double hz)
{
    // 0 Hz is encoded as sim::kMeterPeriodNoLine, not as a period.
    if (hz == 0.0) return static_cast<uint16_t>(sim::kMeterPeriodNoLine);
    // The check is negated so that NaN is rejected along with negative frequencies.
    if (!(hz > 0.0)) return std::nullopt;
    // The register holds the period minus 1. Limiting the period to 1-32767 keeps the register
    // between 0 and 32766, which stays positive when freq_value reads it as int16.
    const double period = std::round(ELE_PERIOD_CLOCK / hz);
    if (!(period >= 1 && period <= 32767)) return std::nullopt;
    return static_cast<uint16_t>(period - 1);
}

double freq_value(uint16_t reg)
{
    // The 1 is added back in 16 bits, so the register 0xFFFF wraps to period 0 and reads as 0 Hz
    // instead of dividing by zero. The division result is narrowed to float.
    const auto p = static_cast<int16_t>(static_cast<uint16_t>(reg + 1));
    return p == 0 ? 0.0 : static_cast<double>(static_cast<float>(ELE_PERIOD_CLOCK / p));
}

int cmd_di(Context& ctx)
{
    long long n = 0, v = 0;
    if (!args(ctx, 2)) return usage_error(ctx, "usage: di N 0|1");
    // Inputs are numbered from 1 on the command line and stored at index n-1.
    if (!parse_int(ctx.args[0], 1, sim::kDiCount, n)) return usage_error(ctx, "di: input number must be 1-12, not " + ctx.args[0]);
    if (!parse_int(ctx.args[1], 0, 1, v)) return usage_error(ctx, "di: level must be 0 or 1, not " + ctx.args[1]);
    return update_inputs(ctx, [&](sim::InputState& s) { s.di[static_cast<std::size_t>(n - 1)] = static_cast<uint8_t>(v); });
}

int cmd_pulses(Context& ctx)
{
    long long n = 0, count = 0;
    if (!args(ctx, 2)) return usage_error(ctx, "usage: pulses N COUNT");
    if (!parse_int(ctx.args[0], 1, sim::kPulseCount, n)) return usage_error(ctx, "pulses: input number must be 1-4, not " + ctx.args[0]);
    // COUNT is added to the input's stored total; it does not replace it.
    if (!parse_int(ctx.args[1], 0, UINT32_MAX, count)) return usage_error(ctx, "pulses: count must be 0-4294967295, not " + ctx.args[1]);
    bool overflow = false;
    int status = update_inputs(ctx, [&](sim::InputState& s) {
        auto& total = s.pulses[static_cast<std::size_t>(n - 1)];
        // The sum is done in 64 bits so it cannot wrap. A total of 4294967000 plus 300 is over the
        // limit, so the total is left unchanged and the state is written back as it was.
        if (static_cast<uint64_t>(total) + static_cast<uint64_t>(count) > UINT32_MAX) overflow = true;
        else total += static_cast<uint32_t>(count);
    });
    // An overflow is reported as a usage error with status 2, even though the unchanged file was
    // written.
    if (overflow) return usage_error(ctx, "pulses: the input's total would pass 4294967295");
    return status;
}

int cmd_ai(Context& ctx)
{
    long long n = 0, raw = 0;
    if (!args(ctx, 2)) return usage_error(ctx, "usage: ai N RAW");
    // Analog channels are numbered from 0, unlike di and pulses.
    if (!parse_int(ctx.args[0], 0, sim::kAiCount - 1, n)) return usage_error(ctx, "ai: channel must be 0-7, not " + ctx.args[0]);
    if (!parse_int(ctx.args[1], 0, 65535, raw)) return usage_error(ctx, "ai: raw word must be 0-65535, not " + ctx.args[1]);
    return update_inputs(ctx, [&](sim::InputState& s) { s.ai[static_cast<std::size_t>(n)] = static_cast<uint16_t>(raw); });
}

int cmd_temp(Context& ctx)
{
    double c = 0;
    if (!args(ctx, 1)) return usage_error(ctx, "usage: temp CELSIUS");
    std::optional<uint16_t> reg;
    // A text that is not a number and a number out of range both leave `reg` empty, so both get
    // the same message.
    if (parse_double(ctx.args[0], c)) reg = temp_register(c);
    if (!reg) return usage_error(ctx, "temp: temperature must be a number from -55 to 125, not " + ctx.args[0]);
    return update_inputs(ctx, [&](sim::InputState& s) { s.temp = *reg; });
}

int cmd_meter(Context& ctx)
{
    double v = 0;
    if (ctx.args.size() == 2 && ctx.args[0] == "freq") {
        std::optional<uint16_t> reg;
        if (parse_double(ctx.args[1], v)) reg = freq_register(v);
        if (!reg) return usage_error(ctx, "meter freq: frequency must be 0 or 7.82-256000 Hz, not " + ctx.args[1]);
        // The frequency is written to the meter array's period register, which is separate from
        // the per-phase registers.
        return update_inputs(ctx, [&](sim::InputState& s) { s.meter[ELE_PERIOD_REG] = *reg; });
    }
    if (ctx.args.size() != 3) return usage_error(ctx, "usage: meter a|b|c voltage|current|active|reactive|apparent|energy VALUE, or meter freq HZ");
    const std::string& p = ctx.args[0];
    if (p != "a" && p != "b" && p != "c") return usage_error(ctx, "meter: phase must be a, b or c, not " + p);
    const auto field = meter_field(ctx.args[1]);
    if (!field) return usage_error(ctx, "meter: field must be voltage, current, active, reactive, apparent or energy, not " + ctx.args[1]);
    std::optional<uint32_t> code;
    if (parse_double(ctx.args[2], v)) code = meter_code(*field, v);
    if (!code) return usage_error(ctx, "meter: value out of the chip's range: " + ctx.args[2]);
    // The letters 'a', 'b' and 'c' map to phases 0, 1 and 2.
    const uint16_t reg = meter_register(p[0] - 'a', *field);
    return update_inputs(ctx, [&](sim::InputState& s) { s.meter[reg] = *code; });
}

}  // namespace zorv::zsim
