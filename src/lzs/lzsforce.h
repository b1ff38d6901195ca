// Force table: variables pinned to values of the programming system's choosing. The scheduler
// writes every forced value before a task begins a cycle and again when it has completed one,
// so the program sees the forced value while it runs and the outputs carry it at the cycle's end.
#pragma once
#include "lzs/lzscom.h"

#include <cstdint>

inline constexpr uint16_t kLzsMaxForceEntries = 128;
// Values up to this size are kept in the entry; longer ones in a pool block.
inline constexpr uint16_t kLzsForceShortData = 8;
// The ID of the record that answers a deletion.
inline constexpr uint16_t kLzsForceDeletedId = 128;

// One forced variable (tLzsForceItem); m_Type 0 = free.
struct tLzsForceItem {
    uint8_t m_Type;
    uint16_t m_Pgm;
    uint16_t m_Seg;
    uint16_t m_Offs;
    uint16_t m_Size;
    uint8_t m_Data[kLzsForceShortData];
    uint8_t* m_pLongData;
};

void LzsForceInitForceTab();
uint8_t LzsForceDiscardForceTab();
// Commands 20 and 178 (add or replace) and 21 (delete by program, segment, offset).
uint8_t LzsForceAddItem(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsForceDeleteItem(tLzsPSCmd* pLzsPSCmd_p);
// Applies the force table before and after a task's cycle: 255, or 0 without a valid resource.
uint8_t LzsForce();
// Writes one entry's value: 0, kLzsInvalidPgm (238), kLzsForceTypeError (175), or
// kLzsParamValueError (171) when the place no longer lies inside a segment.
uint8_t LzsForceVariable(const tLzsForceItem* pItem_p);
// 255 and the ID when an entry with the same program, segment and offset is in use, else 0.
uint8_t LzsForceIsVariableForced(const tLzsForceItem* pItem_p, uint16_t* p_wForceId);
uint32_t LzsForceGetInfo(uint32_t* p_dwNumberForcedVariables);
// The entry with that ID (null beyond the table); for the programming tools' tests.
const tLzsForceItem* LzsForceGetItem(uint16_t wForceId_p);
