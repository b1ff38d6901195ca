// Status LEDs: one brightness file per LED, "1\n" or "0\n".
#include "drivers/led.h"

#include "platform/platform.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace {
// The file is opened, written and closed on every call. A missing file or a failed write leaves
// the LED unchanged without any report.
void led_write(const char* file, int on_off)
{
    int fd = ::open(zorv::platform::path(file).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t n = ::write(fd, on_off ? "1\n" : "0\n", 2);
    ::close(fd);
}
}  // namespace

// Nothing to prepare; it always returns 0.
int io_led_init() { return 0; }
void io_led_onoff(int io, int on_off) { zorv::platform::board().io_led(io, on_off); }
void err_led_onoff(int on_off) { led_write(LED_ERR_FILE, on_off); }
void run_led_onoff(int on_off) { led_write(LED_RUN_FILE, on_off); }
void stat_led_onoff(int on_off) { led_write(LED_STAT_FILE, on_off); }
