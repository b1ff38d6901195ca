// Byte-stream adapter of the programming-system link: the reception ring fed by the TCP
// receive thread and the serial tunnel, the current connection and the writes to it.
#pragma once
#include <cstdint>

// The ring: 1024 bytes, empty when both indices are equal, so it holds at most 1023 unread
// bytes. A block of the link must fit into it whole (see netv24).
inline constexpr int ZORV_RX_BUF_SIZE = 1024;
inline constexpr int ZORV_RX_CAPACITY = ZORV_RX_BUF_SIZE - 1;

// ---- The current connection (TCP socket or serial port of the tunnel), -1 (or 0) when none. It is
// owned here together with its lock (zorv_sem): each of these takes the lock, so a change of
// connection is never interleaved with an append or a reply, and a reply always goes to the
// descriptor that delivered the latest bytes.

// Make `fd` the current connection.
void ser_com_attach(int fd);
// Connection `fd` has ended: it stops being the current connection, unless another one has
// taken over since, and if it delivered the latest bytes its stream is marked as ended, so
// that a block it left unfinished is not completed with the next connection's bytes.
// Returns 1 when `fd` was the current connection, 0 otherwise.
int ser_com_detach(int fd);
// The current connection; -1 when none.
int ser_com_fd();
// The producers (the TCP receive thread and the serial reception threads): `len` bytes
// received from `fd` make it the current connection and are appended to the ring, in one
// step under the lock. Unread bytes are never overwritten: what does not fit is dropped and
// the stream is marked as broken at that point. Returns `len`.
int ser_com_receive(int fd, const uint8_t* buf, int len);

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
// link more than once in one process; no producer may be running.
void zorv_rx_reset();

// Write `head` and then `data` to the current connection as one write under the lock.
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
