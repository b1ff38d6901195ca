// Runtime start-up on the board.
#pragma once
#include <semaphore.h>

// Guards the programming-system link's current connection.
extern sem_t zorv_sem;

void Zorv_Init();
