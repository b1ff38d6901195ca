// Serial reception and transmission threads.
#pragma once

void* us_rx_task(void* arg);
void* us_tx_task(void* arg);
