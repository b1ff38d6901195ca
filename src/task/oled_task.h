// Display thread.
#pragma once

void* oled_task(void* arg);
