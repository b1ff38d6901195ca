// Segment tables: the per-program tables that map segment numbers to memory, the array of
// per-program records of the resource, program 0's global segments, deletion, the save copies of
// an incremental download, the online exchange of one segment and the resource version.
#pragma once
#include "lzs/lzstypes.h"

#include <cstdint>

// The current table: the program the kernel works on (made current by LzsSetCurrentTaskSegments
// before a task runs, by download while a program arrives). Every look-up without an explicit
// program uses it.
extern tLzsSegTabEntry* pSegTab_l;
extern uint16_t cSegTabEntrys_l;
extern tPlcPgmNr nPgmNum_g;

// One record per program index, m_cProgs of them (null without a task-definition table). Shared
// with the scheduler, download and persistence, which fill and read the records. The array and
// the tables are created by LzsTdtSetTaskDefSeg and LzsSegCreateSegTab and released only by the
// deletion functions below (they are pool arrays, lzspool.h).
extern tLzsResourceSegmentTables* pSegmentTables_l;

// Program 0: its m_MaxSegNr, its program index, and the highest number attached to other tables.
extern tPlcSegNr nLastSegPgm0_g;
extern uint16_t wPgm0TaskIndex_g;
extern tPlcSegNr nLastSegPgm0Linked_g;

extern tLzsResourceGlobData ResourceGlobalData_g;
extern tSegmentChangeInfo sSegChgInfo_g;

// Save copies of an incremental download (null outside one).
extern uint8_t* pTaskDefTabSAVE_l;
extern tLzsResourceSegmentTables* pSegmentTablesSAVE_l;

// Set-up and the current table.
void LzsSegInitSegTab();
uint8_t LzsSegCreateSegTab(uint16_t cSegTabEntrys_p);
// Makes the table of a program index current (table, slot count, program number); false for an
// index without a record. The first step of LzsSetCurrentTaskSegments.
bool LzsSegSetCurrentTable(uint16_t wPgmIndex_p);

// Look-ups and writes in the current table.
uint8_t LzsSegCheckSegNum(tPlcSegNr nSegNum_p);
uint8_t LzsSegCheckSegNumInPrg(tPlcSegNr nSegNum_p, tPlcPgmNr wPrgNum);
uint8_t* LzsSegReadSegAddr(tPlcSegNr nSegNum_p, uint8_t Kind_p);
uint8_t LzsSegWriteSegAddr(tPlcSegNr nSegNum_p, uint8_t Kind_p, uint8_t* pSeg_p);
uint8_t LzsSegWriteSegAddrPrg(tPlcSegNr nSegNum_p, uint8_t Kind_p, uint8_t* pSeg_p, uint16_t wPgmIndex_p);
tPlcSegType LzsSegGetSegType(tPlcSegNr nSegNum_p);
tPlcSegNr LzsSegGetSegNum(tPlcSegType bSegType_p);

// Look-ups in the table of a program given by number.
tPlcSegNr LzsSegGetSegFromPrgAndType(tPlcPgmNr wPrgNum, tPlcSegType bType);
uint8_t* LzsSegGetSegFromPrgAndNum(tPlcPgmNr wPrgNum, tPlcSegNr SegNum_p);
// The same in a given array of records (live or saved); the index is looked up by number in the
// live task-definition table and checked against m_cProgs.
uint8_t* LzsSegGetSegFromTable(tLzsResourceSegmentTables* pSegTables, tPlcPgmNr wPrgNum, tPlcSegNr SegNum_p);
void LzsSegDeleteSegFromTable(tLzsResourceSegmentTables* pSegTables, tPlcPgmNr wPrgNum, tPlcSegNr SegNum_p);

// Resolves a segment of an instance in the current table: the code (type 0) or the accumulator
// type stack (135) from the secondary pointer, the init segment (2) and native code (24) through
// the m_SecundarySeg chain, anything else from the primary pointer. Null when a link is missing.
uint8_t* LzsSegGetAddr(tPlchInst hInst_p, tPlcSegType bSegType_p);
// The same in a given table of cSegTabEntrys_p slots, without the chained cases.
uint8_t* LzsSegGetAddrSeg(tPlchInst hInst_p, const tLzsSegTabEntry* pSetTab_p, uint16_t cSegTabEntrys_p,
                          tPlcSegType bSegType_p);

// Program 0's globals: copies every slot 0 to nLastSegPgm0_g that program 0 fills and another
// program leaves empty into that program's table (not types 3, 4, 20 to 23, 41 to 43). 0.
uint8_t LzsSegAttachGlobalSegments();

// Deletion. Segments shared with program 0 are released once, with program 0's table.
void LzsSegDeleteSpecSegTable(tLzsResourceSegmentTables* pSegTables_p, uint16_t wPgmIndex_p);
// Deletes the tables left in an array (program 0's last) and releases the array. For the save
// copy, its task-definition table (pTaskDefTabSAVE_l) must still exist: it gives the record count.
void LzsSegDeleteTableOfSegmentTables(tLzsResourceSegmentTables** ppSegmentTables_p);
void LzsSegDeleteSegTables();

// Incremental download.
uint8_t LzsSegSaveSegTables();
uint8_t LzsTblCopyOldSegments(const uint8_t* pCopyTbl_p, uint16_t* wExpectedSegmentNumber, uint8_t fDeleteTable_p);
uint8_t LzsUpdateSegmentTable(uint16_t wTaskIndex_p, uint8_t bKind_p, uint8_t* pOldSeg_p, uint8_t* pNewSeg_p);

// Online exchange of one segment.
uint8_t LzsSegSaveTempSeg(tPlcPgmNr nPrg_p, tPlcSegNr nSegNum_p, uint8_t Kind_p, uint8_t* pSeg_p);
void LzsSegResetTempSeg();
// Performs a pending exchange for the program index being made current (last step of
// LzsSetCurrentTaskSegments). Returns 0xFF when the exchanged segment was the code of the task's
// main instance: the record's RegCS is then the new segment, and the caller reloads its live
// code base from it and restarts at the first instruction. Else 0.
uint8_t LzsSegExchangeTempSeg(uint16_t wTaskIndex_p);

// Versions.
uint8_t LzsSaveVersionInfo(uint32_t dwResVer, uint32_t dwPrgVer, uint32_t dwBuildDate, uint32_t dwLoadDate);
void LzsUpdateTDT();
uint8_t LzsGetResVersion(tLzsResVersion* pResVersion);
uint8_t LzsCheckResVersion(const tLzsResVersion* pResVersion);
// The 76-byte wire form of the record (little-endian); the caller provides 76 bytes.
void LzsResVersionRead(const uint8_t* pData_p, tLzsResVersion* pResVersion_p);
void LzsResVersionWrite(uint8_t* pData_p, const tLzsResVersion* pResVersion_p);
