// Expansion-module lists (the scanning itself lives with the module scheduler).
#pragma once

inline constexpr unsigned char IOM_FREE_ENTRY = 255;

// Mark every entry of a list free: module_type 255, all other bytes 0.
void clear_all_module();
void clear_all_extra_module();
void clear_all_backup_module();
