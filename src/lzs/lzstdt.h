// The task-definition table: the type-5 segment that lists the resource's programs, kept as
// received and read and written only at byte offsets (lzstypes.h).
#pragma once
#include "lzs/lzstypes.h"

#include <cstdint>

extern uint8_t* pTaskDefSeg_l;  // the segment, header included; null when none
extern uint8_t* pTaskDefTab_l;  // its payload (segment + m_HeaderSize)
extern uint16_t wPgmCount_g;    // programs begun by the download so far
extern tTaskInfo* sTaskInfos_g; // per-program statistics, m_cProgs records, or null

void LzsTdtInitTaskDefTab();
// Takes ownership of a received type-5 segment. The header and m_cProgs are checked against the
// segment size first; a table that does not fit (or lists no program) is refused with
// kLzsDwnldError (233) and the segment stays the caller's.
uint8_t LzsTdtSetTaskDefSeg(uint8_t* pSeg_p);
void LzsTdtDelTaskDefSeg();
uint8_t* LzsTdtGetAddr();
uint8_t* LzsTdtSegGetAddr();

// m_cProgs of the loaded table, 0 without one.
uint16_t LzsTdtGetProgCount();
// Start of the entry of a program index in the loaded table; null for an index beyond m_cProgs.
uint8_t* LzsTdtGetEntry(uint16_t wPgmIndex_p);

// Program number -> index by a linear search; 0xFFFF when absent or without a table.
uint16_t LzsGetProgramIndex(tPlcPgmNr nPrg);
uint16_t LzsGetProgramIndexFromTable(tPlcPgmNr nPrg, const uint8_t* pTaskDefTab);
