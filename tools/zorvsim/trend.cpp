// Trend pictures (see trend.hpp): one value axis shared by the three lines, "nice" tick steps.
#include "zorvsim/trend.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zorv::zsim {
namespace {

// Canvas size and margins in SVG units, leaving a plot area of 810 by 360.
constexpr double kWidth = 900, kHeight = 460;
constexpr double kLeft = 70, kRight = 20, kTop = 50, kBottom = 50;

// A step of 1, 2 or 5 times a power of ten giving about `ticks` intervals over `range`.
double nice_step(double range, int ticks)
{
    // The negated test also catches NaN, giving a step of 1.
    if (!(range > 0)) return 1;
    const double raw = range / ticks;
    // mag is the power of ten at or below raw.
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    // For range 1000 and 6 ticks, raw is 166.7 and mag is 100. 100 is too small, so 200 is chosen.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag) return m * mag;
    return 10 * mag;
}

std::string num(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

std::string escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

}  // namespace

std::string trend_svg(const Trend& trend)
{
    const auto& s = trend.samples;
    // Empty samples give 1, and the 1e-9 floor keeps X from dividing by zero.
    double t_max = s.empty() ? 1 : std::max(s.back().t, 1e-9);
    double lo = 0, hi = 1;
    if (!s.empty()) {
        lo = hi = s.front().pv;
        for (const auto& x : s) {
            // Without a setpoint, x.pv stands in for sp so that the unused zero does not widen the
            // range.
            lo = std::min({lo, x.pv, x.out, trend.has_sp ? x.sp : x.pv});
            hi = std::max({hi, x.pv, x.out, trend.has_sp ? x.sp : x.pv});
        }
    }
    const double y_step = nice_step(hi - lo, 6);
    // Widened to whole steps: lo 13 and hi 987 with step 200 become 0 and 1000.
    lo = std::floor(lo / y_step) * y_step;
    hi = std::ceil(hi / y_step) * y_step;
    // When every value is equal, for example 500, the step is 1 and lo = hi = 500, so hi becomes
    // 501.
    if (hi <= lo) hi = lo + y_step;
    const double t_step = nice_step(t_max, 8);
    // Rounded up to a whole step: 63 s with step 10 becomes 70.
    t_max = std::ceil(t_max / t_step) * t_step;

    const double w = kWidth - kLeft - kRight, h = kHeight - kTop - kBottom;
    // X maps 0..t_max onto the plot width. Y puts lo at the bottom and hi at the top, because SVG
    // y grows downward.
    auto X = [&](double t) { return kLeft + w * t / t_max; };
    auto Y = [&](double v) { return kTop + h * (1 - (v - lo) / (hi - lo)); };

    std::ostringstream o;
    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
      << "\" viewBox=\"0 0 " << kWidth << " " << kHeight << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    o << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    // Only the title is escaped; line names are fixed literals.
    o << "<text x=\"" << kLeft << "\" y=\"20\" font-size=\"15\">" << escape(trend.title) << "</text>\n";
    // Grid and labels.
    o << "<g stroke=\"#ddd\">\n";
    // The half-step slack still draws the line at hi when adding y_step repeatedly lands slightly
    // past it.
    for (double v = lo; v <= hi + y_step / 2; v += y_step)
        o << "<line x1=\"" << kLeft << "\" y1=\"" << num(Y(v)) << "\" x2=\"" << kLeft + w << "\" y2=\"" << num(Y(v)) << "\"/>\n";
    for (double t = 0; t <= t_max + t_step / 2; t += t_step)
        o << "<line x1=\"" << num(X(t)) << "\" y1=\"" << kTop << "\" x2=\"" << num(X(t)) << "\" y2=\"" << kTop + h << "\"/>\n";
    o << "</g>\n<g fill=\"#333\">\n";
    for (double v = lo; v <= hi + y_step / 2; v += y_step)
        o << "<text x=\"" << kLeft - 6 << "\" y=\"" << num(Y(v) + 4) << "\" text-anchor=\"end\">" << num(v) << "</text>\n";
    for (double t = 0; t <= t_max + t_step / 2; t += t_step)
        o << "<text x=\"" << num(X(t)) << "\" y=\"" << kTop + h + 18 << "\" text-anchor=\"middle\">" << num(t) << "</text>\n";
    o << "<text x=\"" << kLeft + w / 2 << "\" y=\"" << kHeight - 8 << "\" text-anchor=\"middle\">time (s)</text>\n";
    o << "</g>\n";
    o << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << w << "\" height=\"" << h
      << "\" fill=\"none\" stroke=\"#888\"/>\n";

    struct Line {
        const char* name;
        const char* colour;
        const char* dash;
        // A pointer to member, so one loop draws any of the three fields.
        double TrendSample::*field;
    };
    std::vector<Line> lines;
    // The setpoint is pushed first, so it is drawn beneath the other lines and listed first in the
    // legend.
    if (trend.has_sp) lines.push_back({"setpoint", "#1f5fbf", "6 4", &TrendSample::sp});
    lines.push_back({"process value", "#c0392b", "", &TrendSample::pv});
    lines.push_back({"output", "#27ae60", "", &TrendSample::out});
    // 70 + 810 - 360 = 520, so the legend entries start at 520, 640 and 760.
    double legend_x = kLeft + w - 360;
    for (const Line& l : lines) {
        o << "<polyline fill=\"none\" stroke=\"" << l.colour << "\" stroke-width=\"1.8\"";
        if (*l.dash) o << " stroke-dasharray=\"" << l.dash << "\"";
        o << " points=\"";
        for (const auto& x : s) o << num(X(x.t)) << "," << num(Y(x.*l.field)) << " ";
        o << "\"><title>" << l.name << "</title></polyline>\n";
        o << "<line x1=\"" << legend_x << "\" y1=\"36\" x2=\"" << legend_x + 24 << "\" y2=\"36\" stroke=\"" << l.colour
          << "\" stroke-width=\"2\"" << (*l.dash ? std::string(" stroke-dasharray=\"") + l.dash + "\"" : std::string()) << "/>\n";
        o << "<text x=\"" << legend_x + 30 << "\" y=\"40\">" << l.name << "</text>\n";
        legend_x += 120;
    }
    o << "</svg>\n";
    return o.str();
}

std::string trend_csv(const Trend& trend)
{
    std::ostringstream o;
    // The columns follow has_sp exactly as the rows below do.
    o << (trend.has_sp ? "t,sp,pv,out\n" : "t,pv,out\n");
    for (const auto& x : trend.samples) {
        o << num(x.t) << ",";
        if (trend.has_sp) o << num(x.sp) << ",";
        o << num(x.pv) << "," << num(x.out) << "\n";
    }
    return o.str();
}

std::string trend_csv_path(const std::string& svg_path)
{
    const std::string ext = ".svg";
    // "run.svg" becomes "run.csv". "run" and ".svg" itself get ".csv" appended, since the test
    // needs a longer name.
    if (svg_path.size() > ext.size() && svg_path.compare(svg_path.size() - ext.size(), ext.size(), ext) == 0)
        return svg_path.substr(0, svg_path.size() - ext.size()) + ".csv";
    return svg_path + ".csv";
}

bool write_trend(const std::string& svg_path, const Trend& trend, std::string& error)
{
    // The SVG is written first. If it fails the CSV is not tried, and if the CSV fails the SVG is
    // already written.
    for (const auto& [file, text] : {std::pair{svg_path, trend_svg(trend)}, std::pair{trend_csv_path(svg_path), trend_csv(trend)}}) {
        std::ofstream f(file, std::ios::binary | std::ios::trunc);
        if (!(f << text) || !(f.flush())) {
            error = "cannot write " + file + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace zorv::zsim
