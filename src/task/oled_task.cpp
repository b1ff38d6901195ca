// Display thread: the thread bodies arrive with their subsystem; until then they end at once.
#include "task/oled_task.h"

void* oled_task(void*) { return nullptr; }
