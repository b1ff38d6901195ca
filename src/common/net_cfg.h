// The network interfaces file that the platform's network configuration reads at boot.
#pragma once
#include <string>

// Text of the interfaces file for the current system record.
std::string net_cfg_text();
// Write "/mnt/user/interfaces" from the system record: 1 written, 0 if it cannot be written
// (the previous file then stays in place).
int net_cfg_write();
