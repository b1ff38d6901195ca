// The simulated board's clock: the host clock plus an offset kept under the root, so that a
// simulated controller's time can be set (by the controller itself or by zorvsim from another
// process) without touching the host's clock. The offset has nanosecond resolution: a clock set
// to a whole second then reads that second for the whole of the next second.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

namespace zorv::sim {

// Where the offset lives, below the root.
inline constexpr const char* kClockOffsetFile = "/var/lib/zorv/clock-offset";

// Host clock (CLOCK_REALTIME) in nanoseconds since the epoch.
int64_t host_now_ns();
// The offset that makes the simulated clock read `t` now (at the start of that second).
int64_t clock_offset_for(time_t t);
// Simulated seconds since the epoch under `offset_ns`.
time_t simulated_time(int64_t offset_ns);

// The offset file holds "SECONDS NANOSECONDS" (the offset is their sum; a file with only the
// seconds, as older roots have, is read as well). Anything else, or an offset beyond a few
// thousand years, is refused: false, `offset_ns` unchanged.
bool read_clock_offset(const std::string& file, int64_t& offset_ns);
// Written beside the target and renamed over it, so a controller reading it at the same moment
// sees the old or the new offset, never a part. Creates the directory. Returns 0 or an errno.
int write_clock_offset(const std::string& file, int64_t offset_ns);

}  // namespace zorv::sim
