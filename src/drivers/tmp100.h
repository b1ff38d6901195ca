// Board temperature (TMP100).
#pragma once

int tmp100_init();
int tmp100_input();
