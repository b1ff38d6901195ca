// Display thread: sets the display up once, then redraws the two-line greeting every second.
#include "task/oled_task.h"

#include "drivers/oled.h"

#include <unistd.h>

namespace {
constexpr const char* OLED_LINE1 = "Ovrak:Welcome!!";
constexpr const char* OLED_LINE2 = "Ovrak:Tamrel!!";
}  // namespace

void* oled_task(void*)
{
    const int fd = oled_init();
    if (fd < 0) return nullptr;
    for (;;) {
        OLED_ShowStr(fd, 0, 0, OLED_LINE1, 2);
        OLED_ShowStr(fd, 0, 2, OLED_LINE2, 2);
        ::sleep(1);
    }
    return nullptr;
}
