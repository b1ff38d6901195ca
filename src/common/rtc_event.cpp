// Calendar events: arrive with the control services.
#include "common/rtc_event.h"

void rtc_sec_task() {}
