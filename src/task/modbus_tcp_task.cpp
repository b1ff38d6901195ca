// Modbus TCP server (see modbus_tcp_task.h).
#include "task/modbus_tcp_task.h"

#include "common/le.h"
#include "common/modbus.h"
#include "drivers/net.h"
#include "init/sys_init.h"
#include "platform/platform.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

ModbusTcpAck make_modbus_ack(std::span<const uint8_t> rx, std::span<uint8_t> tx)
{
    ModbusTcpAck ack;
    std::size_t in = 0;
    std::size_t out = 0;
    while (rx.size() - in >= MBAP_LEN) {
        const std::size_t length = be_get16(&rx[in + 4]);  // unit byte and PDU
        if (MBAP_LEN + length > MODBUS_TCP_BUF) {
            ack.bad_length = true;
            break;
        }
        if (rx.size() - in < MBAP_LEN + length) break;  // the rest arrives with the next read
        // A pipelining client may send more requests in one segment than their answers fill
        // the buffer: stop before executing one whose answer might not fit (a write would
        // otherwise be done and never acknowledged) and let the caller send and come back.
        // An empty buffer always has room, so every pass makes progress.
        if (tx.size() - out < MBAP_LEN + MODBUS_ACK_MAX) {
            ack.more = true;
            break;
        }
        const std::span<const uint8_t> request = rx.subspan(in + MBAP_LEN, length);
        const std::size_t r = modbus_data(request, tx.subspan(out + MBAP_LEN, MODBUS_ACK_MAX));
        if (r > 0) {
            std::memcpy(&tx[out], &rx[in], 4);  // transaction and protocol identifiers
            be_put16(&tx[out + 4], static_cast<uint16_t>(r));
            out += MBAP_LEN + r;
        }
        in += MBAP_LEN + length;
    }
    ack.response = static_cast<uint16_t>(out);
    ack.consumed = static_cast<uint16_t>(in);
    return ack;
}

ModbusTcpAck ModbusTcpConn::received(std::size_t n)
{
    fill += std::min(n, rx.size() - fill);
    const ModbusTcpAck ack = make_modbus_ack(std::span<const uint8_t>(rx.data(), fill), tx);
    fill = ack.bad_length ? 0 : net_rx_keep_rest(rx, fill, ack.consumed);
    return ack;
}

void modbus_tcp_serve(int fd, int idle_ms)
{
    net_serve_setup(fd, idle_ms);

    ModbusTcpConn conn;
    for (;;) {
        const std::span<uint8_t> space = conn.space();
        const ssize_t n = ::recv(fd, space.data(), space.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of stream, error or idle limit
        ModbusTcpAck ack = conn.received(static_cast<std::size_t>(n));
        bool sent = true;
        for (;;) {
            if (ack.response > 0 && !net_send_all(fd, conn.tx.data(), ack.response)) {
                std::printf("send data failed\n");
                sent = false;
                break;
            }
            if (!ack.more) break;
            ack = conn.resume();
        }
        if (!sent || ack.bad_length) break;
    }
    ::close(fd);
}

void* modbus_tcp_thread(void* arg)
{
    modbus_tcp_serve(static_cast<int>(reinterpret_cast<intptr_t>(arg)), MODBUS_TCP_IDLE_MS);
    return nullptr;
}

void* modbus_tcp_task(void* arg_p)
{
    const auto index = reinterpret_cast<intptr_t>(arg_p);
    if (index != 0 && index != 1) return nullptr;
    const int port = NET_PORT[0] + MODBUS_TCP_PORT_OFFSET;
    std::printf("modbus tcp port:%d\n", port);
    const int s = create_socket(zorv::platform::bind_address(), port);
    if (s < 0) return nullptr;
    if (::listen(s, MODBUS_TCP_BACKLOG) != 0) {
        ::close(s);
        return nullptr;
    }

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    struct sched_param param {};
    pthread_attr_setschedparam(&attr, &param);
    pthread_attr_setstacksize(&attr, MODBUS_TCP_STACK);
    for (;;) {
        const int fd = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory would fail again at once: give the system a moment.
            if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        pthread_t id;
        const int err = pthread_create(&id, &attr, modbus_tcp_thread, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
        if (err != 0) {
            std::printf("can not create modbus tcp task thread: %s\n", std::strerror(err));
            ::close(fd);
        }
    }
}
