// Expansion-module lists: maintenance (clear, add, error states), poll period codes, the trigger
// records, and the 4-byte references by which the serial request queues name an entry (the
// scanning itself lives with the module scheduler, task/scan_task).
#pragma once
#include "init/para.h"

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr unsigned char IOM_FREE_ENTRY = 255;
inline constexpr uint8_t IOM_TRIG_MODULE = 16;     // module_type of a one-shot trigger record
inline constexpr uint8_t IOM_SERIAL_MODULE = 160;  // 160 + (n - 1): a listed module of serial port n
inline constexpr uint8_t IOM_RELAY_MODULE = 250;   // module_type of the configuration relay record

// Decoded poll period that means "never again": the codes 0 and 255 (all bits of a count set).
inline constexpr uint32_t IOM_SCAN_NEVER = 0xFFFFFFFFu;
// Poll period in scheduler passes of a scan_time code: bits 7-5 select the unit (1, 10, 100,
// 1000, 6000, 60000, 360000, 3600000 passes), bits 4-0 the count.
uint32_t read_scan_time(uint8_t code);

// Mark every entry of a list free: module_type 255, all other bytes 0.
void clear_all_module();
void clear_all_extra_module();
void clear_all_backup_module();

// Fill the first free entry; the addresses are register numbers, converted to zero-based indices
// by signal_type. Returns the entry's index, or the list size (128, 64) if none is free.
std::size_t add_module(uint8_t module_type, uint8_t module_address, uint8_t signal_type, uint8_t scan_time,
                       uint16_t d_address, uint16_t s_address, uint16_t reg_num);
std::size_t add_extra_module(uint8_t module_type, uint8_t module_address, uint8_t signal_type, uint8_t scan_time,
                             uint16_t d_address, uint16_t s_address, uint16_t reg_num);
// err_count and state of every entry (or of entry `index`; beyond the list: nothing) = 0.
void clear_all_module_err();
void clear_all_extra_module_err();
void clear_module_err(std::size_t index);
void clear_extra_module_err(std::size_t index);
// err = state, count = err_count of entry `index`; beyond the list both 0.
void get_module_err(std::size_t index, uint8_t* err, uint16_t* count);
void get_extra_module_err(std::size_t index, uint8_t* err, uint16_t* count);

// One-shot requests of the PLC program: us0 for serial port 4, us1..us3 for ports 1..3.
extern std::array<uint8_t, IOM_ENTRY_SIZE> us0_trig_module;
extern std::array<uint8_t, IOM_ENTRY_SIZE> us1_trig_module;
extern std::array<uint8_t, IOM_ENTRY_SIZE> us2_trig_module;
extern std::array<uint8_t, IOM_ENTRY_SIZE> us3_trig_module;

// Reference to a module entry as a queue element. On the board the element is the entry's
// address, 4 bytes; a 64-bit host cannot fit an address into 4 bytes, so on every target the
// element is this 4-byte handle instead: 0 names nothing (a zeroed slot after a flush reads as
// none), 1..128 main-list entries 0..127, 0x100 + k trigger record usk_trig_module.
using iom_ref_t = uint32_t;
inline constexpr iom_ref_t IOM_REF_NONE = 0;
inline constexpr iom_ref_t IOM_REF_TRIG_BASE = 0x100;
iom_ref_t iom_ref_main(std::size_t index);
iom_ref_t iom_ref_trig(int k);
// The entry's 16 bytes, or null for IOM_REF_NONE and anything that names no entry.
uint8_t* iom_entry(iom_ref_t ref);

// Entries are shared by the scheduler, the serial threads, the configuration protocol and the
// PLC program without a lock; these read and write them byte by byte as relaxed atomics.
IOMConfig iom_load(const uint8_t* entry);
void iom_set_state(uint8_t* entry, uint8_t state);
void iom_count_error(uint8_t* entry);  // err_count + 1, wrapping at 65536
void iom_set_lab(uint8_t* entry, uint8_t lab);
// Entry `index` of the extra (CAN) list, or null beyond it.
uint8_t* iom_extra_entry(std::size_t index);
