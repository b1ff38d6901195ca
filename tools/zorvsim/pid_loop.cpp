// zorvsim pid: give a PID loop its registers in the PID parameter file under the root, the
// address record the controller loads at start-up. The registers of loop n are laid out from a
// base holding register: state, process value, output, error, setpoint, dead band, output
// maximum and minimum, then the REAL pairs Kp, Ti, Td, then the sample time.
#include "common/file_store.h"
#include "common/pid.h"
#include "init/para.h"
#include "zorvsim/zorvsim.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <span>

namespace zorv::zsim {

namespace {
constexpr const char* kSynopsis = "pid [LOOP (--base REG | --off)]";
constexpr uint16_t kSpan = 15;  // registers a loop occupies from its base

std::string pid_file(const Context& ctx) { return ctx.root + PID_PARA_FILE; }

void show(Context& ctx, uint8_t n, const PIDAdrConfig& a)
{
    ctx.out << "loop " << int(n) << (a.enable ? "" : " (disabled)") << ": state " << a.St_adr << ", PV " << a.Sk_adr
            << ", output " << a.Uk_adr << ", error " << a.Ek_adr << ", setpoint " << a.Sp_adr << ", dead band " << a.Er_adr
            << ", Umax " << a.Umax_adr << ", Umin " << a.Umin_adr << ", Kp " << a.Kp_adr << ", Ti " << a.Ti_adr << ", Td "
            << a.Td_adr << ", Tt " << a.Tt_adr << "\n";
}
}  // namespace

int cmd_pid(Context& ctx)
{
    const auto& a = ctx.args;
    const std::string file = pid_file(ctx);
    PID_PARA_ADDR.fill(0);
    if (file_kind(file) == FileKind::regular &&
        file_read(file, std::span<uint8_t>(PID_PARA_ADDR.data(), PID_PARA_STORED)) < 0) {
        ctx.err << "zorvsim: cannot read " << file << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    if (a.empty()) {
        for (uint8_t n = 0; n < PID_COUNT; ++n) {
            const PIDAdrConfig adr = pid_adr_get(n);
            if (adr.St_adr != 0 || adr.enable != 0) show(ctx, n, adr);
        }
        return 0;
    }
    long long loop = 0, base = 0;
    if (!parse_int(a[0], 0, PID_COUNT - 1, loop)) return usage_error(ctx, "pid: not a loop number 0-31: " + a[0]);
    const auto n = static_cast<uint8_t>(loop);
    if (a.size() == 2 && a[1] == "--off") {
        enable_pid(n, 0);
    } else if (a.size() == 3 && a[1] == "--base") {
        if (!parse_int(a[2], 40001, 49999 - (kSpan - 1), base))
            return usage_error(ctx, "pid: --base needs a holding register 40001-49985: " + a[2]);
        const auto r = static_cast<uint16_t>(base);
        PIDAdrConfig adr;
        adr.St_adr = r, adr.Sk_adr = r + 1, adr.Uk_adr = r + 2, adr.Ek_adr = r + 3, adr.Sp_adr = r + 4;
        adr.Er_adr = r + 5, adr.Umax_adr = r + 6, adr.Umin_adr = r + 7, adr.Kp_adr = r + 8, adr.Ti_adr = r + 10;
        adr.Td_adr = r + 12, adr.Tt_adr = r + 14, adr.enable = 1;
        pid_adr_put(n, adr);
    } else {
        return usage_error(ctx, std::string("pid: ") + kSynopsis);
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    if (const int err = file_replace(file, std::span<const uint8_t>(PID_PARA_ADDR.data(), PID_PARA_STORED)); err != 0) {
        ctx.err << "zorvsim: cannot write " << file << ": " << std::strerror(err) << "\n";
        return 1;
    }
    show(ctx, n, pid_adr_get(n));
    ctx.out << "the controller loads this at its next start\n";
    return 0;
}

}  // namespace zorv::zsim
