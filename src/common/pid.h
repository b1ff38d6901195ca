// PID control loops driven by the register image.
#pragma once
#include <atomic>
#include <cstdint>

// Loops are computed only while this is 1.
extern std::atomic<uint8_t> PIDSaveValFlag;

void cal_reg_pid(int k);
