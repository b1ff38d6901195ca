// Serial ports: opening, settings, records and free-port sending.
#include "drivers/serial.h"

#include "init/sys_init.h"
#include "platform/platform.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

extern char** environ;

std::array<std::atomic<int>, US_PORTS> usart_fd = {-1, -1, -1, -1, -1, -1};
std::array<int, US_PORTS> usart_cnt{};

UsRTxBuf us0_rtx_buf;
UsRTxBuf us1_rtx_buf;
UsRTxBuf us2_rtx_buf;
UsRTxBuf us3_rtx_buf;

namespace {

// us_open and us_close of one port are serialised: both threads of port 4 open it at once.
std::array<std::mutex, US_PORTS> g_open_mutex;

bool valid_id(int id) { return id >= 1 && id <= US_PORTS; }

// Offset of the port's record in the system record; 0 for ports without one.
std::size_t record_offset(int id)
{
    switch (id) {
    case 1: return SYS_US1_OFFSET;
    case 2: return SYS_US2_OFFSET;
    case 3: return SYS_US3_OFFSET;
    case 4: return SYS_US4_OFFSET;
    default: return 0;
    }
}

// Runs `command` through /bin/sh and returns its exit status, -1 if it could not run. The
// process reaps every child in its SIGCHLD handler, which any thread may run and which can
// take the child before our waitpid sees its status; so the shell also reports the status
// through a pipe of its own (descriptor 3), which no reaper can steal.
int run_shell(const std::string& command)
{
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    if (p[1] == 3) {  // the child's dup2(3, 3) would keep close-on-exec
        const int moved = ::fcntl(p[1], F_DUPFD_CLOEXEC, 10);
        ::close(p[1]);
        p[1] = moved;
    }
    const std::string script = command + "; echo $? >&3";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p[1], 3);
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    pid_t pid = -1;
    const int err = p[1] < 0 ? EBADF : ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (p[1] >= 0) ::close(p[1]);
    std::string out;
    if (err == 0) {
        char buf[32];
        for (;;) {
            const ssize_t n = ::read(p[0], buf, sizeof buf);
            if (n > 0) out.append(buf, static_cast<std::size_t>(n));
            else if (n < 0 && errno == EINTR) continue;
            else break;
        }
        ::waitpid(pid, nullptr, 0);  // may find the child reaped already (ECHILD): the pipe told us
    }
    ::close(p[0]);
    if (err != 0 || out.empty()) return -1;
    return std::atoi(out.c_str());
}

const char* size_word(uint8_t data_bits)
{
    switch (data_bits) {
    case 0: return "cs5";
    case 1: return "cs6";
    case 2: return "cs7";
    default: return "cs8";
    }
}

const char* parity_words(uint8_t parity)
{
    switch (parity) {
    case 0: return "parenb -parodd";
    case 1: return "parenb parodd";
    default: return "-parenb";
    }
}

struct Speed {
    uint32_t bps;
    speed_t code;
};
constexpr Speed kSpeeds[] = {{115200, B115200}, {57600, B57600}, {38400, B38400}, {19200, B19200}, {9600, B9600},
                             {4800, B4800},     {2400, B2400},   {1200, B1200},   {600, B600},     {300, B300}};

}  // namespace

std::string us_device(int id) { return "/dev/ttyS" + std::to_string(id); }

int us_open(int id, const UsartConfig* config)
{
    if (!valid_id(id) || !config) return -1;
    const auto i = static_cast<std::size_t>(id - 1);
    std::lock_guard lock(g_open_mutex[i]);
    // 1. Already open: one more user.
    if (usart_fd[i] > 0) {
        ++usart_cnt[i];
        return usart_fd[i];
    }
    // 2.-3. Configure with stty. Only the decimal speed and fixed words reach the command; the
    // path is the platform's mapping of "/dev/ttySn", quoted for the shell.
    const std::string device = zorv::platform::path(us_device(id));
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, "stty -F%s %u %s %s %s -crtscts -echo cbreak raw",
                  zorv::platform::shell_quote(device).c_str(), static_cast<unsigned>(config->baud),
                  size_word(config->data_bits), parity_words(config->parity), config->stop_bits == 2 ? "cstopb" : "-cstopb");
    std::printf("cmd:%s\n", cmd);
    if (!zorv::platform::board().prepare_serial(id) || run_shell(cmd) != 0) {
        usart_fd[i] = -1;
        usart_cnt[i] = 0;
        return -1;
    }
    // 4. Open the device.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::perror("us err");
        usart_fd[i] = -1;
        usart_cnt[i] = 0;
        return 0;
    }
    usart_fd[i] = fd;
    usart_cnt[i] = 1;
    return fd;
}

void us_close(int id)
{
    if (!valid_id(id)) return;
    const auto i = static_cast<std::size_t>(id - 1);
    std::lock_guard lock(g_open_mutex[i]);
    if (usart_cnt[i] > 0 && --usart_cnt[i] == 0 && usart_fd[i] > 0) {
        ::close(usart_fd[i]);
        usart_fd[i] = -1;
    }
}

int us_get_config(int id, UsartConfig* config)
{
    if (!valid_id(id) || !config) return 0;
    const std::size_t offset = record_offset(id);
    if (!offset) {
        *config = DFT_CONFIG;
        return 1;
    }
    std::lock_guard lock(sys_para_mutex);
    *config = usart_config_get(SYS_PARA_ADDR.data() + offset);
    return 1;
}

int us_set_config(int id, const UsartConfig* config)
{
    if (!valid_id(id) || !config) return 0;
    if (const std::size_t offset = record_offset(id)) {
        std::lock_guard lock(sys_para_mutex);
        usart_config_put(SYS_PARA_ADDR.data() + offset, *config);
    }
    return 1;
}

int us_setspeed(int fd, uint32_t speed)
{
    const Speed* s = nullptr;
    for (const auto& candidate : kSpeeds)
        if (candidate.bps == speed) s = &candidate;
    if (!s) return 0;
    struct termios t {};
    if (::tcgetattr(fd, &t) != 0) return -1;
    if (cfgetispeed(&t) == s->code && cfgetospeed(&t) == s->code) return 0;
    ::tcflush(fd, TCIOFLUSH);
    cfsetispeed(&t, s->code);
    cfsetospeed(&t, s->code);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        std::perror("tcsetattr fd1");
        return -1;
    }
    ::tcflush(fd, TCIOFLUSH);
    return 0;
}

int us_setparity(int fd, int databits, int stopbits, int parity)
{
    struct termios t {};
    if (::tcgetattr(fd, &t) != 0) return -1;
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    switch (databits) {
    case 0: t.c_cflag |= CS5; break;
    case 1: t.c_cflag |= CS6; break;
    case 2: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    switch (parity) {
    case 0:
        t.c_cflag |= PARENB;
        t.c_cflag &= ~static_cast<tcflag_t>(PARODD);
        break;
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2:
    case 4: t.c_cflag &= ~static_cast<tcflag_t>(PARENB); break;
    default: std::fprintf(stderr, "Unsupported parity\n"); return 0;
    }
    switch (stopbits) {
    case 0: t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB); break;
    case 2: t.c_cflag |= CSTOPB; break;
    default: std::fprintf(stderr, "Unsupported stop bits\n"); return 0;
    }
    t.c_iflag |= INPCK;
    t.c_cc[VTIME] = 10;  // a read returns after at most 1 s
    t.c_cc[VMIN] = 0;
    ::tcflush(fd, TCIFLUSH);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return -1;
    return 1;
}

int us_config_valid(int id)
{
    if (!valid_id(id)) return 0;
    const int fd = usart_fd[static_cast<std::size_t>(id - 1)];
    if (fd <= 0) return 0;
    UsartConfig c;
    us_get_config(id, &c);
    us_setspeed(fd, c.baud);
    us_setparity(fd, c.data_bits, c.stop_bits, c.parity);
    return 1;
}

int com_us_set(int id) { return us_config_valid(id); }

int com_us_sd(int id, int len)
{
    UsartConfig c;
    if (!us_get_config(id, &c) || len <= 0) return 0;
    if (len > static_cast<int>(US_BUF_SIZE)) len = static_cast<int>(US_BUF_SIZE);
    // Only ports 1-3 send, each from the buffer after the one its reception fills.
    UsRTxBuf* const tx[] = {&us1_rtx_buf, &us2_rtx_buf, &us3_rtx_buf};
    if (id > 3 || !US_DEFS[id].state || c.protocol != 0) return 0;
    UsRTxBuf& buf = *tx[id - 1];
    buf.tx_num = static_cast<uint16_t>(len);
    const int fd = usart_fd[static_cast<std::size_t>(id - 1)];
    if (fd > 0) {
        const ssize_t n = ::write(fd, buf.tx_buf.data(), static_cast<std::size_t>(len));
        (void)n;  // a serial line has no one to report a short write to
    }
    return len;
}
