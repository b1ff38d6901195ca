// Byte-stream adapter of the programming-system link: the reception ring, the end marks that
// keep one connection's bytes apart from the next, and the writes to the current connection.
#include "oem/v24/ser.h"

#include <semaphore.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The lock of the current connection and of every append to the ring and every reply. Set up
// on first use, so that no thread can take it before it exists.
struct LinkSem {
    sem_t sem{};
    LinkSem() { ::sem_init(&sem, 0, 1); }
};

sem_t& zorv_sem()
{
    static LinkSem s;
    return s.sem;
}

// Descriptor of the current connection; -1 (or 0) when none. Guarded by zorv_sem.
int zorv_net_com_fd = -1;

// The ring. The read index is advanced only by the consumer, the write index only by a
// producer holding zorv_sem; each is stored (release) after the bytes it covers and loaded
// (acquire) by the other side, since the consumer does not take the semaphore.
std::array<uint8_t, ZORV_RX_BUF_SIZE> zorv_rx_buf{};
std::atomic<uint16_t> zorv_read_p{0};
std::atomic<uint16_t> zorv_write_p{0};

// Every byte has a number: bytes appended so far (producers, under zorv_sem) and bytes
// consumed so far (consumer). An end mark is the number of the first byte after a stream;
// only the latest one is kept. Free-running 32-bit counts never alias within a ring.
uint32_t rx_appended = 0;
int rx_last_fd = -1;  // descriptor of the latest append; -1 after an end of stream
bool rx_dropping = false;  // the latest append did not fit: report an overrun once
std::atomic<uint32_t> rx_end_mark{0};
uint32_t rx_consumed = 0;

constexpr uint16_t kMask = ZORV_RX_BUF_SIZE - 1;
static_assert((ZORV_RX_BUF_SIZE & kMask) == 0, "ring size must be a power of two");

void sem_take()
{
    while (::sem_wait(&zorv_sem()) != 0 && errno == EINTR) {
    }
}

void sem_give() { ::sem_post(&zorv_sem()); }

void mark_end_locked() { rx_end_mark.store(rx_appended, std::memory_order_release); }

int unread() { return (zorv_write_p.load(std::memory_order_acquire) - zorv_read_p.load(std::memory_order_relaxed)) & kMask; }

// Append `len` bytes received from the current connection; zorv_sem held. Unread bytes are
// never overwritten: what does not fit is dropped and the stream is marked as broken there.
int write_to_zorv(const uint8_t* buf, int len)
{
    if (!buf || len <= 0) return 0;
    // A different descriptor means another connection: whatever the previous one left
    // unfinished must not be completed with these bytes.
    if (zorv_net_com_fd != rx_last_fd) {
        mark_end_locked();
        rx_last_fd = zorv_net_com_fd;
    }
    const uint16_t w = zorv_write_p.load(std::memory_order_relaxed);
    const uint16_t r = zorv_read_p.load(std::memory_order_acquire);
    const int room = (r - w - 1) & kMask;
    const int n = std::min(len, room);
    const int first = std::min(n, ZORV_RX_BUF_SIZE - w);
    std::memcpy(zorv_rx_buf.data() + w, buf, static_cast<std::size_t>(first));
    std::memcpy(zorv_rx_buf.data(), buf + first, static_cast<std::size_t>(n - first));
    zorv_write_p.store(static_cast<uint16_t>((w + n) & kMask), std::memory_order_release);
    rx_appended += static_cast<uint32_t>(n);
    if (n < len) {
        // A well-behaved peer has one block in flight; this one sent more than the ring holds.
        // The block cut here can never complete: mark the break so the block layer drops it.
        mark_end_locked();
        if (!rx_dropping) std::fprintf(stderr, "zorv: reception ring full, bytes dropped\n");
    }
    rx_dropping = n < len;
    return len;
}

// Connection `fd` has ended; zorv_sem held. If it delivered the latest bytes, mark the end of
// its stream.
void zorv_rx_end_stream(int fd)
{
    if (fd != rx_last_fd) return;
    rx_last_fd = -1;
    mark_end_locked();
}

}  // namespace

void ser_com_attach(int fd)
{
    sem_take();
    zorv_net_com_fd = fd;
    sem_give();
}

int ser_com_detach(int fd)
{
    sem_take();
    const bool current = zorv_net_com_fd == fd;
    if (current) zorv_net_com_fd = -1;
    // Whatever the current connection is now: fd's stream has ended. When another connection
    // took over through ser_com_receive, its append has marked that end already and this
    // does nothing.
    zorv_rx_end_stream(fd);
    sem_give();
    return current ? 1 : 0;
}

int ser_com_fd()
{
    sem_take();
    const int fd = zorv_net_com_fd;
    sem_give();
    return fd;
}

int ser_com_receive(int fd, const uint8_t* buf, int len)
{
    sem_take();
    zorv_net_com_fd = fd;
    const int n = write_to_zorv(buf, len);
    sem_give();
    return n;
}

int zorv_rx_stream(bool& ends)
{
    // The write index first: if it covers bytes appended after some mark, that mark is
    // visible to the load below, so no stream end can be passed unseen.
    const int avail = unread();
    const uint32_t mark = rx_end_mark.load(std::memory_order_acquire);
    const auto ahead = static_cast<int32_t>(mark - rx_consumed);
    ends = ahead > 0 && ahead <= avail;
    return ends ? ahead : avail;
}

int zorv_rx_peek(uint8_t* buf, int len)
{
    if (!buf || len <= 0) return 0;
    const int n = std::min(len, unread());
    const uint16_t r = zorv_read_p.load(std::memory_order_relaxed);
    const int first = std::min(n, ZORV_RX_BUF_SIZE - r);
    std::memcpy(buf, zorv_rx_buf.data() + r, static_cast<std::size_t>(first));
    std::memcpy(buf + first, zorv_rx_buf.data(), static_cast<std::size_t>(n - first));
    return n;
}

void zorv_rx_skip(int len)
{
    if (len <= 0) return;
    const int n = std::min(len, unread());
    const uint16_t r = zorv_read_p.load(std::memory_order_relaxed);
    rx_consumed += static_cast<uint32_t>(n);
    zorv_read_p.store(static_cast<uint16_t>((r + n) & kMask), std::memory_order_release);
}

int zorv_read(uint8_t* buf, int len)
{
    const int n = zorv_rx_peek(buf, len);
    zorv_rx_skip(n);
    return n;
}

uint32_t zorv_rx_position() { return rx_consumed; }

bool zorv_rx_ended_since(uint32_t position)
{
    return static_cast<int32_t>(rx_end_mark.load(std::memory_order_acquire) - position) >= 0;
}

void zorv_rx_reset()
{
    sem_take();
    zorv_rx_skip(unread());
    rx_last_fd = -1;
    rx_end_mark.store(rx_appended, std::memory_order_release);
    sem_give();
}

int zorv_net_send(const uint8_t* head, int head_len, const uint8_t* data, int data_len)
{
    std::array<struct iovec, 2> iov{};
    int count = 0;
    if (head && head_len > 0) iov[count++] = {const_cast<uint8_t*>(head), static_cast<std::size_t>(head_len)};
    if (data && data_len > 0) iov[count++] = {const_cast<uint8_t*>(data), static_cast<std::size_t>(data_len)};
    if (count == 0) return 0;
    const std::size_t total = iov[0].iov_len + (count > 1 ? iov[1].iov_len : 0);

    sem_take();
    int result = 0;
    const int fd = zorv_net_com_fd;
    if (fd > 0) {
        struct msghdr msg {};
        msg.msg_iov = iov.data();
        msg.msg_iovlen = static_cast<decltype(msg.msg_iovlen)>(count);
        ssize_t n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            n = ::writev(fd, iov.data(), count);  // a serial port of the tunnel
        } else if (n != static_cast<ssize_t>(total)) {
            // The peer does not read: the socket could not take the reply whole. The stream
            // to it is lost either way; ending the connection tells the peer at once.
            ::shutdown(fd, SHUT_RDWR);
        }
        if (n < 0) std::fprintf(stderr, "error in write %d \n", errno);
        result = n < 0 ? -1 : static_cast<int>(n);
    }
    sem_give();
    return result;
}

int SerOpenComm(int) { return 1; }
int SerCloseComm(int) { return 0; }
int SerFlushComm(int, int) { return 0; }
int SerSetTimeout(uint32_t, uint32_t) { return 0; }

int SerGetCommError(int, tComStat* lpStat)
{
    if (lpStat) *lpStat = tComStat{0, 0, 0};
    return 0;
}

int16_t SerReadComm(int, uint8_t* cpBuf, uint16_t cbRead)
{
    const int want = std::min<int>(cbRead, 32767);
    int got = zorv_read(cpBuf, want);
    // Bytes may still be arriving: a few more tries in a row, never a wait.
    for (int tries = 0; got > 0 && got < want && tries < want; ++tries) got += zorv_read(cpBuf + got, want - got);
    return static_cast<int16_t>(got);
}

int16_t SerWriteComm(int, const uint8_t* cpBuf, uint16_t cbWrite)
{
    const int n = zorv_net_send(cpBuf, cbWrite, nullptr, 0);
    return static_cast<int16_t>(std::min(n, 32767));
}
