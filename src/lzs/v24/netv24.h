// Block link to the programming system: command and data blocks assembled from the reception
// ring, the acknowledge of each block, and the frames sent back.
//
// Block from the programming system: 4-byte package size (not evaluated), 2-byte chunk size
// (bytes after the 7-byte header), flags (high nibble set in a package's first chunk, low
// nibble 0xF in its last), then in a first chunk one type byte (counted in the chunk size),
// then the data. Each block is acknowledged with the single byte 0xF0.
// Frame to the programming system: 4-byte length (data + 1), 1 type byte, the data.
#pragma once
#include <cstdint>

// Results are runtime error codes: 0 success; 253 (kLzsModeErr) nothing complete yet;
// 250 (kLzsNetRecSizeError) any error.
inline constexpr uint8_t kNetBlockHeadSize = 7;
inline constexpr uint8_t kNetFrameHeadSize = 5;
inline constexpr uint16_t kNetMaxFrameData = 65530;
inline constexpr uint8_t kNetAck = 0xF0;
// How long the rest of a block that has begun to arrive is waited for while its connection
// stays open. TCP may split a block anywhere; a serial tunnel delivers it frame by frame.
inline constexpr uint32_t kNetBlockWaitMs = 5000;

// Modes 0 (start-up), 1 (after a log-out) and 2 (after a link failure) reset the link state
// and open the device; other modes do nothing. Never touches the ring or the connection.
uint8_t NetInitialize(uint8_t bInitMode_p, void* pInitData_p);
// Closes the device (255 at shut-down and after a log-out, 254 after a link failure).
uint8_t NetShutDown(uint8_t bDownMode_p);
// Arms reception: the data of the next blocks go to `pData_p`, at most `dwDataSize_p` bytes in
// all. Type and time-out are not used.
uint8_t NetRecData(uint8_t* pData_p, uint32_t dwDataSize_p, uint8_t bDataType_p, uint32_t dRxTimeOut_p);
// Bytes stored into the buffer given to the last NetRecData so far.
uint32_t NetGetRecDataSize();
// Takes one block from the ring if it is there whole: 0 when the last chunk of a package was
// stored and acknowledged, 253 when nothing is complete yet or a chunk other than the last was
// stored and acknowledged, 250 when a block was broken and has been dropped.
uint8_t NetGetRxStatus();
// Sends one frame; 0 (also when there is no connection: the frame is dropped) or 250.
uint8_t NetSendData(const uint8_t* pData_p, uint16_t wDataSize_p, uint8_t bDataType_p, uint32_t dTxTimeOut_p);
// Writes the acknowledge byte; 0 if it was written, else 250.
uint8_t NetSendAck();

// The millisecond tick the block wait is measured with (LzsEnvGetTickCount unless a test
// gives its own; null restores it).
void NetSetTickSource(uint32_t (*pfnTick_p)());
