// zorvsim's local IO commands: inputs of the simulated board (di, pulses, ai, temp, meter), the
// table of everything it shows (show) and the display picture (display).
#pragma once
#include "zorvsim/zorvsim.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::zsim {

int cmd_di(Context& ctx);
int cmd_pulses(Context& ctx);
int cmd_ai(Context& ctx);
int cmd_temp(Context& ctx);
int cmd_meter(Context& ctx);
int cmd_show(Context& ctx);
int cmd_display(Context& ctx);

// The sensor's temperature register for a temperature: the nearest 1/16 degree in the upper
// 12 bits. Empty outside the sensor's range (-55 to 125 degrees).
std::optional<uint16_t> temp_register(double celsius);
double temp_celsius(uint16_t reg);

// Meter fields and the chip register code of a value, by inverting the scan's scaling.
enum class MeterField { voltage, current, active, reactive, apparent, energy };
std::optional<MeterField> meter_field(std::string_view name);
uint16_t meter_register(int phase, MeterField field);  // phase 0-2 = A-C
std::optional<uint32_t> meter_code(MeterField field, double value);
double meter_value(MeterField field, uint32_t code);
// Period register for a frequency (0 gives the register that reads as 0 Hz).
std::optional<uint16_t> freq_register(double hz);
double freq_value(uint16_t reg);

}  // namespace zorv::zsim
