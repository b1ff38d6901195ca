// Expansion-module scanning (serial scheduler and CAN).
#pragma once

void* scan_task(void* arg);
void* fc_scan_task(void* arg);
