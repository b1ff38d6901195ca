// The controller process: start-up in the board's order, then the main loop for ever.
#include "zorvd.h"

#include "common/pid.h"
#include "drivers/ai.h"
#include "drivers/dio.h"
#include "drivers/ele.h"
#include "drivers/led.h"
#include "drivers/tmp100.h"
#include "init/para.h"
#include "init/sys_init.h"
#include "lzs/lzscom.h"
#include "lzs/lzsiptask.h"
#include "oem/lzsenv.h"
#include "platform/platform.hpp"
#include "sim/sim_board.hpp"
#include "task/timer_task.h"
#include "task/zorv_task.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

// Runs the controller process. zorv_main parses the options and fixes the root directory, prepares
// it, and takes the per-root lock. It then installs the simulated board if asked, sets the bind
// address and port base, and blocks SIGALRM before any worker thread exists. Next it sets up
// signal handling, initialises the system and the runtime (checking the ports first on the
// simulated board), and starts the threads through create_task. It then calls main_loop_pass for
// ever. Each pass drives the runtime, and every 11th pass also does board I/O, the status LED,
// runtime commands and one PID channel, after which the board may idle.
int zorv_led_state = 0;

namespace {

// Printed on --help. The three servers take ports N, N+1 and N+2, which is why the port base may
// be at most 65533.
const char* const kUsage =
    "usage: zorvd [--sim] [--root DIR] [--port-base N] [--bind ADDR]\n"
    "  --sim          run on the simulated board (root defaults to ./zorv-sim)\n"
    "  --root DIR     prefix for every device and file path the controller uses (default /)\n"
    "  --port-base N  base TCP/UDP port instead of the network record's (servers on N, N+1, N+2;\n"
    "                 5500 with --sim)\n"
    "  --bind ADDR    IPv4 address the servers listen on (default all; 127.0.0.1 with --sim)\n"
    "  --login-timeout MS  silence after which a programming-system log-in ends (default 15000)\n"
    "  --help         this text\n"
    "  --version      the version of this program\n";

void reapchild(int)
{
    // errno is saved and restored because the handler can interrupt code that is about to read
    // errno. WNOHANG reaps one ended child without blocking.
    const int saved = errno;
    ::waitpid(-1, nullptr, WNOHANG);
    errno = saved;
}

bool parse_port(const char* text, int& out)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // Rejects overflow, trailing text ("55x") and empty input. 65533 is the highest base whose
    // third port, base + 2, still fits in 65535.
    if (errno || !end || *end || end == text || v < 1 || v > 65533) return false;
    out = static_cast<int>(v);
    return true;
}

// Make the root usable; the simulated board also lays out the directories a board has.
bool prepare_root(const ZorvOptions& o, std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // Errors from create_directories are ignored here; the directory and access checks that follow
    // decide whether the root can be used.
    fs::create_directories(o.root, ec);
    if (!fs::is_directory(o.root, ec) || ::access(o.root.c_str(), R_OK | W_OK | X_OK) != 0) {
        error = "cannot use root directory " + o.root;
        return false;
    }
    if (!o.sim) return true;
    for (const char* dir : {"/dev", "/mnt/user", "/sys/class/leds/red", "/sys/class/leds/blue", "/sys/class/leds/green"}) {
        fs::create_directories(zorv::platform::path(dir), ec);
        if (ec) {
            error = "cannot create " + zorv::platform::path(dir) + ": " + ec.message();
            return false;
        }
    }
    for (const char* led : {LED_ERR_FILE, LED_RUN_FILE, LED_STAT_FILE}) {
        const std::string file = zorv::platform::path(led);
        // An existing LED file is left as it is. A new one starts at "0".
        if (!fs::exists(file)) {
            FILE* f = std::fopen(file.c_str(), "w");
            if (!f) {
                error = "cannot create " + file;
                return false;
            }
            std::fputs("0\n", f);
            std::fclose(f);
        }
    }
    return true;
}

// One controller per root. A second one would map the same FRAM, write the same parameter files
// and replace the links of the first one's serial ports, whose outside ends would then lead
// nowhere. The lock is an flock on ROOT/run/zorvd.lock, held for the life of the process (the
// kernel releases it however the process ends); the file names the holder's pid.
class RootLock {
public:
    RootLock() = default;
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;
    ~RootLock()
    {
        if (fd_ >= 0) ::close(fd_);
    }

    bool take(std::string& error)
    {
        namespace fs = std::filesystem;
        const std::string file = zorv::platform::path(kLockFile);
        std::error_code ec;
        fs::create_directories(fs::path(file).parent_path(), ec);
        // O_CREAT makes the first controller on a root create the file. fd_ stays open until
        // destruction, because closing it would release the flock.
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            error = "cannot open " + file + ": " + std::strerror(errno);
            return false;
        }
        // A controller killed just before this one started may still be ending: give it a moment.
        for (int waited_ms = 0; ::flock(fd_, LOCK_EX | LOCK_NB) != 0;) {
            // An interrupted attempt retries without counting toward the wait.
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                error = "cannot lock " + file + ": " + std::strerror(errno);
                return false;
            }
            // Attempts run every 50 ms. After 40 sleeps, waited_ms reaches 2000 and the next
            // failure gives up, making 41 attempts in all.
            if (waited_ms >= kPatienceMs) {
                error = "another controller" + holder() + " runs on the root " + zorv::platform::root() +
                        "; stop it, or give this one another --root";
                return false;
            }
            ::usleep(kPollMs * 1000);
            waited_ms += kPollMs;
        }
        const std::string pid = std::to_string(::getpid()) + "\n";
        // The file is truncated first, so a shorter pid leaves no digits of an older, longer one
        // behind.
        const bool noted = ::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
        (void)noted;  // the pid only serves the message a second controller prints
        return true;
    }

private:
    static constexpr const char* kLockFile = "/run/zorvd.lock";
    static constexpr int kPatienceMs = 2000;
    static constexpr int kPollMs = 50;

    std::string holder() const
    {
        std::array<char, 16> text{};
        // At most 15 bytes are read, so the text stays NUL-terminated for strtol.
        const ssize_t n = ::pread(fd_, text.data(), text.size() - 1, 0);
        if (n <= 0) return "";
        const long pid = std::strtol(text.data(), nullptr, 10);
        // An empty or unreadable file leaves the holder out of the message.
        return pid > 0 ? " (pid " + std::to_string(pid) + ")" : "";
    }

    int fd_ = -1;
};

}  // namespace

bool zorv_parse_options(int argc, char** argv, ZorvOptions& o, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and advances i past it, so the value is
        // not parsed again as an option.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                error = std::string("option ") + name + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--sim") {
            o.sim = true;
        } else if (arg == "--root") {
            const char* v = value("--root");
            if (!v) return false;
            // An empty root is refused, which also keeps the front() check below from reading an
            // empty string when the root came from --root.
            if (!*v) {
                error = "--root needs a directory";
                return false;
            }
            o.root = v;
            o.root_given = true;
        } else if (arg == "--port-base") {
            const char* v = value("--port-base");
            if (!v) return false;
            if (!parse_port(v, o.port_base)) {
                error = std::string("port base out of range (1-65533): ") + v;
                return false;
            }
        } else if (arg == "--bind") {
            const char* v = value("--bind");
            if (!v) return false;
            struct in_addr a {};
            if (::inet_pton(AF_INET, v, &a) != 1) {
                error = std::string("not an IPv4 address: ") + v;
                return false;
            }
            o.bind = v;
        } else if (arg == "--login-timeout") {
            const char* v = value("--login-timeout");
            if (!v) return false;
            char* end = nullptr;
            errno = 0;
            const long ms = std::strtol(v, &end, 10);
            if (errno || !end || *end || end == v || ms < 1 || ms > 3600000) {
                error = std::string("log-in time-out out of range (1-3600000 ms): ") + v;
                return false;
            }
            o.login_timeout_ms = static_cast<uint32_t>(ms);
        } else {
            error = "unknown option: " + arg;
            return false;
        }
    }
    // Simulation defaults apply only where no explicit --root or nonzero port base was given.
    if (o.sim && !o.root_given) o.root = "zorv-sim";
    if (o.sim && o.port_base == 0) o.port_base = kSimPortBase;
    // A relative root is made absolute against the working directory: "zorv-sim" started in /tmp
    // becomes /tmp/zorv-sim.
    if (o.root.front() != '/') {
        std::error_code ec;
        o.root = (std::filesystem::current_path(ec) / o.root).string();
    }
    return true;
}

bool zorv_check_ports(uint32_t addr, int base, std::string& error)
{
    struct Probe {
        int type;
        int offset;
        const char* what;
    };
    static constexpr Probe kProbes[] = {
        {SOCK_STREAM, 0, "configuration (TCP)"},
        {SOCK_STREAM, 1, "programming (TCP)"},
        {SOCK_STREAM, 2, "Modbus (TCP)"},
        {SOCK_DGRAM, 2, "configuration and Modbus (UDP)"},
    };
    for (const Probe& p : kProbes) {
        const int port = base + p.offset;
        // A socket that cannot be created skips its probe rather than failing the check.
        const int s = ::socket(AF_INET, p.type | SOCK_CLOEXEC, 0);
        if (s < 0) continue;
        // The servers set SO_REUSEADDR, so a port left in TIME_WAIT by an earlier run is usable.
        int one = 1;
        if (p.type == SOCK_STREAM) ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        struct sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(addr);
        sa.sin_port = htons(static_cast<uint16_t>(port));
        const bool bound = ::bind(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0;
        // errno is read before close, which could overwrite it.
        const int err = errno;
        ::close(s);
        if (!bound) {
            struct in_addr a {};
            a.s_addr = htonl(addr);
            char text[INET_ADDRSTRLEN] = "?";
            ::inet_ntop(AF_INET, &a, text, sizeof text);
            error = "cannot listen on " + std::string(text) + ":" + std::to_string(port) + " for the " + p.what +
                    " server: " + std::strerror(err) + "; start with --port-base N to use ports N to N+2";
            return false;
        }
    }
    return true;
}

void zorv_state_led()
{
    // The LED blinks only while both states are 1, toggling on each call (every 11th main loop
    // pass). Otherwise it is forced off.
    if (Sys_State == 1 && Zorv_State == 1) {
        zorv_led_state = !zorv_led_state;
        stat_led_onoff(zorv_led_state);
    } else {
        zorv_led_state = 0;
        stat_led_onoff(0);
    }
}

void main_loop_pass(MainLoopState& s)
{
    LzsIpMainLoop();
    LzsIpOnSystemTick(LzsEnvGetTickCount());
    // pass counts 1..10 and returns. On the 11th call it resets to 0 and does the I/O work below,
    // which also tells zorv_main to let the board idle.
    if (++s.pass <= 10) return;
    s.pass = 0;

    ai_input();
    di_input();
    do_output();
    ele_input();
    tmp100_input();
    zorv_state_led();
    LzsCmdMainLoop();

    // One PID channel is handled per I/O pass, and the index wraps at PID_COUNT. A disabled
    // channel still uses up its turn.
    if (PIDSaveValFlag == 1 && pid_enabled(static_cast<uint8_t>(s.pid_index))) cal_reg_pid(static_cast<uint8_t>(s.pid_index));
    if (++s.pid_index >= static_cast<int>(PID_COUNT)) s.pid_index = 0;
}

int zorv_main(int argc, char** argv)
{
    ZorvOptions options;
    std::string error;
    if (!zorv_parse_options(argc, argv, options, error)) {
        std::fprintf(stderr, "zorvd: %s (see --help)\n", error.c_str());
        // Exit status 2 is for option and root errors; 1 is for a lock held by another controller
        // or an unusable port.
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("zorvd %s\n", ZORV_VERSION);
        return 0;
    }
    zorv::platform::set_root(options.root);
    if (!prepare_root(options, error)) {
        std::fprintf(stderr, "zorvd: %s\n", error.c_str());
        return 2;
    }
    RootLock root_lock;
    if (!root_lock.take(error)) {
        std::fprintf(stderr, "zorvd: %s\n", error.c_str());
        return 1;
    }
    if (options.sim) zorv::sim::install();
    // An explicit --bind wins. On the simulated board the default is the loopback address;
    // otherwise nothing is set here.
    const std::string bind = !options.bind.empty() ? options.bind : options.sim ? "127.0.0.1" : "";
    if (!bind.empty()) {
        struct in_addr a {};
        ::inet_pton(AF_INET, bind.c_str(), &a);
        // inet_pton's result is not checked again because --bind was already validated. The
        // address is passed in host order, which zorv_check_ports converts back with htonl.
        zorv::platform::set_bind_address(ntohl(a.s_addr));
    }
    zorv_port_override = options.port_base;
    // Line buffering shows each log line at once even when stdout is no terminal.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // Only the tick thread takes the interval timer's signal; every thread inherits the mask.
    block_tick_signal();

    // 1. Child reaping for the shell commands of the serial set-up; a closed peer must not
    //    end the process.
    struct sigaction sa {};
    sa.sa_handler = reapchild;
    // SA_RESTART resumes system calls that the handler interrupts. SA_NOCLDSTOP sends no SIGCHLD
    // when a child only stops.
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGCHLD, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    system_init();   // 2.
    // Only the simulated board checks that its servers' ports can be bound before any thread
    // starts.
    if (options.sim && !zorv_check_ports(zorv::platform::bind_address(), NET_PORT[0], error)) {
        std::fprintf(stderr, "zorvd: %s\n", error.c_str());
        return 1;
    }
    Zorv_Init();     // 3.
    // Without --login-timeout set, the runtime's own communication timeout stays in force.
    if (options.login_timeout_ms != 0) LzsEnvSetCommunicationTimeout(options.login_timeout_ms);
    create_task();   // 4.

    MainLoopState state;  // 5.
    auto& board = zorv::platform::board();
    for (;;) {
        main_loop_pass(state);
        // The board idles once per I/O pass, never on the ten passes between.
        if (state.pass == 0) board.idle();
    }
}
