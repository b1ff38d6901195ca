// Calendar events and clock.
#pragma once

void rtc_sec_task();
