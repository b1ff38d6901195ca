// Shared types of the runtime kernel: number types, segment header and segment types, segment
// tables, the task-definition table layout, the per-program records and the status flags.
#pragma once
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Number types. Everything the programming system numbers is an unsigned 16-bit value.

using tPlcSegNr = uint16_t;    // segment number, index into a segment table
using tPlcPgmNr = uint16_t;    // program number (m_nPrg of a task-definition entry)
using tPlchInst = uint16_t;    // instance handle: the segment number of the instance's data segment
using tPlcOffset = uint16_t;   // offset counted from the segment start, header included
using tPlcSegSize = uint16_t;  // segment size
using tPlcTaskType = uint16_t;
using tPlcTaskState = uint16_t;

inline constexpr uint16_t kLzsNoEntry = 0xFFFF;  // "none" for numbers, indexes and look-ups

// ---------------------------------------------------------------------------------------------
// Segment header. Every segment starts with these six bytes, little-endian, at any address; read
// and written only through LzsMemGetSegHeader / LzsMemSetSegHeader (lzsmem.h).

struct tSegHeader {
    uint16_t m_SegSize;       // total size, header included
    uint8_t m_SegType;        // tPlcSegType
    uint8_t m_HeaderSize;     // payload starts here
    uint16_t m_SecundarySeg;  // related segment of the same program, 0 = none
};

inline constexpr uint16_t kSegHeaderOffSegSize = 0;
inline constexpr uint16_t kSegHeaderOffSegType = 2;
inline constexpr uint16_t kSegHeaderOffHeaderSize = 3;
inline constexpr uint16_t kSegHeaderOffSecundarySeg = 4;
inline constexpr uint8_t kSegHeaderMinSize = 6;
// Header of the segments the kernel creates and of every instance data segment: bytes 6 and 7 are 0.
inline constexpr uint8_t kSegHeaderKernelSize = 8;
// Native-code segments carry their true 32-bit size at header offset 8.
inline constexpr uint16_t kSegHeaderOffNCSize = 8;

// Init segment: five section sizes at header offsets 6 to 15.
struct tSegInitSegSections {
    uint16_t m_wInOutSize;             // re-initialised on every start
    uint16_t m_wRetainInOutSize;       // kept by a warm start
    uint16_t m_wSpecialBytesSize;      // handle bytes, not held in the init segment
    uint16_t m_wOtherBytesSize;        // re-initialised on every start
    uint16_t m_wRetainOtherBytesSize;  // kept by a warm start
};
inline constexpr uint16_t kSegInitOffSections = 6;
inline constexpr uint8_t kSegInitMinHeaderSize = 16;

// Linker table (type 20): entry count at header offset 6, entries from the payload start.
struct tSegLinkerTableEntry {
    uint16_t m_wEntrySize;  // this entry's size, these 6 bytes included
    uint16_t m_wDataSegNr;  // instance data segment to build
    uint16_t m_wIniSegNr;   // its init segment
};
inline constexpr uint16_t kSegLinkerOffCount = 6;
inline constexpr uint16_t kSegLinkerEntryHeadSize = 6;

// Copy table (type 37) of an incremental download. Fixed layout whatever m_HeaderSize says:
// entry count at 6, then 4-byte entries (target number in the new table, source number in the
// saved table) from offset 8.
inline constexpr uint16_t kSegCopyOffCount = 6;
inline constexpr uint16_t kSegCopyOffEntries = 8;
inline constexpr uint16_t kSegCopyEntrySize = 4;

// Segment types, fixed by the programming system.
using tPlcSegType = uint8_t;
inline constexpr tPlcSegType kPlcSegCode = 0;
inline constexpr tPlcSegType kPlcSegData = 1;
inline constexpr tPlcSegType kPlcSegInit = 2;
inline constexpr tPlcSegType kPlcSegSource = 3;
inline constexpr tPlcSegType kPlcSegSource2 = 4;
inline constexpr tPlcSegType kPlcSegTD = 5;
inline constexpr tPlcSegType kPlcSegPiAndMask = 6;
inline constexpr tPlcSegType kPlcSegNiAndMask = 7;
inline constexpr tPlcSegType kPlcSegIoTable = 16;
inline constexpr tPlcSegType kPlcSegIoTable2 = 17;
inline constexpr tPlcSegType kPlcSegIoComplexTable = 18;
inline constexpr tPlcSegType kPlcSegIoComplexTable2 = 19;
inline constexpr tPlcSegType kPlcSegInstanceTable = 20;
inline constexpr tPlcSegType kPlcSegInstanceTable2 = 21;
inline constexpr tPlcSegType kPlcSegDownloadTable = 22;
inline constexpr tPlcSegType kPlcSegDownloadTable2 = 23;
inline constexpr tPlcSegType kPlcSegNativeCode = 24;
inline constexpr tPlcSegType kPlcSegInitSecond = 25;
inline constexpr tPlcSegType kPlcSegIoSegment = 32;
inline constexpr tPlcSegType kPlcSegIoInitSegment = 33;
inline constexpr tPlcSegType kPlcSegIoOldSegment = 34;
inline constexpr tPlcSegType kPlcSegParameter = 35;
inline constexpr tPlcSegType kPlcSegHardwareConfig = 36;
inline constexpr tPlcSegType kPlcSegDwlCopyTable = 37;
inline constexpr tPlcSegType kPlcSegVarTable = 38;
inline constexpr tPlcSegType kPlcOemVarInfoTable = 39;
inline constexpr tPlcSegType kPlcSegNativeCode2 = 40;
inline constexpr tPlcSegType kPlcSegVarTable2 = 41;
inline constexpr tPlcSegType kPlcSegSmartVartable = 42;
inline constexpr tPlcSegType kPlcSegSmartVartable2 = 43;
inline constexpr tPlcSegType kPlcSegCopyVarList = 44;
inline constexpr tPlcSegType kPlcSegIOMap1 = 45;
inline constexpr tPlcSegType kPlcSegIOMap2 = 46;
inline constexpr tPlcSegType kPlcSegIOMap3 = 47;
inline constexpr tPlcSegType kPlcSegErrorLog = 48;
inline constexpr tPlcSegType kPlcSegCopyVarList2 = 49;
inline constexpr tPlcSegType kPlcSegNcHelp = 56;
inline constexpr tPlcSegType kPlcSegByRefInfo = 57;
inline constexpr tPlcSegType kPlcSegPI = 128;
inline constexpr tPlcSegType kPlcSegNI = 129;
inline constexpr tPlcSegType kPlcSegNVMap = 130;
inline constexpr tPlcSegType kPlcSegInstStack = 131;
inline constexpr tPlcSegType kPlcSegAEStack = 132;
inline constexpr tPlcSegType kPlcSegExtAE = 133;
inline constexpr tPlcSegType kPlcSegExtAEs = 134;
inline constexpr tPlcSegType kPlcSegAETypeStck = 135;
inline constexpr tPlcSegType kPlcSegModTab = 240;
inline constexpr tPlcSegType kPlcSegBinDcf = 241;
inline constexpr tPlcSegType kPlcSegOemSeg = 242;
inline constexpr tPlcSegType kPlcSegBinMemImg = 243;
inline constexpr tPlcSegType kPlcSegOpcSegment = 244;
inline constexpr tPlcSegType kPlcSegSneBinCode = 245;
inline constexpr tPlcSegType kPlcSegDcfAssignment = 246;
inline constexpr tPlcSegType kPlcSegReserved7 = 247;
inline constexpr tPlcSegType kPlcSegReserved8 = 248;
inline constexpr tPlcSegType kPlcSegReserved9 = 249;
inline constexpr tPlcSegType kPlcSegUndef = 255;

// ---------------------------------------------------------------------------------------------
// Records that live in the memory pool (segment tables, per-program records). They are
// allocated and released only through LzsPoolAllocArray / LzsPoolFreeArray (lzspool.h), which
// align them for their pointers.

// One slot of a program's segment table. Empty: both null. The secondary pointer is the POU code
// of an instance data slot, the init segment of a code slot and so on (resolved at the end of a
// program's download), or the accumulator type stack of an accumulator-stack slot.
struct tLzsSegTabEntry {
    uint8_t* m_pPrimarySeg;
    uint8_t* m_pSecundarySeg;
};
inline constexpr uint8_t kLzsSegKindPrimary = 0;
inline constexpr uint8_t kLzsSegKindSecundary = 1;

// The four segments the kernel creates above a program's m_MaxSegNr, in this order.
struct tLzsExtraSeg {
    tPlcSegNr m_nSegInstStack;
    tPlcSegNr m_nSegAEStack;
    tPlcSegNr m_nSegExtAE;
    tPlcSegNr m_nSegExtAEs;
};
inline constexpr uint16_t kLzsExtraSegCount = 5;  // slots = m_MaxSegNr + 5

// Interpreter reference register: segment number (bit number in the top three bits for a bit
// reference) and offset.
struct tIpRef {
    uint16_t hInst;
    uint16_t wOffs;
};

// Accumulator type codes.
using tIpAEType = uint8_t;
inline constexpr tIpAEType kIpUndef = 0;
inline constexpr tIpAEType kIpBit = 1;
inline constexpr tIpAEType kIpByte = 2;
inline constexpr tIpAEType kIpWord = 3;
inline constexpr tIpAEType kIpDword = 4;
inline constexpr tIpAEType kIpAny = 5;
inline constexpr tIpAEType kIp64Bit = 6;
inline constexpr tIpAEType kIp48Bit = 7;
inline constexpr tIpAEType kIp24Bit = 8;

// Interpreter status bits: why the current run must stop.
using tIpStatus = uint8_t;
inline constexpr tIpStatus kIpCycleEnd = 0x01;
inline constexpr tIpStatus kIpRecBrkReq = 0x02;
inline constexpr tIpStatus kIpExecBrkCmd = 0x04;
inline constexpr tIpStatus kIpStopNow = 0x08;
inline constexpr tIpStatus kIpTimerTaskNow = 0x10;

// A task's interpreter context.
struct tIpTaskData {
    tPlchInst m_MainInst;
    tPlcSegNr m_SegInstStack;
    tPlcSegNr m_SegAEStack;
    tPlcSegNr m_SegExtAE;
    tPlcSegNr m_SegExtAEs;
    tPlchInst m_CurrInst;
    uint32_t m_CurrNsOffset;
    tIpStatus m_Status;
    uint32_t m_CurrAE;
    uint32_t m_CurrAEs;
    tIpAEType m_TypeAE;
    tIpAEType m_TypeAEs;
    uint8_t* m_CurrCS;
    uint8_t* m_CurrDS;
    uint8_t* m_CurrIP;
    uint8_t* m_CurrInstSP;
    uint8_t* m_CurrAESP;
    uint8_t* m_CurrExtAE;
    uint8_t* m_CurrExtAEs;
    tPlcPgmNr m_PgmNr;
    uint16_t m_UsedIStackEntrys;
    uint16_t m_MaxIStackEntrys;
    uint16_t m_UsedAStackEntrys;
    uint16_t m_MaxAStackEntrys;
};

// Memory-manager registers saved with each task.
struct tLzsMemTask {
    tPlchInst m_MainInst;
    tPlcSegNr m_SegInstStack;
    tPlcSegNr m_SegAEStack;
    tPlcSegNr m_SegExtAE;
    tPlcSegNr m_SegExtAEs;
    uint8_t* m_CurrCS;
    uint8_t* m_CurrDS;
    uint8_t* m_CurrIP;
    uint8_t* m_CurrInstSP;
    uint8_t* m_CurrAESP;
    uint8_t* m_CurrExtAE;
    uint8_t* m_CurrExtAEs;
    uint16_t m_UsedIStackEntrys;
    uint16_t m_MaxIStackEntrys;
    uint16_t m_UsedAStackEntrys;
    uint16_t m_MaxAStackEntrys;
};

// One record per program, indexed by program index (position in the task-definition table).
struct tLzsResourceSegmentTables {
    tLzsSegTabEntry* pSegTable;
    uint16_t cSegTabEntrys;
    tIpTaskData TaskData;
    tPlcPgmNr nPgmNum;
    uint8_t* RegCS;
    uint8_t* RegDS;
    tLzsMemTask MemTask;
    uint8_t* RegIP;
    uint8_t* RegInstSP;
    uint8_t* RegAESP;
    uint8_t* RegExtAE;
    uint8_t* RegExtAEs;
    tPlcSegNr SegAEStack;
    tPlcTaskType TaskType;
    uint32_t dTimeSpec;
    uint32_t dLastTime;
    uint16_t wPriority;
    uint16_t wCurrentPrio;
    tPlcTaskState wTaskState;
    uint8_t* RegNS;
    tIpRef RegRef;
};

// Per-task cycle statistics (times in ticks).
struct tTaskInfo {
    uint32_t dwCount;
    uint32_t dwLastCT;
    uint32_t dwAverageCT;
    uint32_t dwMinCT;
    uint32_t dwMaxCT;
    uint32_t dwState;
    uint32_t dwLastStart;
    uint32_t dwLastStart2;
    uint32_t dwTotalCTCount;
    uint32_t dwTotalCT;
};

// Resource-wide global segments.
struct tLzsResourceGlobData {
    uint8_t* m_pProcImage;          // process-image segment, header included (FRAM window)
    uint8_t* m_pNetImage;           // network-image segment
    uint8_t* m_pHardwareConfigSeg;  // hardware configuration (type 36)
    tPlcSegNr m_wHardwareConfigSegNum;
};

// The pending online exchange of one segment.
struct tSegmentChangeInfo {
    tPlcSegNr m_nTempSegNumber;
    tPlcPgmNr m_nTempPrgNumber;
    uint8_t* m_pTempSeg;
    uint8_t m_fTempSegToExchange;  // 0xFF while pending
    uint8_t m_fChangeVersionInfo;  // 0xFF when the versions below go into the table
    uint32_t m_dwResVersion;
    uint32_t m_dwPrgVersion;
    uint32_t m_dwBuildDate;
    uint32_t m_dwLoadDate;
};

// Resource version: identifies a resource towards the programming system. On the wire it is
// 76 bytes little-endian (names at 0 and 32, then the three words at 64, 68, 72); see
// LzsResVersionRead / LzsResVersionWrite in lzsseg.h.
struct tLzsResVersion {
    char m_szPrjName[32];
    char m_szResName[32];
    uint32_t m_PlcVer;
    uint32_t m_dwBuildDate;
    uint32_t m_dwLoadDate;
};
inline constexpr uint16_t kLzsResVersionSize = 76;

// Task types and states.
inline constexpr tPlcTaskType kTaskUndef = 0;
inline constexpr tPlcTaskType kTaskCyclic = 1;
inline constexpr tPlcTaskType kTaskTimer = 2;
inline constexpr tPlcTaskType kTaskInterrupt = 3;
inline constexpr tPlcTaskType kTaskTypeOEM1 = 4;
inline constexpr tPlcTaskType kTaskTypeOEM2 = 5;
inline constexpr tPlcTaskType kTaskTypeOEM3 = 6;
inline constexpr tPlcTaskType kTaskTypeOEM4 = 7;
inline constexpr tPlcTaskType kTaskMax = 8;
inline constexpr tPlcTaskType kTaskGlobals = 80;
inline constexpr tPlcTaskType kTaskDirectGlobals = 81;
inline constexpr tPlcTaskType kTaskDummy = 257;
inline constexpr tPlcTaskState kTaskStateWait = 0;
inline constexpr tPlcTaskState kTaskStateSleep = 1;
inline constexpr tPlcTaskState kTaskStateRun = 2;
inline constexpr tPlcTaskState kTaskStateInterrupted = 4;

// ---------------------------------------------------------------------------------------------
// Task-definition table: payload of the type-5 segment, packed little-endian, read and written
// only at these byte offsets. 128-byte header, then one 106-byte entry per program index.

inline constexpr uint16_t kTdtHeaderSize = 128;
inline constexpr uint16_t kTdtEntrySize = 106;
inline constexpr uint16_t kTdtNameSize = 32;

// Header.
inline constexpr uint16_t kTdtOffPrjName = 0;
inline constexpr uint16_t kTdtOffResName = 32;
inline constexpr uint16_t kTdtOffIpVer = 64;  // m_IpVariante, m_IpOem, m_IpUmfang, m_IpRevision
inline constexpr uint16_t kTdtOffPlcVer = 68;
inline constexpr uint16_t kTdtOffCProgs = 72;
inline constexpr uint16_t kTdtOffCSegs = 74;
inline constexpr uint16_t kTdtOffMaxSegNr = 76;
inline constexpr uint16_t kTdtOffFlags = 78;
inline constexpr uint16_t kTdtOffPISize = 82;  // m_PI.m_cSize: process-image segment, header included
inline constexpr uint16_t kTdtOffPIStartInput = 84;
inline constexpr uint16_t kTdtOffPIStartOutput = 86;
inline constexpr uint16_t kTdtOffPIStartMarker = 88;
inline constexpr uint16_t kTdtOffNISize = 90;  // m_NI.m_cSize: network-image payload
inline constexpr uint16_t kTdtOffNIStartInput = 92;
inline constexpr uint16_t kTdtOffNIStartOutput = 94;
inline constexpr uint16_t kTdtOffBuildDate = 96;
inline constexpr uint16_t kTdtOffLoadDate = 100;
inline constexpr uint16_t kTdtOffAlignment = 104;

// Program entry, offsets within the entry.
inline constexpr uint16_t kTdtEntOffPgmName = 0;
inline constexpr uint16_t kTdtEntOffPrg = 32;
inline constexpr uint16_t kTdtEntOffTaskType = 34;
inline constexpr uint16_t kTdtEntOffTimeSpec = 36;
inline constexpr uint16_t kTdtEntOffNWDependencies = 40;
inline constexpr uint16_t kTdtEntOffPrgProperties = 44;
inline constexpr uint16_t kTdtEntOffMainInst = 48;
inline constexpr uint16_t kTdtEntOffFlags = 50;
inline constexpr uint16_t kTdtEntOffInstStackSize = 54;   // m_StackSizes.m_cInstStackSize
inline constexpr uint16_t kTdtEntOffAEStackEntrys = 56;   // m_StackSizes.m_cAEStackEntrys
inline constexpr uint16_t kTdtEntOffAEStackSize = 58;     // m_StackSizes.m_cAEStackSize
inline constexpr uint16_t kTdtEntOffExtAESize = 60;       // m_StackSizes.m_cExtAESize
inline constexpr uint16_t kTdtEntOffPISeg = 62;           // m_PISegments.m_Seg
inline constexpr uint16_t kTdtEntOffPIAndMask = 64;
inline constexpr uint16_t kTdtEntOffNISeg = 66;           // m_NISegments.m_Seg
inline constexpr uint16_t kTdtEntOffNIAndMask = 68;
inline constexpr uint16_t kTdtEntOffPrgVersion = 70;
inline constexpr uint16_t kTdtEntOffCSegs = 74;
inline constexpr uint16_t kTdtEntOffMaxSegNr = 76;
inline constexpr uint16_t kTdtEntOffPriority = 78;
inline constexpr uint16_t kTdtEntOffCurrentPrio = 80;
inline constexpr uint16_t kTdtEntOffTaskState = 82;
inline constexpr uint16_t kTdtEntOffTHandle = 88;
inline constexpr uint16_t kTdtEntOffTrigger = 92;
inline constexpr uint16_t kTdtEntOffRunMode = 96;
inline constexpr uint16_t kTdtEntOffConnected = 97;

// Offset of program index i's entry in the table payload.
constexpr std::size_t LzsTdtEntryOffset(uint16_t wPgmIndex_p)
{
    return kTdtHeaderSize + static_cast<std::size_t>(kTdtEntrySize) * wPgmIndex_p;
}

// ---------------------------------------------------------------------------------------------
// Status flags (wLzsSysFlags_l), changed only through LzsSysSetStatus (lzsstate.h).

using tLzsSysFlag = uint16_t;
inline constexpr tLzsSysFlag kLzsSysFlagReady = 0x0001;
inline constexpr tLzsSysFlag kLzsSysFlagLoggedIn = 0x0002;
inline constexpr tLzsSysFlag kLzsSysFlagDownload = 0x0004;
inline constexpr tLzsSysFlag kLzsSysFlagTaskDefTable = 0x0008;
inline constexpr tLzsSysFlag kLzsSysFlagSegTables = 0x0010;
inline constexpr tLzsSysFlag kLzsSysFlagResourceValid = 0x0020;
inline constexpr tLzsSysFlag kLzsSysFlagCmdSeen = 0x0040;
inline constexpr tLzsSysFlag kLzsSysFlagSwitchStop = 0x0080;
inline constexpr tLzsSysFlag kLzsSysFlagCmdPreset = 0x0100;
inline constexpr tLzsSysFlag kLzsSysFlagRestore = 0x0200;
inline constexpr tLzsSysFlag kLzsSysFlagEventTask = 0x1000;
inline constexpr tLzsSysFlag kLzsSysFlagRun = 0x2000;
inline constexpr tLzsSysFlag kLzsSysFlagNetError = 0x4000;
inline constexpr tLzsSysFlag kLzsSysFlagError = 0x8000;

// Mode word (tLzsStatus): the flags plus the derived bits 16 to 21.
using tLzsStatus = uint32_t;

// ---------------------------------------------------------------------------------------------
// Runtime control enumerations.

using tLzsStartMode = uint8_t;
inline constexpr tLzsStartMode kLzsInitUndef = 0;
inline constexpr tLzsStartMode kLzsInitColdStart = 1;
inline constexpr tLzsStartMode kLzsInitWarmStart = 2;
inline constexpr tLzsStartMode kLzsInitHotStart = 3;

using tLzsCtrLst = uint8_t;
inline constexpr tLzsCtrLst kLzsCtrStop = 0;
inline constexpr tLzsCtrLst kLzsCtrColdStart = 1;
inline constexpr tLzsCtrLst kLzsCtrWarmStart = 2;
inline constexpr tLzsCtrLst kLzsCtrHotStart = 3;
inline constexpr tLzsCtrLst kLzsCtrSingleCycle = 4;
inline constexpr tLzsCtrLst kLzsCtrClearSystem = 5;
inline constexpr tLzsCtrLst kLzsCtrActiveHotSwapMaster = 6;
inline constexpr tLzsCtrLst kLzsCtrRestoreDS = 255;

using tEventTaskType = uint8_t;
inline constexpr tEventTaskType kEventTaskUnknown = 0;
inline constexpr tEventTaskType kEventTaskColdStart = 1;
inline constexpr tEventTaskType kEventTaskWarmStart = 2;
inline constexpr tEventTaskType kEventTaskHotStart = 3;
inline constexpr tEventTaskType kEventTaskSingleCycleStart = 4;
inline constexpr tEventTaskType kEventTaskHardStop = 5;
inline constexpr tEventTaskType kEventTaskSoftStop = 6;
inline constexpr tEventTaskType kEventTaskSingleCycleStop = 7;
inline constexpr tEventTaskType kEventTaskProgExecError = 8;
inline constexpr tEventTaskType kEventTaskDivByZeroError = 9;
inline constexpr tEventTaskType kEventTaskArrayIndexError = 10;
inline constexpr tEventTaskType kEventTaskFwFbExecError = 11;
inline constexpr tEventTaskType kEventTaskWinShutdown = 12;
inline constexpr tEventTaskType kEventTaskBlueScreen = 13;
inline constexpr tEventTaskType kEventTaskIecCycleError = 14;
inline constexpr tEventTaskType kEventTaskRtxBaseTimerError = 15;

// States passed to LzsEnvRegisterSysState at every transition.
using tLzsSysState = uint8_t;
inline constexpr tLzsSysState kLzsStateLogin = 1;
inline constexpr tLzsSysState kLzsStateLogout = 2;
inline constexpr tLzsSysState kLzsStateReset = 3;
inline constexpr tLzsSysState kLzsStateHardStopReq = 4;
inline constexpr tLzsSysState kLzsStateSoftStopReq = 5;
inline constexpr tLzsSysState kLzsStateHardStopped = 6;
inline constexpr tLzsSysState kLzsStateSoftStopped = 7;
inline constexpr tLzsSysState kLzsStateColdStart = 8;
inline constexpr tLzsSysState kLzsStateWarmStart = 9;
inline constexpr tLzsSysState kLzsStateHotStart = 16;
inline constexpr tLzsSysState kLzsStateSingleCycle = 17;
inline constexpr tLzsSysState kLzsStateWinShutdownReq = 18;
inline constexpr tLzsSysState kLzsStateBlueScreenReq = 19;
inline constexpr tLzsSysState kLzsStateIecCycleReq = 20;
inline constexpr tLzsSysState kLzsStateRtxBaseTimerReq = 21;
inline constexpr tLzsSysState kLzsStateColdRestart = 129;
inline constexpr tLzsSysState kLzsStateWarmRestart = 130;
inline constexpr tLzsSysState kLzsStateDwlPrepare = 131;
inline constexpr tLzsSysState kLzsStateDwlLastSeg = 132;
inline constexpr tLzsSysState kLzsStateDwlComplete = 133;
inline constexpr tLzsSysState kLzsStateDwlFinished = 134;
inline constexpr tLzsSysState kLzsStateOnlChangePrepare = 135;
inline constexpr tLzsSysState kLzsStateOnlChangeComplete = 136;
inline constexpr tLzsSysState kLzsStateStartupTaskFinished = 137;
inline constexpr tLzsSysState kLzsStateDwlFailed = 138;
inline constexpr tLzsSysState kLzsStateRestoreDS = 255;

// First byte of every record in a receipt or requested-data answer.
using tLzsRecDataCode = uint8_t;
inline constexpr tLzsRecDataCode kLzsNoChange = 0;
inline constexpr tLzsRecDataCode kLzsStateChg = 1;
inline constexpr tLzsRecDataCode kLzsError = 2;
inline constexpr tLzsRecDataCode kLzsPflowData = 3;
inline constexpr tLzsRecDataCode kLzsWatchID = 5;
inline constexpr tLzsRecDataCode kLzsWatchData = 6;
inline constexpr tLzsRecDataCode kLzsResVer = 7;
inline constexpr tLzsRecDataCode kLzsPlcVer = 8;
inline constexpr tLzsRecDataCode kLzsErrInf = 9;
inline constexpr tLzsRecDataCode kLzsSegInf = 10;
inline constexpr tLzsRecDataCode kLzsBreakPointReached = 11;
inline constexpr tLzsRecDataCode kLzsBreakPointData = 12;
inline constexpr tLzsRecDataCode kLzsSysID = 13;
inline constexpr tLzsRecDataCode kLzsLockTime = 14;
inline constexpr tLzsRecDataCode kLzsDump = 15;
inline constexpr tLzsRecDataCode kLzsWatchIDList = 16;
inline constexpr tLzsRecDataCode kLzsExtCap = 17;
inline constexpr tLzsRecDataCode kLzsOEMVers = 18;
inline constexpr tLzsRecDataCode kLzsOnlineEditChangesApplied = 19;
inline constexpr tLzsRecDataCode kLzsSaveSystemCmdFinished = 20;
inline constexpr tLzsRecDataCode kLzsOEMData = 160;
inline constexpr tLzsRecDataCode kLzsRemovedWatchID = 165;
inline constexpr tLzsRecDataCode kLzsRawFileInf = 166;
inline constexpr tLzsRecDataCode kLzsForceID = 167;

// Data-server event callback: writes at most wBuffSize_p bytes at pBuff_p and returns the count
// written, 0 when there was nothing to write, 0xFFFF when its record does not fit.
using tEventCallback = uint16_t (*)(uint8_t bConnectionId_p, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t bMode_p);
inline constexpr uint16_t kLzsEventNoRoom = 0xFFFF;
