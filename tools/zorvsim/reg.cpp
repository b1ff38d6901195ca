// zorvsim reg: read or write one register of a running controller over Modbus TCP, or a REAL
// held in two registers, low word first, as the controller's PID loops keep their gains.
#include "zorvsim/modbus_client.hpp"
#include "zorvsim/zorvsim.hpp"

#include <bit>
#include <cstdio>
#include <ostream>

namespace zorv::zsim {

namespace {
constexpr const char* kSynopsis = "reg [--host H] [--port P] [--real] REG [VALUE]";
}

int cmd_reg(Context& ctx)
{
    std::string host = "127.0.0.1";
    long long port = 502, reg = 0;
    bool real = false;
    std::vector<std::string> rest;
    const auto& a = ctx.args;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // --real may appear anywhere among the arguments.
        if (a[i] == "--real") {
            real = true;
        } else if (a[i] == "--host" || a[i] == "--port") {
            if (i + 1 >= a.size()) return usage_error(ctx, "reg: " + a[i] + " needs a value (" + kSynopsis + ")");
            const std::string& v = a[++i];
            // i has already moved to the value, so a[i - 1] is the option name.
            if (a[i - 1] == "--host") host = v;
            else if (!parse_int(v, 1, 65535, port)) return usage_error(ctx, "reg: bad port " + v);
        } else if (a[i].size() > 1 && a[i][0] == '-' && !(a[i][1] >= '0' && a[i][1] <= '9')) {
            return usage_error(ctx, "reg: unknown option " + a[i] + " (" + kSynopsis + ")");
        } else {
            // An argument of '-' followed by a digit, such as -2.5, lands here as a positional, so
            // a negative value can be written with --real.
            rest.push_back(a[i]);
        }
    }
    // The register, then an optional value whose presence selects a write.
    if (rest.empty() || rest.size() > 2) return usage_error(ctx, std::string("reg needs a register and perhaps a value (") + kSynopsis + ")");
    // A REAL also needs the next register: 40010 with --real uses 40010 and 40011.
    if (!parse_int(rest[0], 0, 65535, reg) || !modbus_readable(reg) || (real && !modbus_readable(reg + 1)))
        return usage_error(ctx, "reg: not an input register 30001-31024 or holding register 40001-49999: " + rest[0]);
    const bool write = rest.size() == 2;
    uint16_t words[2] = {};
    if (write) {
        if (!modbus_writable(reg) || (real && !modbus_writable(reg + 1)))
            return usage_error(ctx, "reg: only holding registers 40001-49999 can be written: " + rest[0]);
        if (real) {
            double v = 0;
            if (!parse_double(rest[1], v)) return usage_error(ctx, "reg: not a number: " + rest[1]);
            // The value is narrowed to float and its bits are split low word first. 1.0 has bits
            // 0x3F800000, so words[0] is 0x0000 and words[1] is 0x3F80.
            const auto bits = std::bit_cast<uint32_t>(static_cast<float>(v));
            words[0] = static_cast<uint16_t>(bits);
            words[1] = static_cast<uint16_t>(bits >> 16);
        } else {
            long long v = 0;
            // Plain registers take only unsigned 16-bit values.
            if (!parse_int(rest[1], 0, 65535, v)) return usage_error(ctx, "reg: not a value 0-65535: " + rest[1]);
            words[0] = static_cast<uint16_t>(v);
        }
    }
    ModbusClient client;
    std::string error;
    if (!client.connect(host, static_cast<uint16_t>(port), error)) {
        ctx.err << "zorvsim: " << error << "\n";
        return 1;
    }
    // One request per register, lower address first. If the second write fails, the first register
    // is already written.
    for (int k = 0; k < (real ? 2 : 1); ++k) {
        const auto r = static_cast<uint16_t>(reg + k);
        if (!(write ? client.write(r, words[k], error) : client.read(r, words[k], error))) {
            ctx.err << "zorvsim: register " << r << ": " << error << "\n";
            return 1;
        }
    }
    // A write prints nothing and returns 0.
    if (!write) {
        if (real) {
            char text[32];
            // The words are reassembled low word first, and %g prints up to six significant
            // digits.
            std::snprintf(text, sizeof text, "%g", static_cast<double>(std::bit_cast<float>(words[0] | (uint32_t{words[1]} << 16))));
            ctx.out << text << "\n";
        } else {
            ctx.out << words[0] << "\n";
        }
    }
    return 0;
}

}  // namespace zorv::zsim
