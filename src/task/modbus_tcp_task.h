// Modbus TCP server on port NET_PORT[0] + 2: an accepting thread and one thread per connection.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr int MODBUS_TCP_PORT_OFFSET = 2;
inline constexpr int MODBUS_TCP_BACKLOG = 10;
inline constexpr std::size_t MODBUS_TCP_BUF = 1024;   // receive and response buffer of a connection
inline constexpr std::size_t MBAP_LEN = 6;            // transaction, protocol, length; the unit byte follows
inline constexpr int MODBUS_TCP_IDLE_MS = 300000;     // a connection silent this long is closed
// Stack of a connection thread: its buffers and the engine need a few KiB. The default (8 MiB)
// would let a few hundred connections use up the board's 32-bit address space.
inline constexpr std::size_t MODBUS_TCP_STACK = 64 * 1024;

// Result of turning received bytes into responses.
struct ModbusTcpAck {
    uint16_t response = 0;    // response bytes written
    uint16_t consumed = 0;    // received bytes used up; the rest is the start of an incomplete request
    bool more = false;        // complete requests remain whose responses did not fit this time:
                              // send the responses, then process again (ModbusTcpConn::resume)
    bool bad_length = false;  // a length field that can never fit the buffer: close the connection
};

// Answers every complete request in `rx_buf` (each behind its 6-byte header) into `tx_buf`, in
// order. A request whose bytes have not all arrived is left unconsumed, to be completed by the
// next read: TCP is a byte stream and may split a request anywhere. A request is executed only
// when the largest response still fits `tx_buf`; otherwise it and those behind it stay
// unconsumed (`more`), so that every request is executed once and answered once, in order.
ModbusTcpAck make_modbus_ack(std::span<const uint8_t> rx_buf, std::span<uint8_t> tx_buf);

// Receive side of one connection: the buffers and the bytes of an incomplete request carried
// over from earlier reads.
struct ModbusTcpConn {
    std::array<uint8_t, MODBUS_TCP_BUF> rx{};
    std::array<uint8_t, MODBUS_TCP_BUF> tx{};
    std::size_t fill = 0;

    // Where the next read goes; never empty, since a request that could fill the buffer
    // without completing is refused (bad_length).
    std::span<uint8_t> space() { return std::span<uint8_t>(rx).subspan(fill); }
    // `n` bytes were read into space(): answers every complete request (responses in tx) and
    // keeps the start of an incomplete one for the next read.
    ModbusTcpAck received(std::size_t n);
    // After an answer with `more`, once tx has been sent: the requests that did not fit.
    ModbusTcpAck resume() { return received(0); }
};

// Serves the connection `fd` until the peer closes, an error, or `idle_ms` without data; then
// closes the descriptor.
void modbus_tcp_serve(int fd, int idle_ms);

// Thread entries: the listener (argument: interface index 0 or 1) and one connection (argument:
// the accepted descriptor, by value).
void* modbus_tcp_task(void* arg_p);
void* modbus_tcp_thread(void* arg);
