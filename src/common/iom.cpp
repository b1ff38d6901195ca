// Expansion-module lists: clearing, trigger records and entry references.
#include "common/iom.h"

#include "common/le.h"

#include <atomic>
#include <span>

std::array<uint8_t, IOM_ENTRY_SIZE> us0_trig_module{};
std::array<uint8_t, IOM_ENTRY_SIZE> us1_trig_module{};
std::array<uint8_t, IOM_ENTRY_SIZE> us2_trig_module{};
std::array<uint8_t, IOM_ENTRY_SIZE> us3_trig_module{};

namespace {
void clear_list(std::span<uint8_t> list)
{
    std::fill(list.begin(), list.end(), uint8_t{0});
    for (std::size_t i = 0; i < list.size(); i += IOM_ENTRY_SIZE) list[i] = IOM_FREE_ENTRY;
}

uint8_t load(const uint8_t& b) { return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(b)).load(std::memory_order_relaxed); }
void store(uint8_t& b, uint8_t v) { std::atomic_ref<uint8_t>(b).store(v, std::memory_order_relaxed); }

// Offsets in an IOMConfig entry.
constexpr std::size_t kErrCount = 12;
constexpr std::size_t kState = 14;
}  // namespace

void clear_all_module() { clear_list(IOM_PARA_ADDR); }
void clear_all_extra_module() { clear_list(IOM_EXTRA_PARA_ADDR); }
void clear_all_backup_module() { clear_list(IOM_BACKUP_PARA_ADDR); }

iom_ref_t iom_ref_main(std::size_t index) { return index < IOM_PARA_COUNT ? static_cast<iom_ref_t>(index + 1) : IOM_REF_NONE; }

iom_ref_t iom_ref_trig(int k) { return k >= 0 && k <= 3 ? IOM_REF_TRIG_BASE + static_cast<iom_ref_t>(k) : IOM_REF_NONE; }

uint8_t* iom_entry(iom_ref_t ref)
{
    if (ref >= 1 && ref <= IOM_PARA_COUNT) return IOM_PARA_ADDR.data() + (ref - 1) * IOM_ENTRY_SIZE;
    switch (ref) {
    case IOM_REF_TRIG_BASE + 0: return us0_trig_module.data();
    case IOM_REF_TRIG_BASE + 1: return us1_trig_module.data();
    case IOM_REF_TRIG_BASE + 2: return us2_trig_module.data();
    case IOM_REF_TRIG_BASE + 3: return us3_trig_module.data();
    default: return nullptr;
    }
}

IOMConfig iom_load(const uint8_t* entry)
{
    std::array<uint8_t, IOM_ENTRY_SIZE> copy{};
    for (std::size_t i = 0; i < IOM_ENTRY_SIZE; ++i) copy[i] = load(entry[i]);
    return iom_config_get(copy.data());
}

void iom_set_state(uint8_t* entry, uint8_t state) { store(entry[kState], state); }

void iom_count_error(uint8_t* entry)
{
    const auto n = static_cast<uint16_t>((load(entry[kErrCount]) | (load(entry[kErrCount + 1]) << 8)) + 1);
    store(entry[kErrCount], static_cast<uint8_t>(n));
    store(entry[kErrCount + 1], static_cast<uint8_t>(n >> 8));
}
