// Power-flow recording: the initialisation entry; recording arrives with the power-flow work.
#pragma once

void LzsPflowInitPowerflow();
