// zorvsim show [--json]: the simulated board's inputs as set, its outputs and LEDs as the
// controller last drove them, the temperature and the meter values, in one table.
#include "drivers/ele.h"
#include "drivers/led.h"
#include "sim/io_state.hpp"
#include "zorvsim/local_io.hpp"

#include <array>
#include <cstdio>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace zorv::zsim {
namespace {

// A LED brightness file: 1 when it reads a non-zero number.
int led(const std::string& root, const char* file)
{
    // Only the first character counts: "1" and "255" give 1, while empty text, "0" or text that
    // does not start with a digit 1-9 give 0.
    const std::string text = sim::read_state(root + file);
    return !text.empty() && text[0] >= '1' && text[0] <= '9' ? 1 : 0;
}

struct Board {
    sim::InputState in;
    sim::OutputState out;
    // True when the outputs file had any text. Otherwise out holds whatever parse_outputs makes of
    // empty text.
    bool outputs_seen = false;
    std::array<int, 3> leds{};  // error, run, status
};

// kFields, kFieldNames and kUnits are matched by index, so reordering one means reordering the
// other two.
constexpr std::array<MeterField, 6> kFields = {MeterField::voltage, MeterField::current, MeterField::active,
                                               MeterField::reactive, MeterField::apparent, MeterField::energy};
constexpr std::array<const char*, 6> kFieldNames = {"voltage", "current", "active", "reactive", "apparent", "energy"};
constexpr std::array<const char*, 6> kUnits = {"V", "A", "W", "var", "VA", "Wh"};

// An address missing from the meter map reads as 0.
uint32_t reg(const sim::InputState& s, uint16_t address)
{
    auto it = s.meter.find(address);
    return it == s.meter.end() ? 0 : it->second;
}

// phase is 0-2 for A-C; f indexes kFields.
double meter(const sim::InputState& s, int phase, std::size_t f)
{
    return meter_value(kFields[f], reg(s, meter_register(phase, kFields[f])));
}

template <typename T, std::size_t N>
std::string json_list(const std::array<T, N>& a)
{
    std::ostringstream o;
    o << '[';
    // Unary + makes uint8_t elements print as numbers rather than characters.
    for (std::size_t i = 0; i < N; ++i) o << (i ? "," : "") << +a[i];
    o << ']';
    return o.str();
}

std::string num(double v)
{
    char buf[32];
    // Six significant digits: 230.04 stays 230.04, and 1234567 becomes 1.23457e+06.
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

void table(std::ostream& o, const Board& b)
{
    // Prints two lines: channel numbers counting from first, then the values under them, each
    // right-aligned in width 3. setw is set again for every item because it applies to one output
    // only.
    auto row = [&](const std::string& name, const auto& values, int first) {
        o << std::left << std::setw(16) << name;
        for (std::size_t i = 0; i < values.size(); ++i) o << ' ' << std::right << std::setw(3) << first + static_cast<int>(i);
        o << '\n' << std::setw(16) << "";
        for (auto v : values) o << ' ' << std::right << std::setw(3) << +v;
        o << '\n';
    };
    row("inputs DI", b.in.di, 1);
    o << std::left << std::setw(16) << "pulses DI1-4";
    for (auto p : b.in.pulses) o << ' ' << p;
    o << '\n';
    // The label says when the controller has never written the outputs file.
    row(b.outputs_seen ? "outputs DO" : "outputs DO (never driven)", b.out.dout, 1);
    o << std::left << std::setw(16) << "output enable" << ' ' << +b.out.do_enable << '\n';
    o << std::left << std::setw(16) << "LEDs" << " error " << b.leds[0] << "  run " << b.leds[1] << "  status " << b.leds[2] << '\n';
    o << std::left << std::setw(16) << "IO LEDs on";
    bool any = false;
    // Indices 0-11 print as DI1-DI12 and 12-21 as DO1-DO10; later indices print with the prefix
    // AI.
    for (int i = 0; i < sim::kIoLedCount; ++i)
        if (b.out.io_led[static_cast<std::size_t>(i)]) {
            o << ' ' << (i < 12 ? "DI" + std::to_string(i + 1) : i < 22 ? "DO" + std::to_string(i - 11) : "AI" + std::to_string(i - 22));
            any = true;
        }
    o << (any ? "" : " none") << '\n';
    o << std::left << std::setw(16) << "analogue raw";
    for (auto v : b.in.ai) o << ' ' << v;
    o << '\n';
    o << std::left << std::setw(16) << "temperature" << ' ' << num(temp_celsius(b.in.temp)) << " C\n";
    // Columns A, B and C are phases 0, 1 and 2, each 12 characters wide.
    o << std::left << std::setw(16) << "meter" << std::setw(12) << std::right << "A" << std::setw(12) << "B" << std::setw(12) << "C" << '\n';
    for (std::size_t f = 0; f < kFields.size(); ++f) {
        o << "  " << std::left << std::setw(14) << (std::string(kFieldNames[f]) + " " + kUnits[f]);
        for (int p = 0; p < 3; ++p) o << std::right << std::setw(12) << num(meter(b.in, p, f));
        o << '\n';
    }
    // The frequency comes from the period register, cut to 16 bits before freq_value.
    o << "  " << std::left << std::setw(14) << "freq Hz" << std::right << std::setw(12) << num(freq_value(static_cast<uint16_t>(reg(b.in, ELE_PERIOD_REG)))) << '\n';
}

void json(std::ostream& o, const Board& b)
{
    // One JSON object on a single line; outputs_published carries outputs_seen.
    o << "{\"di\":" << json_list(b.in.di) << ",\"pulses\":" << json_list(b.in.pulses) << ",\"ai\":" << json_list(b.in.ai)
      << ",\"outputs_published\":" << (b.outputs_seen ? "true" : "false") << ",\"do\":" << json_list(b.out.dout)
      << ",\"do_enable\":" << +b.out.do_enable << ",\"tts_enable\":" << +b.out.tts_enable
      << ",\"leds\":{\"error\":" << b.leds[0] << ",\"run\":" << b.leds[1] << ",\"status\":" << b.leds[2] << "}"
      << ",\"io_leds\":" << json_list(b.out.io_led) << ",\"temperature\":" << num(temp_celsius(b.in.temp)) << ",\"meter\":{";
    for (int p = 0; p < 3; ++p) {
        // Phases are keyed "a", "b" and "c".
        o << (p ? "," : "") << "\"" << static_cast<char>('a' + p) << "\":{";
        for (std::size_t f = 0; f < kFields.size(); ++f) o << (f ? "," : "") << "\"" << kFieldNames[f] << "\":" << num(meter(b.in, p, f));
        o << "}";
    }
    // The final "}}" closes the meter object and then the outer object.
    o << ",\"freq\":" << num(freq_value(static_cast<uint16_t>(reg(b.in, ELE_PERIOD_REG)))) << "}}\n";
}

}  // namespace

int cmd_show(Context& ctx)
{
    bool as_json = false;
    for (const auto& a : ctx.args) {
        // Any argument other than --json is an error, so a typo does not fall back to the table.
        if (a == "--json") as_json = true;
        else return usage_error(ctx, "show: unknown argument " + a + " (only --json)");
    }
    Board b;
    b.in = sim::parse_inputs(sim::read_state(sim::inputs_file(ctx.root)));
    const std::string outputs = sim::read_state(sim::outputs_file(ctx.root));
    b.outputs_seen = !outputs.empty();
    b.out = sim::parse_outputs(outputs);
    // Read in the order error, run, status, matching Board::leds.
    b.leds = {led(ctx.root, LED_ERR_FILE), led(ctx.root, LED_RUN_FILE), led(ctx.root, LED_STAT_FILE)};
    if (as_json) json(ctx.out, b);
    else table(ctx.out, b);
    return 0;
}

}  // namespace zorv::zsim
