// Resource download: the task-definition table, the programs and their segments as the
// programming system sends them, the instance data built from the linker tables, the stacks the
// runtime creates, the process image in FRAM, the persistence image written and read back at the
// end, and the exchange of one segment while the resource runs.
#pragma once
#include "lzs/lzscom.h"
#include "lzs/lzstypes.h"

#include <cstdint>

extern uint16_t cDwlPgms_l;      // programs of the resource being downloaded
extern uint16_t cDwlSegs_l;      // segments still expected for the current program
extern uint16_t wIncrementel_l;  // non-zero during an incremental download
extern uint8_t fFirstSegment_l;  // 255 until the current program's first segment is stored

// Command handlers (results are tLzsErrorCode values). The continuations poll the link for the
// data of their command and queue themselves again (without a receipt) until it is complete.
uint8_t LzsDwlResource(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsDwlResourceCont(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsDwlProgram(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsDwlSegment(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsDwlSegmentCont(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsDwlMultiSegments(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsDwlMultiSegmentsCont(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsDwlSingleSegment(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsDwlSingleSegmentCont(tLzsPSCmd* pLzsPSCmd_p);
uint8_t LzsDwlDownloadCompletion();
uint8_t LzsDwlDcfFilesFinished();

// Internal steps, also used when a resource is restored from the persistence image.
void LzsDwlInitDownload();
uint8_t LzsDwlStartResource();
// Takes a received task-definition segment of dwSize_p bytes over (it is then owned by the
// table); on an error it stays the caller's.
uint8_t LzsDwlResourceProcData(uint8_t* pTaskDefSeg_p, uint32_t dwSize_p);
uint8_t LzsDwlProgramProcData(tPlcPgmNr nPrg_p);
// Stores one received segment of a block of dwBlock_p bytes in slot nSeg_p of the current
// program. The segment is always consumed (stored, or released on an error).
uint8_t LzsDwlSegmentProcData(uint8_t* pSeg_p, uint32_t dwBlock_p, tPlcSegNr nSeg_p);
// Walks nCount_p entries (segment number, segment) of a package of dwSize_p bytes; the package
// is released in every case.
uint8_t LzsDwlMultiSegmentsProcData(uint8_t* pData_p, uint16_t nCount_p, uint32_t dwSize_p);
// *ppSeg_p is null afterwards when the segment was stored (or kept as the copy table); else it
// is still the caller's to release.
uint8_t LzsDwlSegmentProcess(tPlcSegNr nSeg_p, uint8_t** ppSeg_p, uint8_t bSegType_p, uint32_t dwSegSize_p);
uint8_t LzsDwlProgramLastSegmentReceived();
// fMode_p 0: end of a downloaded program (instance data from the linker tables, hardware
// configuration, secondary pointers); 1: end of a restored program (no instance data).
uint8_t LzsDwlFinishDownLoad(uint8_t fMode_p);
uint8_t LzsDwlFinishResource();
uint8_t LzsDwlAttachResourceGlobalSegments();
uint8_t LzsDwlHandleOnlineLinking();
uint8_t LzsInstantiateDataSegments(const uint8_t* pLinkerTable_p);
uint8_t LzsCreateInternalSegments(uint16_t wPgmIndex_p, const tLzsExtraSeg* pExtraSegs_p);
uint8_t LzsCreatePISegment();
void LzsDwlSetupPISegment(uint8_t* pTaskDefTab_p);
uint8_t LzsCheckConfiguration();

// Shared with restore.
// The size of a segment as its header gives it: m_SegSize, or for native code (type 24) the
// 32-bit size at header offset 8. 0 when the header is not sound for a block of dwBlock_p bytes
// (header of at least 6 bytes, 12 for native code, within the segment; segment within the block).
uint32_t LzsDwlCheckSegment(const uint8_t* pSeg_p, uint32_t dwBlock_p);
// Fills program index wPgmIndex_p's record from its task-definition entry (download and restore
// differ only in program 0's task state). The scheduler counts the waiting programs when the
// resource starts.
void LzsDwlFillRecord(uint16_t wPgmIndex_p, const tLzsExtraSeg* pExtraSegs_p, bool fRestore_p);
