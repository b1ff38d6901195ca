// Trend pictures of a control loop: setpoint, process value and output over time, as an SVG
// plot and as CSV beside it.
#pragma once
#include <string>
#include <vector>

namespace zorv::zsim {

struct TrendSample {
    double t = 0;  // seconds since the start
    double sp = 0, pv = 0, out = 0;
};

struct Trend {
    std::string title;
    bool has_sp = false;  // without a setpoint register the setpoint line is left out
    std::vector<TrendSample> samples;
};

std::string trend_svg(const Trend& trend);
std::string trend_csv(const Trend& trend);
// FILE.svg -> FILE.csv (any other name gets ".csv" appended).
std::string trend_csv_path(const std::string& svg_path);
// Writes both files; false with `error` set.
bool write_trend(const std::string& svg_path, const Trend& trend, std::string& error);

}  // namespace zorv::zsim
