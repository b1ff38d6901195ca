// zorvsim plant: a first-order process with dead time, closed over Modbus TCP with a PID loop
// of the controller (reads the loop's output register, writes its process-value register).
#pragma once
#include <deque>

namespace zorv::zsim {

// tau·dy/dt = gain·u(t - dead) - y, sampled every `dt` seconds with the exact step response
// of the sample interval, the input held over each interval.
class FirstOrderProcess {
public:
    FirstOrderProcess(double gain, double tau, double dead, double dt, double y0);
    // The value after one more interval with input `u`.
    double step(double u);
    double value() const { return y_; }

private:
    double gain_, alpha_, y_;
    std::deque<double> delay_;  // inputs still on their way, oldest first
};

// Seconds between samples of the plant.
inline constexpr double kPlantStep = 0.1;

}  // namespace zorv::zsim
