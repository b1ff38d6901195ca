// Analogue inputs.
#pragma once

int ai_init();
int ai_input();
