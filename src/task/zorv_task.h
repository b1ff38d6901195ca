// Runtime start-up on the board.
#pragma once
void Zorv_Init();
