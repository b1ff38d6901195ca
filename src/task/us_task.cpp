// Serial reception and transmission threads (see us_task.h).
#include "task/us_task.h"

#include "common/cfg_data.h"
#include "common/cfg_relay.h"
#include "common/modbus.h"
#include "common/queue.h"
#include "init/sys_init.h"
#include "lzs/lzsiptask.h"
#include "oem/v24/ser.h"

#include <poll.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

// Serves the serial ports with two threads per port. us_rx_task polls its descriptor and calls
// us_rx_once. On protocol 1 (Modbus RTU) this collects bytes in g_frame until the CRC checks. A
// complete frame is then either the reply to a master poll, matched through us_config and
// signalled by us_mut/us_cond/us_reply, or a request served by rtu_slave_rx. On protocol 0, ports
// 1–3 copy each read into a free-port buffer and raise a runtime interrupt. us_tx_task calls
// us_tx_once every 50 ms: as master it takes module references from us_queue, sends the request
// and waits for the reply; otherwise it empties the queue and counts down the serial link's
// timeout.
std::array<std::atomic<int>, US_PORTS> us_cnt{};
// Every port starts with US_TRY_CNT reads allowed before an incomplete frame is dropped.
std::array<std::atomic<int>, US_PORTS> us_try_cnt = {US_TRY_CNT, US_TRY_CNT, US_TRY_CNT, US_TRY_CNT, US_TRY_CNT, US_TRY_CNT};
std::array<std::atomic<int>, US_PORTS> us_timeout{};
std::array<std::atomic<iom_ref_t>, US_PORTS> us_config{};
std::array<std::mutex, US_PORTS> us_mut;
std::array<std::condition_variable, US_PORTS> us_cond;
std::array<bool, US_PORTS> us_reply{};

namespace {

// Frame assembly buffer of each port, written by its reception thread only.
std::array<std::array<uint8_t, US_BUF_SIZE>, US_PORTS> g_frame{};

// Port numbers are 1-based and array slots 0-based: port 1 uses slot 0. Callers check valid_port
// first.
std::size_t slot(int n) { return static_cast<std::size_t>(n - 1); }
bool valid_port(int n) { return n >= 1 && n <= US_PORTS; }

// Resumes after partial writes: if 8 of 10 bytes are written, the next pass writes the last 2.
// EINTR retries. Any other error or a zero-byte write abandons the rest.
void write_all(int fd, const uint8_t* p, std::size_t len)
{
    while (len > 0) {
        const ssize_t w = ::write(fd, p, len);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        len -= static_cast<std::size_t>(w);
    }
}

void frame_reset(int n)
{
    us_cnt[slot(n)] = 0;
    us_try_cnt[slot(n)] = US_TRY_CNT;
}

// The flag is set under the mutex so the waiter in us_tx_once cannot test it and start waiting in
// between. notify_all runs after the lock is released.
void reply_arrived(int n)
{
    {
        std::lock_guard lock(us_mut[slot(n)]);
        us_reply[slot(n)] = true;
    }
    us_cond[slot(n)].notify_all();
}

// Discards pending input; on something that is no terminal, by reading it.
void discard_input(int fd)
{
    // tcflush fails on a descriptor that is no terminal. One read then drops up to US_BUF_SIZE
    // bytes, and anything beyond that wakes poll again.
    if (::tcflush(fd, TCIFLUSH) == 0) return;
    uint8_t scratch[US_BUF_SIZE];
    [[maybe_unused]] const ssize_t n = ::read(fd, scratch, sizeof scratch);
}

// Free-port reception: port 1 fills us0_rtx_buf, port 2 us1_rtx_buf, port 3 us2_rtx_buf.
struct FreePort {
    UsRTxBuf* buf;
    const char* interrupt;
};
FreePort free_port(int n)
{
    switch (n) {
    case 1: return {&us0_rtx_buf, "US0_RX"};
    case 2: return {&us1_rtx_buf, "US1_RX"};
    case 3: return {&us2_rtx_buf, "US2_RX"};
    // Ports 4 and above have no free-port buffer, so their input is discarded.
    default: return {nullptr, nullptr};
    }
}

[[noreturn]] void wait_for_ever()
{
    // Keeps the thread alive without a usable port. pause returns after each handled signal, such
    // as SIGCHLD, so the loop waits again.
    for (;;) ::pause();
}

}  // namespace

UsartConfig us_port_config(int n)
{
    UsartConfig c;
    us_get_config(n, &c);
    // Whatever is stored for port 4, it is applied as slave (state 0), Modbus RTU (protocol 1),
    // station 1.
    if (n == 4) {
        c.station = 1;
        c.protocol = 1;
        c.state = 0;
    }
    return c;
}

int rtu_master_tx(std::span<uint8_t> buffer, const IOMConfig* module)
{
    // The last two bytes are kept for the CRC: a 256-byte buffer leaves 254 for the command. A
    // command of 6 bytes returns 8.
    if (buffer.size() < 2) return 0;
    const uint16_t len = modbus_command(module, buffer.first(buffer.size() - 2));
    if (len == 0) return 0;
    return static_cast<int>(modbus_append_crc(buffer, len));
}

bool rtu_master_rx(std::span<const uint8_t> frame, uint8_t* module)
{
    if (!module || frame.size() < 2) return false;
    const IOMConfig m = iom_load(module);
    // Both checks run on the copy loaded from the raw entry. The code treats a CRC16 of 0 over the
    // whole frame, CRC included, as a match.
    if (frame[0] != m.module_address || CRC16(frame) != 0) return false;
    modbus_save(&m, frame);
    // Trigger modules are marked with state 2; all other modules with 0.
    iom_set_state(module, m.module_type == IOM_TRIG_MODULE ? 2 : 0);
    return true;
}

bool rtu_slave_rx(uint8_t station, std::span<const uint8_t> frame, int fd, int port)
{
    // Four bytes is the least that holds an address, a function code and the two CRC bytes. The
    // CRC was already checked by rtu_assemble.
    if (frame.size() < 4 || frame[0] != station) return false;
    const std::span<const uint8_t> body = frame.first(frame.size() - 2);  // without CRC
    // Two bytes beyond room, so a reply of up to US_BUF_SIZE bytes still has space for its CRC.
    std::array<uint8_t, US_BUF_SIZE + 2> ack{};
    const std::span<uint8_t> room(ack.data(), US_BUF_SIZE);
    std::size_t len = 0;
    const uint8_t fc = frame[1];
    if (fc == US_FC_CFG && frame[2] == US_CFG_SUBCODE) {
        len = cfg_data(body, room);
    } else if (fc == US_FC_CFG && frame[2] < US_CFG_SUBCODE) {
        len = static_cast<std::size_t>(cfg_relay(body, room));
    } else if (fc == US_FC_LINK) {
        // The programming system speaks through this port now; the link answers on the same
        // descriptor by itself.
        ser_com_receive(fd, frame.data() + 2, static_cast<int>(frame.size() - 4));
        // Each tunnelled frame re-arms the link for US_LINK_TIMEOUT transmit cycles, which
        // us_tx_once counts down.
        if (valid_port(port)) us_timeout[slot(port)] = US_LINK_TIMEOUT;
        return false;
    } else {
        len = modbus_data(body, room);
    }
    // A handler that produced no reply, or a CRC append that fails, sends nothing and returns
    // false.
    if (len == 0) return false;
    len = modbus_append_crc(ack, len);
    if (len == 0) return false;
    write_all(fd, ack.data(), len);
    return true;
}

namespace {

// Frame assembly after `r` more bytes arrived behind the `have` bytes already in the frame
// buffer of port n (a read of 0 or an error: r <= 0).
void rtu_assemble(int n, int fd, const UsartConfig& c, int have, long r)
{
    const std::size_t i = slot(n);
    // A read of 0 or an error drops the partial frame. This includes a read into a full buffer,
    // whose space is 0 bytes.
    if (r <= 0) {
        frame_reset(n);
        return;
    }
    const int cnt = have + static_cast<int>(r);
    us_cnt[i] = cnt;
    // Short reads do not use up tries. A frame that arrives as 3 and then 4 bytes is first checked
    // at 7 bytes.
    if (cnt < US_MIN_FRAME) return;
    const std::span<const uint8_t> got(g_frame[i].data(), static_cast<std::size_t>(cnt));
    if (CRC16(got) == 0) {
        // State 1 means this port is master, so a valid frame is a reply to the module in
        // us_config. Any other state answers it as slave.
        if (c.state == 1) {
            if (rtu_master_rx(got, iom_entry(us_config[i]))) reply_arrived(n);
        } else {
            std::printf("us slave\n");
            rtu_slave_rx(c.station, got, fd, n);
        }
        frame_reset(n);
    } else if (--us_try_cnt[i] <= 0) {
        // A frame is recognised by its CRC, not by a silent interval: garbage goes after three
        // reads that did not complete a frame.
        frame_reset(n);
    }
}

// Bytes collected so far; the next read goes behind them. (The transmission thread may reset
// the count meanwhile; the reception pass keeps to the value it read here.)
int frame_have(int n)
{
    const int cnt = us_cnt[slot(n)];
    // A count outside 0..US_BUF_SIZE starts a new frame at 0, so frame_space never goes past the
    // buffer.
    return cnt >= 0 && cnt <= static_cast<int>(US_BUF_SIZE) ? cnt : 0;
}

std::span<uint8_t> frame_space(int n, int have) { return std::span<uint8_t>(g_frame[slot(n)]).subspan(static_cast<std::size_t>(have)); }

}  // namespace

void us_rx_bytes(int n, int fd, std::span<const uint8_t> bytes)
{
    if (!valid_port(n)) return;
    const UsartConfig c = us_port_config(n);
    if (c.protocol != 1) return;
    const int have = frame_have(n);
    const std::span<uint8_t> space = frame_space(n, have);
    // Bytes that do not fit the remaining space are dropped. If the buffer is full, len is 0 and
    // rtu_assemble resets the frame.
    const std::size_t len = std::min(bytes.size(), space.size());
    std::copy_n(bytes.begin(), len, space.begin());
    rtu_assemble(n, fd, c, have, static_cast<long>(len));
}

void us_rx_once(int n, int fd)
{
    if (!valid_port(n)) return;
    const UsartConfig c = us_port_config(n);
    // Each pass reads only as much as still fits behind the collected bytes.
    if (c.protocol == 1) {
        const int have = frame_have(n);
        const std::span<uint8_t> space = frame_space(n, have);
        rtu_assemble(n, fd, c, have, static_cast<long>(::read(fd, space.data(), space.size())));
        return;
    }
    if (c.protocol == 0) {
        const FreePort fp = free_port(n);
        if (!fp.buf) {
            discard_input(fd);
            return;
        }
        std::array<uint8_t, US_BUF_SIZE> got;
        const ssize_t r = ::read(fd, got.data(), got.size());
        // A read of 0 or an error delivers nothing on a free port. The buffer is replaced, not
        // appended to, and rx_num holds the new count.
        if (r >= 1) {
            {
                std::lock_guard lock(fp.buf->rx_mutex);
                std::copy_n(got.begin(), r, fp.buf->rx_buf.begin());
                fp.buf->rx_num = static_cast<uint16_t>(r);
            }
            LzsIpTriggerInterruptString(fp.interrupt);
        }
        return;
    }
    discard_input(fd);
    ::sched_yield();
}

void us_tx_once(int n, int fd)
{
    if (!valid_port(n)) return;
    const std::size_t i = slot(n);
    const UsartConfig c = us_port_config(n);
    queue_t* q = &us_queue[i];
    if (c.state == 1 && c.protocol == 1) {
        iom_ref_t ref = IOM_REF_NONE;
        // An empty queue returns at once. free_queue below is only reached after an entry was
        // taken.
        if (get_try_queue(q, &ref, sizeof ref) <= 0) return;
        if (uint8_t* entry = iom_entry(ref)) {
            const IOMConfig m = iom_load(entry);
            std::array<uint8_t, US_BUF_SIZE> request{};
            us_config[i] = ref;  // before sending: the reception thread matches the reply to it
            const int len = rtu_master_tx(request, &m);
            if (len > 0) {
                {
                    std::lock_guard lock(us_mut[i]);
                    // The flag is cleared before the request goes out, so a reply flag left from
                    // an earlier poll cannot count as this poll's answer.
                    us_reply[i] = false;
                }
                write_all(fd, request.data(), static_cast<std::size_t>(len));
                // time_out is in units of 10 ms: a time_out of 20 waits up to 200 ms on the
                // monotonic clock.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10 * c.time_out);
                bool answered = false;
                {
                    std::unique_lock lock(us_mut[i]);
                    answered = us_cond[i].wait_until(lock, deadline, [i] { return us_reply[i]; });
                }
                // Only a serial module of this port's own type changes the error word. Port 2 uses
                // bit 9 (0x200). err_led_task reads and clears Sys_Err on its next check, and
                // every further missed reply sets the bit again.
                if (m.module_type == IOM_SERIAL_MODULE + n - 1) {
                    const uint32_t bit = 1u << (8 + n - 1);
                    if (answered) {
                        iom_set_state(entry, 0);
                        Sys_Err &= ~bit;
                    } else {
                        iom_set_state(entry, 1);
                        iom_count_error(entry);
                        Sys_Err |= bit;
                        std::printf("sys err:%x\n", static_cast<unsigned>(Sys_Err.load()));
                    }
                }
            }
        }
        free_queue(q);
        return;
    }
    // A master port that does not speak protocol 1 drops its queued polls.
    if (c.state == 1) {
        flush_queue(q);
        return;
    }
    // Counted only on Modbus RTU ports that are not master. From US_LINK_TIMEOUT, the 3000th quiet
    // pass reaches 0 and detaches the link.
    if (c.protocol == 1 && us_timeout[i] > 0 && --us_timeout[i] == 0) {
        // The serial link went quiet: detach it, unless another connection took over since.
        ser_com_detach(fd);
        frame_reset(n);
    }
    flush_queue(q);
}

void* us_rx_task(void* arg)
{
    const int n = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    if (!valid_port(n)) return nullptr;
    UsartConfig c;
    us_get_config(n, &c);
    const int fd = us_open(n, &c);
    if (fd <= 0) wait_for_ever();
    for (;;) {
        struct pollfd p {fd, POLLIN, 0};
        // An infinite timeout: the thread sleeps until input, hang-up or error.
        const int r = ::poll(&p, 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || !(p.revents & POLLIN)) {
            // A hang-up or error without data would wake poll at once for ever.
            std::this_thread::sleep_for(std::chrono::milliseconds(US_TX_PERIOD_MS));
            continue;
        }
        us_rx_once(n, fd);
    }
}

void* us_tx_task(void* arg)
{
    const int n = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    if (!valid_port(n)) return nullptr;
    UsartConfig c;
    us_get_config(n, &c);
    const int fd = us_open(n, &c);
    if (fd <= 0) wait_for_ever();
    // The master's reply wait runs inside us_tx_once, so one cycle lasts the wait plus the 50 ms
    // sleep.
    for (;;) {
        us_tx_once(n, fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(US_TX_PERIOD_MS));
    }
}
