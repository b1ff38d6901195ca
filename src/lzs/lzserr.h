// Result codes of the runtime (tLzsErrorCode), of the interpreter (tIpErrorCode) and of firmware
// function blocks (kIec...), with the error numbers and texts reported to the programming system.
#pragma once
#include <array>
#include <cstdint>

// Result of every runtime operation: 0 = success, errors counted down from 255. Codes 212 and 214
// to 217 are not named and have no text; nor has the vendor range 108 to 127.
using tLzsErrorCode = uint8_t;
// Success has its own row in LzsErrTab_l (number 0, "PLC is working normal"), so a lookup of 0
// never falls back to StdErr_l.
inline constexpr tLzsErrorCode kLzsSuccess = 0;
// Code 255 has a row with number 1, so StdErr_l, which carries the same code with number 2,
// answers only for codes that no table row holds.
inline constexpr tLzsErrorCode kLzsGeneralError = 255;
// Each of the 80 named runtime codes on the lines from here to kLzsPersSaveError has exactly one
// row in LzsErrTab_l. The rows are not in code order, so the position of a row says nothing about
// its code.
inline constexpr tLzsErrorCode kLzsUnknownCmd = 254;
// Wrong mode (253) reports 1014, while a run/stop switch set to STOP (kLzsModeConflict, 248)
// reports 1001. The two codes carry different texts.
inline constexpr tLzsErrorCode kLzsModeErr = 253;
inline constexpr tLzsErrorCode kLzsNoMem = 252;
// The network codes are spread over three number groups: 251 and 250 give 1015 and 1016, 247 gives
// 1103, and 246 to 239 give the 1500 block. For example, 245 gives 1501 but 246 gives 1508.
inline constexpr tLzsErrorCode kLzsNetError = 251;
// The force handlers return this when the receipt cannot take their three-byte id record. Its text
// is number 1016.
inline constexpr tLzsErrorCode kLzsNetRecSizeError = 250;
// Adding a force entry to a full force table returns this, so force and watch share the text "No
// free watch ID available" (1012).
inline constexpr tLzsErrorCode kLzsNoWatchTabEntry = 249;
inline constexpr tLzsErrorCode kLzsModeConflict = 248;
inline constexpr tLzsErrorCode kLzsNetErrorLastSession = 247;
inline constexpr tLzsErrorCode kLzsNetErrorInOfflineMode = 246;
inline constexpr tLzsErrorCode kLzsNetInitError = 245;
inline constexpr tLzsErrorCode kLzsNetIoError = 244;
inline constexpr tLzsErrorCode kLzsNetInvalidNodeID = 243;
inline constexpr tLzsErrorCode kLzsNetVarCfgError = 242;
inline constexpr tLzsErrorCode kLzsNetNIOverflow = 241;
inline constexpr tLzsErrorCode kLzsNetInvalidIpCfg = 240;
inline constexpr tLzsErrorCode kLzsNetRemoteNodeCfgError = 239;
// The force handlers translate the locator's kLzsInvalidPgmNr (237, number 1008) into this code
// (238, number 1004).
inline constexpr tLzsErrorCode kLzsInvalidPgm = 238;
inline constexpr tLzsErrorCode kLzsInvalidPgmNr = 237;
inline constexpr tLzsErrorCode kLzsInvalidSegNr = 236;
inline constexpr tLzsErrorCode kLzsInvalidSegType = 235;
// A segment slot that is already filled is reported as number 1011.
inline constexpr tLzsErrorCode kLzsSegDuplicate = 234;
inline constexpr tLzsErrorCode kLzsDwnldError = 233;
inline constexpr tLzsErrorCode kLzsConfigError = 232;
inline constexpr tLzsErrorCode kLzsInvalidModCfg = 231;
inline constexpr tLzsErrorCode kLzsHardwareError = 230;
inline constexpr tLzsErrorCode kLzsProcImgRdWrError = 229;
inline constexpr tLzsErrorCode kLzsTimerTaskError = 228;
inline constexpr tLzsErrorCode kLzsIOConfigError = 227;
inline constexpr tLzsErrorCode kLzsUplErrorNotEnabled = 226;
// This code reports 1635, in the 1600 block, although its value lies among the codes of the 1000
// block.
inline constexpr tLzsErrorCode kLzsMaintenanceModeErr = 225;
// No constant holds 224, which lies between 225 and 223, nor 221, which lies between 222 and 220.
// A lookup of either has no row.
inline constexpr tLzsErrorCode kLzsIpVerError = 223;
// Interpreter failures arrive through this code (1020) or through kLzsNcExecError (1021). The
// detail is kept in Error_g as a tIpErrorCode.
inline constexpr tLzsErrorCode kLzsIpExecError = 222;
inline constexpr tLzsErrorCode kLzsNcExecError = 220;
inline constexpr tLzsErrorCode kLzsCycleLengthExceeded = 219;
inline constexpr tLzsErrorCode kLzsRtxBaseTimerLengthExceeded = 218;
// Number 1025 asks for the controller to be stopped first. The next named code is 211, so 212 has
// no constant.
inline constexpr tLzsErrorCode kLzsNotValidInRunState = 213;
inline constexpr tLzsErrorCode kLzsNoBkupMem = 211;
inline constexpr tLzsErrorCode kLzsNoHDMem = 210;
inline constexpr tLzsErrorCode kLzsHistNoFreeEntry = 209;
inline constexpr tLzsErrorCode kLzsHistInvalidID = 208;
inline constexpr tLzsErrorCode kLzsNoBreakpointError = 207;
inline constexpr tLzsErrorCode kLzsMaxBreakpointsError = 206;
inline constexpr tLzsErrorCode kLzsBreakpointNotFoundError = 205;
// For the codes from 204 down to 191, the number is 1808 minus the code. For example,
// kLzsDwlDSSizeError 200 gives 1608 and kLzsHistMaxHistSettingError 191 gives 1617.
inline constexpr tLzsErrorCode kLzsDwlTDTError = 204;
inline constexpr tLzsErrorCode kLzsMoveSegmentError = 203;
inline constexpr tLzsErrorCode kLzsDwlNoLinkerTableError = 202;
inline constexpr tLzsErrorCode kLzsDwlAlignmentError = 201;
inline constexpr tLzsErrorCode kLzsDwlDSSizeError = 200;
inline constexpr tLzsErrorCode kLzsDwlReadSegAddrError = 199;
inline constexpr tLzsErrorCode kLzsDwlResourceReplaceError = 198;
inline constexpr tLzsErrorCode kLzsDwlNoSegTabError = 197;
inline constexpr tLzsErrorCode kLzsDwlProcDataError = 196;
inline constexpr tLzsErrorCode kLzsDwlNoCopyTableError = 195;
inline constexpr tLzsErrorCode kLzsHistMaxHistError = 194;
inline constexpr tLzsErrorCode kLzsHistSizeError = 193;
inline constexpr tLzsErrorCode kLzsHistMutexError = 192;
inline constexpr tLzsErrorCode kLzsHistMaxHistSettingError = 191;
// The raw-file codes leave the 1600 block: 190, 189 and 188 give 1201, 1202 and 1203.
inline constexpr tLzsErrorCode kLzsRawFileWriteError = 190;
inline constexpr tLzsErrorCode kLzsRawFileReadError = 189;
inline constexpr tLzsErrorCode kLzsRawFileDeleteError = 188;
// Code 187 gives 1636, the last row of LzsErrTab_l. Codes 186 to 176 have no constant.
inline constexpr tLzsErrorCode kLzsDwlPISizeMismatchError = 187;
// For the codes from 175 down to 159, the number is 1793 minus the code; for example, 163 gives
// 1630. The force handlers return this code when the locator reports kLzsWatchTypeError.
inline constexpr tLzsErrorCode kLzsForceTypeError = 175;
inline constexpr tLzsErrorCode kLzsWatchTypeError = 174;
inline constexpr tLzsErrorCode kLzsWatchDeleteError = 173;
inline constexpr tLzsErrorCode kLzsInterpreterError = 172;
inline constexpr tLzsErrorCode kLzsParamValueError = 171;
inline constexpr tLzsErrorCode kLzsProcImgError = 170;
inline constexpr tLzsErrorCode kLzsLoginStatusError = 169;
inline constexpr tLzsErrorCode kLzsLogoutStatusError = 168;
inline constexpr tLzsErrorCode kLzsWriteSegAddrError = 167;
inline constexpr tLzsErrorCode kLzsSaveTempSegError = 166;
inline constexpr tLzsErrorCode kLzsNccExecFrmwFnctError = 165;
inline constexpr tLzsErrorCode kLzsNccStubError = 164;
// Codes 163 and 162 lie outside the interpreter's range of 242 to 255, so when Error_g holds them
// they cannot be mistaken for a tIpErrorCode value.
inline constexpr tLzsErrorCode kLzsIStackError = 163;
inline constexpr tLzsErrorCode kLzsIStackError2 = 162;
// The persistence codes 161, 160 and 159 give 1632, 1633 and 1634.
inline constexpr tLzsErrorCode kLzsPersCRCFailed = 161;
inline constexpr tLzsErrorCode kLzsPersVersionMismatch = 160;
inline constexpr tLzsErrorCode kLzsPersSaveError = 159;
// vendor range, no texts on this board
inline constexpr tLzsErrorCode kLzsOemError01 = 127;
// The vendor codes continue one below the other down to kLzsOemError20 = 108, twenty codes in all.
// None of them has a row in LzsErrTab_l.
inline constexpr tLzsErrorCode kLzsOemError02 = 126;
inline constexpr tLzsErrorCode kLzsOemError03 = 125;
inline constexpr tLzsErrorCode kLzsOemError04 = 124;
inline constexpr tLzsErrorCode kLzsOemError05 = 123;
inline constexpr tLzsErrorCode kLzsOemError06 = 122;
inline constexpr tLzsErrorCode kLzsOemError07 = 121;
inline constexpr tLzsErrorCode kLzsOemError08 = 120;
inline constexpr tLzsErrorCode kLzsOemError09 = 119;
inline constexpr tLzsErrorCode kLzsOemError10 = 118;
inline constexpr tLzsErrorCode kLzsOemError11 = 117;
inline constexpr tLzsErrorCode kLzsOemError12 = 116;
inline constexpr tLzsErrorCode kLzsOemError13 = 115;
inline constexpr tLzsErrorCode kLzsOemError14 = 114;
inline constexpr tLzsErrorCode kLzsOemError15 = 113;
inline constexpr tLzsErrorCode kLzsOemError16 = 112;
inline constexpr tLzsErrorCode kLzsOemError17 = 111;
inline constexpr tLzsErrorCode kLzsOemError18 = 110;
inline constexpr tLzsErrorCode kLzsOemError19 = 109;
inline constexpr tLzsErrorCode kLzsOemError20 = 108;

// Interpreter errors, held in Error_g and returned by IpCycle; reported through kLzsIpExecError
// (222) or kLzsNcExecError (220). The instance-stack errors 163 and 162 of tLzsErrorCode are also
// carried in Error_g.
using tIpErrorCode = uint8_t;
// kIpOK has no row in IpErrTab_l.
inline constexpr tIpErrorCode kIpOK = 0;
// Interpreter values overlap runtime values: 255 here means unknown command (2006), but in
// LzsErrTab_l it means general error (1). The table to search depends on which kind of code is
// held, not on its value.
inline constexpr tIpErrorCode kIpTaskCmdInvalid = 255;
inline constexpr tIpErrorCode kIpOpcodeInvalid = 254;
inline constexpr tIpErrorCode kIpOpcodeNotSupported = 253;
inline constexpr tIpErrorCode kIpExtensionInvalid = 252;
inline constexpr tIpErrorCode kIpDivisionByZero = 251;
inline constexpr tIpErrorCode kIpArryIndexInvalid = 250;
// LzsExecFrmwFnct sets this code when a block fails. It has no row in IpErrTab_l; the message
// comes from the block's own result code.
inline constexpr tIpErrorCode kIpFirmwareExecError = 249;
inline constexpr tIpErrorCode kIpPflowNotAvailable = 248;
inline constexpr tIpErrorCode kIpInvalidBitRef = 247;
inline constexpr tIpErrorCode kIpErrorRestoreData = 246;
inline constexpr tIpErrorCode kIpNoValidArrElementSize = 245;
inline constexpr tIpErrorCode kIpInvalidStructSize = 244;
// The rows of IpErrTab_l are not in code order: division by zero (251) is the first row (2001),
// while modulo zero (243) gives 2012.
inline constexpr tIpErrorCode kIpModuloZero = 243;
inline constexpr tIpErrorCode kIpArrElemNotSupported = 242;

// Results of firmware functions and function blocks; anything but kIecOK fails the call.
using tIecErrorCode = uint8_t;
// LzsExecFrmwFnct returns 255 (success) only when a block gives back this value.
inline constexpr tIecErrorCode kIecOK = 0;
inline constexpr tIecErrorCode kIecGeneralError = 255;
// LzsExecFrmwFnct also substitutes this code when a block number lies beyond its table's count or
// names a null entry.
inline constexpr tIecErrorCode kIecFBNotSupported = 254;
inline constexpr tIecErrorCode kIecHardwareError = 253;
// controller-specific block results
inline constexpr tIecErrorCode kIecOemError01 = 127;
// These use the same values, 127 to 108, as kLzsOemError01 to 20. Both aliases are uint8_t, so the
// compiler does not keep the two sets apart.
inline constexpr tIecErrorCode kIecOemError02 = 126;
inline constexpr tIecErrorCode kIecOemError03 = 125;
inline constexpr tIecErrorCode kIecOemError04 = 124;
inline constexpr tIecErrorCode kIecOemError05 = 123;
inline constexpr tIecErrorCode kIecOemError06 = 122;
inline constexpr tIecErrorCode kIecOemError07 = 121;
inline constexpr tIecErrorCode kIecOemError08 = 120;
inline constexpr tIecErrorCode kIecOemError09 = 119;
inline constexpr tIecErrorCode kIecOemError10 = 118;
inline constexpr tIecErrorCode kIecOemError11 = 117;
inline constexpr tIecErrorCode kIecOemError12 = 116;
inline constexpr tIecErrorCode kIecOemError13 = 115;
inline constexpr tIecErrorCode kIecOemError14 = 114;
inline constexpr tIecErrorCode kIecOemError15 = 113;
inline constexpr tIecErrorCode kIecOemError16 = 112;
inline constexpr tIecErrorCode kIecOemError17 = 111;
inline constexpr tIecErrorCode kIecOemError18 = 110;
inline constexpr tIecErrorCode kIecOemError19 = 109;
inline constexpr tIecErrorCode kIecOemError20 = 108;

// One row of an error table: code (the key), the number shown to the user and the text.
struct tLzsErrTabEntry {
    // This is the search key. It is unique within each table because each row uses a different
    // named constant.
    uint8_t m_bErrCode;
    // Numbers are grouped by subject: 0 to 2 general, the 1000 to 1600 blocks for runtime errors,
    // and the 2000 block for interpreter errors.
    uint32_t m_dErrNum;
    // A text can hold CR LF to give a two-line message, as the rows for kLzsNoMem and
    // kLzsNoBkupMem do.
    const char* m_pErrStr;
};

// Runtime errors, searched from the first row; the texts are the controller's vocabulary and
// are kept byte for byte, misspellings included.
inline constexpr std::array<tLzsErrTabEntry, 80> LzsErrTab_l{{
    {kLzsSuccess, 0, "PLC is working normal"},
    {kLzsGeneralError, 1, "GENERAL ERROR!"},
    {kLzsModeConflict, 1001, "Local Run/Stop-Switch on PLC set to <STOP>"},
    {kLzsNoMem, 1002, "Out of program memory\r\nProgram execution not possible"},
    {kLzsHardwareError, 1003, "Hardware error"},
    {kLzsInvalidPgm, 1004, "No valid program"},
    {kLzsDwnldError, 1005, "Download of invalid data"},
    {kLzsConfigError, 1006, "Configuration error/wrong program"},
    {kLzsInvalidModCfg, 1007, "Module configuration error"},
    {kLzsInvalidPgmNr, 1008, "Invalid program number"},
    {kLzsInvalidSegNr, 1009, "Invalid segment number"},
    {kLzsInvalidSegType, 1010, "Invalid segment type"},
    {kLzsSegDuplicate, 1011, "segment already on PLC"},
    {kLzsNoWatchTabEntry, 1012, "No free watch ID available"},
    {kLzsUnknownCmd, 1013, "Invalid command received"},
    {kLzsModeErr, 1014, "Action not valid.Wrong mode"},
    {kLzsNetError, 1015, "General network error"},
    {kLzsNetRecSizeError, 1016, "accepted receipt too small"},
    {kLzsProcImgRdWrError, 1017, "Error reading/writing process image"},
    {kLzsTimerTaskError, 1018, "Timertask error"},
    {kLzsIpVerError, 1019, "Wrong kernal version"},
    {kLzsIpExecError, 1020, "Error calling kernal"},
    {kLzsNcExecError, 1021, "Error calling native code"},
    {kLzsNoBkupMem, 1022, "Out of backup memory (EEPROM/Flash)\r\nProgram will be lost on power down"},
    {kLzsIOConfigError, 1023, "Error in I/O-Configuration"},
    {kLzsNoHDMem, 1024, "Out of user disk space\r\nDownload of raw file failed"},
    {kLzsNotValidInRunState, 1025, "Invalid action-switch PLC to stop first"},
    {kLzsCycleLengthExceeded, 1101, "RUN TIME ERROR: cycle length exceeded"},
    {kLzsRtxBaseTimerLengthExceeded, 1102, "RUN TIME ERROR: RTX BaseTimer length exceeded"},
    {kLzsNetErrorLastSession, 1103, "The previous Online Session was interrupted unexpectedly"},
    {kLzsUplErrorNotEnabled, 1104, "UPLOAD ERROR: Resource does not contain upload information"},
    {kLzsHistNoFreeEntry, 1105, "No free hist ID avaialable"},
    {kLzsHistInvalidID, 1106, "Invalid hist ID"},
    {kLzsRawFileWriteError, 1201, "Writing of RawFile failed (disk full, write protected, etc.)"},
    {kLzsRawFileReadError, 1202, "Reading of RawFile failed (file does not exist, no permission, etc.) \r\nTry to download again."},
    {kLzsRawFileDeleteError, 1203, "Deleting of RawFile failed (file is r/o, no permission, etc.)"},
    {kLzsNetInitError, 1501, "Network configuration error"},
    {kLzsNetIoError, 1502, "Network error in IO-Process communication"},
    {kLzsNetInvalidNodeID, 1503, "Invalid Node Address selected for this PLC"},
    {kLzsNetVarCfgError, 1504, "Invalid configuration for Network Variables (incorrect DCF)"},
    {kLzsNetNIOverflow, 1505, "Network Image overflow (too many network variables defined)"},
    {kLzsNetInvalidIpCfg, 1506, "Invalid IP configuration selected (MAC-Addr, IP-Addr, Subnet-Mask)"},
    {kLzsNetRemoteNodeCfgError, 1507, "Remote Node configuration error, for details see Error Logfile"},
    {kLzsNetErrorInOfflineMode, 1508, "A network error was occured during the PLC offline state"},
    {kLzsNoBreakpointError, 1601, "No breakpoint"},
    {kLzsMaxBreakpointsError, 1602, "Maximum number of breakpoints reached"},
    {kLzsBreakpointNotFoundError, 1603, "Breakpoint not found"},
    {kLzsDwlTDTError, 1604, "TDT error"},
    {kLzsMoveSegmentError, 1605, "Error moving segment"},
    {kLzsDwlNoLinkerTableError, 1606, "Linker table error"},
    {kLzsDwlAlignmentError, 1607, "Alignment error"},
    {kLzsDwlDSSizeError, 1608, "DS size error"},
    {kLzsDwlReadSegAddrError, 1609, "Error reading segment address"},
    {kLzsDwlResourceReplaceError, 1610, "Resource replace error"},
    {kLzsDwlNoSegTabError, 1611, "No segment table"},
    {kLzsDwlProcDataError, 1612, "Download procdata error"},
    {kLzsDwlNoCopyTableError, 1613, "No copy table"},
    {kLzsHistMaxHistError, 1614, "Maximum number of history entries reached"},
    {kLzsHistSizeError, 1615, "Historical data size error"},
    {kLzsHistMutexError, 1616, "Historical data mutex error"},
    {kLzsHistMaxHistSettingError, 1617, "LZS_MAXHIST is set too high"},
    {kLzsForceTypeError, 1618, "Unsupported force type"},
    {kLzsWatchTypeError, 1619, "Unsupported watch type"},
    {kLzsWatchDeleteError, 1620, "Error deleting watch entry"},
    {kLzsInterpreterError, 1621, "Interpreter error"},
    {kLzsParamValueError, 1622, "Parameter value error"},
    {kLzsProcImgError, 1623, "Process image error"},
    {kLzsLoginStatusError, 1624, "Status error on login"},
    {kLzsLogoutStatusError, 1625, "Status error on logout"},
    {kLzsWriteSegAddrError, 1626, "Error writing segment address"},
    {kLzsSaveTempSegError, 1627, "Error saving temporary segment"},
    {kLzsNccExecFrmwFnctError, 1628, "NC firmware execution error"},
    {kLzsNccStubError, 1629, "Undefined stub called in native code"},
    {kLzsIStackError, 1630, "Instance stack overflow"},
    {kLzsIStackError2, 1631, "Instance stack underflow"},
    {kLzsPersCRCFailed, 1632, "CRC Error reading persistence."},
    {kLzsPersVersionMismatch, 1633, "Version mismatch between target system and persistence"},
    {kLzsPersSaveError, 1634, "Saving persistence failed!"},
    {kLzsMaintenanceModeErr, 1635, "No maintenance mode !"},
    {kLzsDwlPISizeMismatchError, 1636, "Process image size changed"},
}};

// Interpreter errors.
inline constexpr std::array<tLzsErrTabEntry, 13> IpErrTab_l{{
    {kIpDivisionByZero, 2001, "RUN TIME ERROR: division by zero"},
    {kIpArryIndexInvalid, 2002, "RUN TIME ERROR: invalid array index"},
    {kIpOpcodeInvalid, 2003, "RUN TIME ERROR: invalid opcode"},
    {kIpOpcodeNotSupported, 2004, "RUN TIME ERROR: opcode not supported"},
    {kIpExtensionInvalid, 2005, "RUN TIME ERROR: invalid extension"},
    {kIpTaskCmdInvalid, 2006, "RUN TIME ERROR: unknown command"},
    {kIpPflowNotAvailable, 2007, "Kernel without powerflow"},
    {kIpInvalidBitRef, 2008, "Invalid bit reference"},
    {kIpErrorRestoreData, 2009, "Error restoring data"},
    {kIpNoValidArrElementSize, 2010, "Invalid array element size"},
    {kIpInvalidStructSize, 2011, "Invalid struct size"},
    {kIpModuloZero, 2012, "RUN TIME ERROR: modulo zero, result undefined"},
    {kIpArrElemNotSupported, 2013, "Arrays of this type not supported"},
}};

// The answer for every code that no table holds.
inline constexpr tLzsErrTabEntry StdErr_l{255, 2, "UNSPECIFIED ERROR!"};

// The firmware-block table (FBErrTab_l) holds writable message templates and lives in lzsinfo.cpp.
