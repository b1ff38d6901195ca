// The environment's side of the persistence image: the byte stream bound to the image file on
// flash, and the save command's record.
#pragma once
#include <cstdint>

// Saving never touches the image in place: the bytes go to a temporary file beside it
// (name + ".new"), which the close flushes to the medium and renames over the image, so a power
// loss leaves either the previous image or the new one.
//
// Opens the temporary file; 255, or 0 after "open zorv save file failed(%s).\n". The name and
// the expected length are not used: the file is always LzsEnvGetStorageName().
uint8_t LzsEnvSaveOpen(const char* pszStorageName_p, uint32_t dwLength_p);
// Buffers one byte; a failed write prints "write files failed" (once per image) and the save
// carries on, but the close then refuses to put the damaged file in place.
void LzsEnvSaveByte(uint8_t bByte_p);
// Flushes, syncs, closes and renames the file over the image and syncs the directory. 255 when
// the new image is in place; 0 when any step failed (the previous image is left as it was).
uint8_t LzsEnvSaveClose();

// Opens the image read-only; 255, or 0 after "open zorv restore file failed(%s).\n".
uint8_t LzsEnvRestoreOpen(const char* pszStorageName_p);
// The next byte; 0 at the end of the file or when no file is open.
uint8_t LzsEnvRestoreByte();
// 255 once a read went past the end of the file (or failed), else 0.
uint8_t LzsEnvRestoreAtEnd();
void LzsEnvRestoreClose();

// Command 43: queues the record kLzsSaveSystemCmdFinished (20) and its result byte (0) for the
// next receipt. It does not write the image. Returns 0.
uint8_t LzsEnvSaveSystemCmd();
uint16_t LzsEnvSaveSystemCmdCallback(uint8_t bConnectionId_p, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t bMode_p);
