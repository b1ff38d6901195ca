// Energy metering.
#pragma once

int ele_init();
int ele_input();
