// Expansion-module lists: clearing.
#include "common/iom.h"

#include "init/para.h"

#include <span>

namespace {
void clear_list(std::span<uint8_t> list)
{
    std::fill(list.begin(), list.end(), uint8_t{0});
    for (std::size_t i = 0; i < list.size(); i += IOM_ENTRY_SIZE) list[i] = IOM_FREE_ENTRY;
}
}  // namespace

void clear_all_module() { clear_list(IOM_PARA_ADDR); }
void clear_all_extra_module() { clear_list(IOM_EXTRA_PARA_ADDR); }
void clear_all_backup_module() { clear_list(IOM_BACKUP_PARA_ADDR); }
