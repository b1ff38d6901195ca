// Serial ports "/dev/ttyS1".."/dev/ttyS5".
#pragma once
#include "init/para.h"

int us_open(int id, const UsartConfig* config);
void us_close(int id);
int us_config_valid(int id);
