// Configuration protocol servers: TCP on port NET_PORT[0] (one client at a time) and UDP on
// NET_PORT[0] + 2 (datagram by datagram), both in Modbus TCP framing. They also answer ordinary
// Modbus requests and relay 0x89 frames with a CAN node number to the CAN thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr int CFG_UDP_PORT_OFFSET = 2;
inline constexpr int CFG_TCP_BACKLOG = 128;
inline constexpr std::size_t CFG_NET_BUF = 1024;  // a read (or datagram) and its responses
inline constexpr int CFG_TCP_IDLE_MS = 300000;    // a client silent this long is disconnected

// Result of turning one network read into responses.
struct CfgTcpAck {
    uint16_t response = 0;    // response bytes written (0: send nothing)
    uint16_t consumed = 0;    // received bytes used up; the rest is the start of an incomplete request
    bool no_answer = false;   // the read gets no response at all: a relay without answer, or the
                              // responses would not fit the buffer
    bool bad_length = false;  // a length field that can never fit the buffer
};

// Answers every complete request in `rx` (each behind its 6-byte header) into `tx`: 0x89/0xFE
// frames by the configuration processor, 0x89 with a node number by the CAN relay (which ends
// the processing of the read), everything else by the Modbus engine. A read longer than 1024
// bytes, or responses longer than that, get no response.
CfgTcpAck cfg_tcp_ack(std::span<const uint8_t> rx, std::span<uint8_t> tx, int relay_wait_ms);

// Receive side of one TCP client: a request split over reads is completed by the next read.
struct CfgTcpConn {
    std::array<uint8_t, CFG_NET_BUF> rx{};
    std::array<uint8_t, CFG_NET_BUF> tx{};
    std::size_t fill = 0;
    std::span<uint8_t> space() { return std::span<uint8_t>(rx).subspan(fill); }
    CfgTcpAck received(std::size_t n, int relay_wait_ms);
};

// Serves one TCP client until it closes, an error, a relay without answer within
// `relay_wait_ms`, or `idle_ms` without data; then closes the descriptor.
void cfg_tcp_serve(int fd, int idle_ms, int relay_wait_ms);
// Receives one datagram on the bound socket `fd` and answers its sender; false if the receive failed.
bool cfg_udp_once(int fd);

void* cfg_tcp_task(void* arg_p);
void* cfg_udp_task(void* arg_p);
