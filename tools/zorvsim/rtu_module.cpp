// zorvsim rtu-module: a Modbus RTU slave (libmodbus) on the outside end of a simulated serial
// port, standing in for an expansion module that the controller polls as master.
#include "zorvsim/modules.hpp"

#include "common/le.h"

#include <cerrno>
#include <ostream>

#ifdef ZORV_HAVE_LIBMODBUS
#include <modbus/modbus.h>

#include <array>
#include <memory>
#include <sstream>
#endif

namespace zorv::zsim {

#ifndef ZORV_HAVE_LIBMODBUS
int rtu_module(Context& ctx)
{
    ctx.err << "zorvsim: rtu-module needs libmodbus, which this build did not find (scripts/deps.sh installs it)\n";
    return 1;
}
#else
namespace {

struct Options {
    long long port = 0, station = 0, coils = 64, registers = 100;
    bool verbose = false;
};

int parse(Context& ctx, Options& o)
{
    const auto& a = ctx.args;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto number = [&](const char* name, long long min, long long max, long long& v) {
            if (i + 1 >= a.size() || !parse_int(a[i + 1], min, max, v))
                return usage_error(ctx, std::string(name) + " needs a number from " + std::to_string(min) + " to " + std::to_string(max));
            ++i;
            return 0;
        };
        int r = 0;
        if (a[i] == "--port") r = number("--port", 1, 5, o.port);
        else if (a[i] == "--station") r = number("--station", 1, 247, o.station);
        else if (a[i] == "--coils") r = number("--coils", 1, 65535, o.coils);
        else if (a[i] == "--registers") r = number("--registers", 1, 65535, o.registers);
        else if (a[i] == "--verbose") o.verbose = true;
        else r = usage_error(ctx, "rtu-module: unknown argument " + a[i]);
        if (r) return r;
    }
    if (!o.port || !o.station) return usage_error(ctx, "rtu-module needs --port N and --station S");
    return 0;
}

struct ModbusFree {
    void operator()(modbus_t* m) const
    {
        modbus_close(m);
        modbus_free(m);
    }
};
struct MappingFree {
    void operator()(modbus_mapping_t* m) const { modbus_mapping_free(m); }
};

// One line per request served: what was asked and the table it touched, as it stands afterwards.
void show(std::ostream& out, const uint8_t* q, int header, const modbus_mapping_t* map)
{
    const int fc = q[header];
    const int addr = be_get16(q + header + 1);
    const int count = (fc == 5 || fc == 6) ? 1 : be_get16(q + header + 3);
    std::ostringstream line;
    line << "station " << int(q[0]) << " function " << fc << " address " << addr << " count " << count << ":";
    for (int k = addr; k < addr + count && k < addr + 16; ++k) {
        switch (fc) {
        case 1: case 5: case 15: if (k < map->nb_bits) line << ' ' << int(map->tab_bits[k]); break;
        case 2: if (k < map->nb_input_bits) line << ' ' << int(map->tab_input_bits[k]); break;
        case 3: case 6: case 16: if (k < map->nb_registers) line << ' ' << map->tab_registers[k]; break;
        case 4: if (k < map->nb_input_registers) line << ' ' << map->tab_input_registers[k]; break;
        default: break;
        }
    }
    if (count > 16) line << " ...";
    out << line.str() << std::endl;
}

}  // namespace

int rtu_module(Context& ctx)
{
    Options o;
    if (const int r = parse(ctx, o)) return r;
    const std::string device = ctx.root + "/dev/ttyS" + std::to_string(o.port) + ".ext";
    std::unique_ptr<modbus_t, ModbusFree> bus(modbus_new_rtu(device.c_str(), 9600, 'N', 8, 1));
    if (!bus || modbus_set_slave(bus.get(), static_cast<int>(o.station)) != 0 || modbus_connect(bus.get()) != 0) {
        ctx.err << "zorvsim: cannot open " << device << ": " << modbus_strerror(errno) << "\n";
        return 1;
    }
    // Both bit tables have --coils points, both register tables --registers registers.
    std::unique_ptr<modbus_mapping_t, MappingFree> map(modbus_mapping_new(
        static_cast<int>(o.coils), static_cast<int>(o.coils), static_cast<int>(o.registers), static_cast<int>(o.registers)));
    if (!map) {
        ctx.err << "zorvsim: out of memory\n";
        return 1;
    }
    // Recognisable start values: holding register k holds k, input register k holds 1000 + k.
    for (int k = 0; k < map->nb_registers; ++k) map->tab_registers[k] = static_cast<uint16_t>(k);
    for (int k = 0; k < map->nb_input_registers; ++k) map->tab_input_registers[k] = static_cast<uint16_t>(1000 + k);
    // Short waits, so that a stop request is seen within a fifth of a second.
    modbus_set_indication_timeout(bus.get(), 0, 200000);
    const int header = modbus_get_header_length(bus.get());

    StopSignal stop;
    ctx.out << "rtu-module: station " << o.station << " on " << device << std::endl;
    std::array<uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> query{};
    while (!StopSignal::requested()) {
        const int n = modbus_receive(bus.get(), query.data());
        if (n <= 0) continue;  // time-out, another station, a stop signal or a garbled frame
        modbus_reply(bus.get(), query.data(), n, map.get());
        if (o.verbose) show(ctx.out, query.data(), header, map.get());
    }
    ctx.out << "rtu-module: stopped" << std::endl;
    return 0;
}
#endif

}  // namespace zorv::zsim
