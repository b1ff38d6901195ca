// zorvsim plant (see plant.hpp).
#include "zorvsim/plant.hpp"

#include "zorvsim/modbus_client.hpp"
#include "zorvsim/trend.hpp"
#include "zorvsim/zorvsim.hpp"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <thread>

namespace zorv::zsim {

// alpha is the share of the gap to gain·u that one interval closes. With tau 10 and dt 0.1 it is 1
// - e^-0.01 ≈ 0.00995. A tau of 0 gives 1, so the output jumps straight to gain·u.
FirstOrderProcess::FirstOrderProcess(double gain, double tau, double dead, double dt, double y0)
    : gain_(gain), alpha_(tau > 0 ? 1 - std::exp(-dt / tau) : 1), y_(y0)
{
    // The dead time is rounded to a whole number of samples: 2 s at dt 0.1 gives 20 slots, and
    // 0.04 s gives 0, meaning no delay. The slots start at 0, so for the first n steps the process
    // sees zero input, not y0.
    const auto n = static_cast<std::size_t>(std::lround(dead / dt));
    delay_.assign(n, 0.0);
}

double FirstOrderProcess::step(double u)
{
    double input = u;
    // With n slots, the input pushed now comes out n calls later, and the queue length stays n.
    if (!delay_.empty()) {
        delay_.push_back(u);
        input = delay_.front();
        delay_.pop_front();
    }
    // One interval of the lag: y moves the fraction alpha of the way toward gain times the delayed
    // input.
    y_ += (gain_ * input - y_) * alpha_;
    return y_;
}

namespace {

// Set by the handler and polled once per sample by the loop in cmd_plant, so a signal ends the run
// after the current interval.
std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

// SIGINT and SIGTERM end the run (and write the trend) while it lasts.
class StopSignals {
public:
    // Clearing the flag first keeps a stop left over from an earlier run from ending this one at
    // once. The previous handlers are saved for the destructor.
    StopSignals()
    {
        g_stop = false;
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGINT, &sa, &old_int_);
        ::sigaction(SIGTERM, &sa, &old_term_);
    }
    // Puts the saved handlers back, so signals after the run behave as they did before it.
    ~StopSignals()
    {
        ::sigaction(SIGINT, &old_int_, nullptr);
        ::sigaction(SIGTERM, &old_term_, nullptr);
    }
    // A copy's destructor would restore the saved handlers a second time.
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

struct PlantOptions {
    std::string host = "127.0.0.1";
    long long port = 502;
    // Register numbers, where 0 means not given: cmd_plant uses this to require --pv and --out and
    // to decide whether a setpoint is read.
    long long pv = 0, out = 0, sp = 0;
    double gain = 1, tau = 10, dead = 0;
    std::string trend;
    long long seconds = 0;  // 0: until interrupted
};

constexpr const char* kSynopsis =
    "plant [--host H] [--port P] --pv REG --out REG [--sp REG] [--gain K] [--tau SECONDS] [--dead SECONDS] "
    "[--trend FILE.svg] [--seconds N]";

}  // namespace

int cmd_plant(Context& ctx)
{
    PlantOptions o;
    const auto& a = ctx.args;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string& name = a[i];
        // Every option takes a value, so an option in last place is rejected rather than ignored.
        if (i + 1 >= a.size()) return usage_error(ctx, "plant: " + name + " needs a value (" + kSynopsis + ")");
        const std::string& v = a[++i];
        bool ok = true;
        // The assignments inside the tests store the value and reject an empty host or trend path.
        // --pv must be writable because the plant writes it; --out and --sp only need to be
        // readable.
        if (name == "--host") ok = !(o.host = v).empty();
        else if (name == "--port") ok = parse_int(v, 1, 65535, o.port);
        else if (name == "--pv") ok = parse_int(v, 0, 65535, o.pv) && modbus_writable(o.pv);
        else if (name == "--out") ok = parse_int(v, 0, 65535, o.out) && modbus_readable(o.out);
        else if (name == "--sp") ok = parse_int(v, 0, 65535, o.sp) && modbus_readable(o.sp);
        else if (name == "--gain") ok = parse_double(v, o.gain) && std::fabs(o.gain) <= 1e6;
        else if (name == "--tau") ok = parse_double(v, o.tau) && o.tau >= 0 && o.tau <= 1e6;
        else if (name == "--dead") ok = parse_double(v, o.dead) && o.dead >= 0 && o.dead <= 3600;
        else if (name == "--trend") ok = !(o.trend = v).empty();
        else if (name == "--seconds") ok = parse_int(v, 1, 86400 * 7, o.seconds);
        else return usage_error(ctx, "plant: unknown option " + name + " (" + kSynopsis + ")");
        if (!ok) {
            // For register options the message adds the ranges that the parse_int and
            // modbus_writable/modbus_readable checks accept; other options get no hint.
            const bool reg = name == "--pv" || name == "--out" || name == "--sp";
            return usage_error(ctx, "plant: bad value for " + name + ": " + v +
                                        (name == "--pv" ? " (a holding register 40001-49999)"
                                         : reg          ? " (an input register 30001-31024 or a holding register 40001-49999)"
                                                        : ""));
        }
    }
    // Checked after the loop because options may come in any order.
    if (o.pv == 0 || o.out == 0) return usage_error(ctx, std::string("plant needs --pv and --out (") + kSynopsis + ")");

    ModbusClient client;
    std::string error;
    // The port was range-checked to 1-65535, so the cast loses nothing.
    if (!client.connect(o.host, static_cast<uint16_t>(o.port), error)) {
        ctx.err << "zorvsim: " << error << "\n";
        return 1;
    }
    uint16_t pv0 = 0;
    // The process starts from the value the controller already sees, not from 0.
    if (!client.read(static_cast<uint16_t>(o.pv), pv0, error)) {
        ctx.err << "zorvsim: reading the process value " << o.pv << ": " << error << "\n";
        return 1;
    }

    Trend trend;
    trend.has_sp = o.sp != 0;
    char title[160];
    // snprintf truncates the title to 159 characters if needed.
    std::snprintf(title, sizeof title, "plant: gain %g, time constant %g s, dead time %g s (PV %lld, output %lld)", o.gain,
                  o.tau, o.dead, o.pv, o.out);
    trend.title = title;
    FirstOrderProcess process(o.gain, o.tau, o.dead, kPlantStep, pv0);
    ctx.out << "plant: PV register " << o.pv << " from " << pv0 << ", output register " << o.out
            << (o.seconds ? ", for " + std::to_string(o.seconds) + " s" : std::string(", until interrupted")) << "\n";

    StopSignals signals;
    // kPlantStep seconds converted to steady_clock ticks.
    const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kPlantStep));
    auto next = std::chrono::steady_clock::now();
    int status = 0;
    for (long long k = 1; !g_stop; ++k) {
        // Deadlines are absolute, so time spent on Modbus requests does not add up to drift. After
        // an overrun sleep_until returns at once and later steps catch up.
        next += step;
        std::this_thread::sleep_until(next);
        uint16_t out = 0, sp = 0;
        // The setpoint is read only when --sp was given. On any failure the run ends with status
        // 1, and the trend is still written with the samples gathered so far.
        if (!client.read(static_cast<uint16_t>(o.out), out, error) ||
            (trend.has_sp && !client.read(static_cast<uint16_t>(o.sp), sp, error))) {
            ctx.err << "zorvsim: " << error << "\n";
            status = 1;
            break;
        }
        const double y = process.step(out);
        // Rounded and held to the 16-bit register range: y = -3.4 writes 0, and y = 70000 writes
        // 65535.
        const auto pv = static_cast<uint16_t>(std::clamp(std::lround(y), 0L, 65535L));
        if (!client.write(static_cast<uint16_t>(o.pv), pv, error)) {
            ctx.err << "zorvsim: writing the process value: " << error << "\n";
            status = 1;
            break;
        }
        const double t = static_cast<double>(k) * kPlantStep;
        // Without a setpoint, sp is stored as 0.
        trend.samples.push_back({t, static_cast<double>(sp), static_cast<double>(pv), static_cast<double>(out)});
        // Every 10 samples, which is once a second at kPlantStep 0.1.
        if (k % 10 == 0) {
            char line[96];
            if (trend.has_sp) std::snprintf(line, sizeof line, "%7.1f s  sp %5u  pv %5u  out %5u\n", t, sp, pv, out);
            else std::snprintf(line, sizeof line, "%7.1f s  pv %5u  out %5u\n", t, pv, out);
            ctx.out << line << std::flush;
        }
        // The half-step slack keeps rounding in k·kPlantStep from adding a sample: --seconds 5
        // stops at k = 50.
        if (o.seconds != 0 && t >= static_cast<double>(o.seconds) - kPlantStep / 2) break;
    }
    // Reached after a signal, the time limit or a Modbus error.
    if (!o.trend.empty()) {
        if (!write_trend(o.trend, trend, error)) {
            ctx.err << "zorvsim: " << error << "\n";
            return 1;
        }
        ctx.out << "trend: " << o.trend << " and " << trend_csv_path(o.trend) << "\n";
    }
    // 0 after a signal or the time limit, 1 after a Modbus failure, unless writing the trend
    // failed.
    return status;
}

}  // namespace zorv::zsim
