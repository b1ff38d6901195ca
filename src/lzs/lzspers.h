// Persistence image: the loaded resource written to one file and rebuilt from it, through a byte
// stream whose hooks the environment binds to the file on flash.
//
// Image (little-endian; every byte up to and including the version enters the CRC):
//   start delimiter 0xCAE2, length L of the task-definition segment (its m_HeaderSize + 128 +
//   106 x m_cProgs), the segment itself; per program index a block of the four stack numbers,
//   the slot count, the program number, the main instance and a record per slot that is not
//   skipped (0 = empty; or 1, the 32-bit size and the segment); end delimiter 0xCAE2; version 2;
//   the CRC-16/XMODEM of all that, low byte first.
#pragma once
#include <cstdint>

inline constexpr uint16_t kLzsPersDelimiter = 0xCAE2;
// A start or end delimiter of the older form; an image ending with it carries no check.
inline constexpr uint16_t kLzsPersDelimiterOld = 0xB38F;
inline constexpr uint16_t kLzsPersVersion = 2;

// Stream hooks, bound to the environment's file stream (oem/lzsenvpers.h). Tests and the fuzz
// target replace them with streams of their own.
extern uint8_t (*LzsPersSaveOpen)(const char* pszStorageName_p, uint32_t dwLength_p);
extern uint8_t (*LzsPersRestoreOpen)(const char* pszStorageName_p);
extern void (*LzsPersSaveByte)(uint8_t bByte_p);
extern uint8_t (*LzsPersRestoreByte)();
// 255 when the image is in place; 0 when it could not be completed.
extern uint8_t (*LzsPersSaveClose)();
extern void (*LzsPersRestoreClose)();
// 255 once the restore stream has run past its end.
extern uint8_t (*LzsPersRestoreAtEnd)();
// Puts the six (seven) hooks back to the environment's file stream.
void LzsPersBindFileStream();

extern uint32_t dwPersistenceCRC;

// 0; kLzsInvalidPgm (238) without a valid resource; kLzsPersSaveError (159), with
// kLzsSysFlagError, when the image cannot be opened or completed.
uint8_t LzsSaveSystem(const char* pszStorageName_p);
// 0 when a resource was restored; else 238 (no file, no memory for the table), kLzsPersCRCFailed
// (161: damaged or short image), kLzsPersVersionMismatch (160), kLzsNoMem (252), kLzsDwnldError
// (233: an image whose check is sound but whose contents do not fit together), or the error of
// a finishing step.
uint8_t LzsRestoreSystem(const char* pszStorageName_p);
// The size LzsSaveSystem writes for the loaded resource (0 without one).
uint32_t LzsGetPersistenceLength();

// Stream helpers; every byte passes through the CRC.
void LzsPersCRCByte(uint8_t bByte_p);
void LzsSaveWord(uint16_t wWord_p);
uint16_t LzsRestoreWord();
void LzsSaveDword(uint32_t dwDword_p);
uint32_t LzsRestoreDword();
// One segment record: 0 for null, else 1, the size and the bytes.
void LzsSaveSeg(const uint8_t* pSeg_p);
// The length and the bytes of the task-definition segment.
void LzsSaveTDSeg(const uint8_t* pSeg_p);

// CRC-16/XMODEM of a buffer (polynomial 0x1021, start 0, no reflection, no final XOR).
uint16_t LzsPersCRC16(const uint8_t* pData_p, uint32_t dwSize_p);
