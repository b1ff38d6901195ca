// Byte-stream adapter of the programming-system link: the reception ring fed by the TCP
// receive thread and the serial tunnel, the current connection and the writes to it.
#pragma once
#include <cstdint>

// The ring: 1024 bytes, empty when both indices are equal, so it holds at most 1023 unread
// bytes. A block of the link must fit into it whole (see netv24).
inline constexpr int ZORV_RX_BUF_SIZE = 1024;
inline constexpr int ZORV_RX_CAPACITY = ZORV_RX_BUF_SIZE - 1;

// Descriptor of the current connection (TCP socket or serial port); -1 (or 0) when none.
// Guarded by zorv_sem.
extern int zorv_net_com_fd;

// ---- Producers: the TCP receive thread and the serial reception threads, always while
// holding zorv_sem and after setting zorv_net_com_fd to the descriptor the bytes came from.

// Append `len` bytes to the ring. Unread bytes are never overwritten: what does not fit is
// dropped and the stream is marked as broken at that point. Returns `len`.
int write_to_zorv(const uint8_t* buf, int len);
// Connection `fd` has ended: if it delivered the latest bytes, mark the end of its stream, so
// that a block it left unfinished is not completed with the next connection's bytes.
void zorv_rx_end_stream(int fd);

// ---- Consumer: the main thread (the runtime's command step) only, without zorv_sem.

// Move up to `len` unread bytes into `buf`; the count (0 when empty).
int zorv_read(uint8_t* buf, int len);
// Unread bytes that belong to the stream being read: up to the next end mark (`ends` set),
// or all unread bytes while the stream goes on (`ends` clear).
int zorv_rx_stream(bool& ends);
// Copy up to `len` unread bytes without consuming them; the count.
int zorv_rx_peek(uint8_t* buf, int len);
// Consume `len` unread bytes (fewer if fewer are there).
void zorv_rx_skip(int len);
// Bytes consumed so far (modulo 2^32): names the read position.
uint32_t zorv_rx_position();
// Whether a stream has ended at or after read position `position` (its connection changed or
// ended, or bytes were lost there): what was read before it cannot be continued.
bool zorv_rx_ended_since(uint32_t position);
// Forget everything unread and any mark (start-up state). For tests and tools that run the
// link more than once in one process; no producer may be running. Takes zorv_sem.
void zorv_rx_reset();

// Write `head` and then `data` to the current connection as one write while holding zorv_sem.
// Returns the bytes written, 0 when there is no connection, -1 on error ("error in write").
// A socket write never waits: a reply that the socket cannot take whole ends the connection,
// so that a peer that does not read can never stall the main loop.
int zorv_net_send(const uint8_t* head, int head_len, const uint8_t* data, int data_len);

// ---- The serial-port interface the block layer was written against. The device number is
// ignored: there is one link.

struct tComStat {
    uint32_t status;
    uint32_t cbInQue;
    uint32_t cbOutQue;
};

int SerOpenComm(int iDeviceNumber);                                    // 1
int SerCloseComm(int idComDev);                                        // 0, nothing else
int SerFlushComm(int idComDev, int fnQueue);                           // 0, nothing else
int SerSetTimeout(uint32_t interval, uint32_t total);                  // 0, nothing else
int SerGetCommError(int idComDev, tComStat* lpStat);                   // zeroes *lpStat, 0
// Up to `cbRead` bytes from the ring; never waits. The count.
int16_t SerReadComm(int idComDev, uint8_t* cpBuf, uint16_t cbRead);
// `cbWrite` bytes to the current connection with one write (zorv_net_send); 0 without a
// connection, -1 on error. Counts above 32767 are reported as 32767.
int16_t SerWriteComm(int idComDev, const uint8_t* cpBuf, uint16_t cbWrite);
