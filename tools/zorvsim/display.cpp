// zorvsim display FILE.png: the simulated display as the controller last drew it, scaled up
// with a dark gap between the pixels so that a person can read it like the glass.
#include "common/file_store.h"
#include "sim/io_state.hpp"
#include "zorvsim/local_io.hpp"
#include "zorvsim/png.hpp"

#include <cstring>
#include <ostream>

namespace zorv::zsim {
namespace {
// Each controller pixel becomes a kScale x kScale block of which only (kScale-1) x (kScale-1) is
// painted, so a one-pixel gap of kGap is left to the right of and below every pixel.
constexpr int kScale = 4;
// This is a margin of kGap-coloured bytes around the whole picture.
constexpr int kBorder = 8;
constexpr uint8_t kLit = 235, kDark = 18, kGap = 0;
}  // namespace

int cmd_display(Context& ctx)
{
    if (ctx.args.size() != 1 || ctx.args[0].empty()) return usage_error(ctx, "usage: display FILE.png");
    const std::string& target = ctx.args[0];
    if (target.size() < 4 || target.compare(target.size() - 4, 4, ".png") != 0)
        return usage_error(ctx, "display: the picture's name must end in .png, not " + target);
    sim::DisplayImage img{};
    const std::string file = sim::display_file(ctx.root);
    if (!sim::parse_display(sim::read_state(file), img)) {
        ctx.err << "zorvsim: no display picture at " << file << " (has the controller run with --sim on this root?)\n";
        return 1;
    }
    // A display 1 pixel wide would give 1*4 + 2*8 = 20 picture columns.
    const int w = sim::kDisplayWidth * kScale + 2 * kBorder, h = sim::kDisplayHeight * kScale + 2 * kBorder;
    // There is one grey byte per picture pixel, in rows of `w`. The buffer starts all kGap, so the
    // border and the gaps need no extra pass.
    std::vector<uint8_t> grey(static_cast<std::size_t>(w * h), kGap);
    for (int y = 0; y < sim::kDisplayHeight; ++y)
        for (int x = 0; x < sim::kDisplayWidth; ++x) {
            const uint8_t v = sim::pixel(img, x, y) ? kLit : kDark;
            for (int dy = 0; dy < kScale - 1; ++dy)
                for (int dx = 0; dx < kScale - 1; ++dx)
                    grey[static_cast<std::size_t>((kBorder + y * kScale + dy) * w + kBorder + x * kScale + dx)] = v;
        }
    const auto png = png_encode(w, h, grey);
    // The PNG file is written with mode 0644, and a nonzero result is an errno value for strerror.
    if (int err = file_replace(target, png, 0644); err != 0) {
        ctx.err << "zorvsim: cannot write " << target << ": " << std::strerror(err) << "\n";
        return 1;
    }
    return 0;
}

}  // namespace zorv::zsim
