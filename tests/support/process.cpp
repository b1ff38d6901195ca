// Child processes for integration tests.
#include "support/process.hpp"

#include "support/tmp_root.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

namespace zorv::test {

namespace {
// Binds a throwaway socket of the given type to the loopback port and closes it at once, so a true
// result only means the port was free at that moment; anyone can take it before the caller uses
// it.
bool port_free(int port, int type)
{
    int s = ::socket(AF_INET, type, 0);
    if (s < 0) return false;
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::bind(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0;
    ::close(s);
    return ok;
}
}  // namespace

int free_port_base()
{
    // Seeded once from the pid and the time, so that test binaries started side by side draw
    // different bases; being static, later calls continue the same sequence instead of repeating
    // the first draw.
    static std::mt19937 rng(static_cast<unsigned>(::getpid()) * 7919u + static_cast<unsigned>(::time(nullptr)));
    // Below the ephemeral range (32768 on), where the tests' own client connections take ports.
    std::uniform_int_distribution<int> dist(20000, 32700);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int base = dist(rng);
        bool ok = true;
        // All three ports base, base+1 and base+2 must bind for both TCP and UDP; the loop stops
        // at the first port that fails.
        for (int p = base; p < base + 3 && ok; ++p) ok = port_free(p, SOCK_STREAM) && port_free(p, SOCK_DGRAM);
        if (ok) return base;
    }
    // -1 only after 200 random bases in a row each had a taken port.
    return -1;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check after the deadline, so a condition that becomes true during the final sleep
    // still counts; with a zero limit `done` is called exactly once.
    return done();
}

Process::~Process()
{
    // Kills and reaps a child that is still owned, so no test leaves a running controller or an
    // unreaped child behind.
    if (pid_ > 0) stop(SIGKILL);
}

bool Process::start(const std::vector<std::string>& argv, const std::string& log_file)
{
    std::vector<char*> args;
    // execv takes non-const char pointers; the strings stay valid in the forked child because it
    // uses its own copy of the caller's vector.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // Only the child runs this branch; the log is opened for appending, and if opening fails
        // the child keeps the parent's standard output and error.
        int fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return true;
}

bool Process::exited()
{
    if (pid_ <= 0) return true;
    siginfo_t info{};
    // WNOWAIT leaves the ended child waitable, so stop or wait_exit can still reap it and read its
    // status; with WNOHANG and no change, si_pid stays at the zero it was cleared to.
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

bool Process::running()
{
    if (pid_ <= 0) return false;
    // waitpid returns 0 while the child is alive; an ended child is reaped by this call, so its
    // status cannot be read afterwards.
    return ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

int Process::stop(int signal_number)
{
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal_number);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Clearing the pid makes later stop and wait_exit calls return -1 and the destructor do
    // nothing.
    pid_ = -1;
    // The raw wait status, to be decoded with WIFEXITED, WTERMSIG and the like.
    return status;
}

int Process::wait_exit(std::chrono::milliseconds limit)
{
    if (pid_ <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        // Polls every 10 ms; if the deadline passes first, the child is killed and reaped, so it
        // never outlives this call.
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop(SIGKILL);
    return -1;
}

std::string zorvd_path()
{
#ifdef ZORVD_PATH
    return ZORVD_PATH;
#else
    return "zorvd";
#endif
}

bool Controller::start(const std::vector<std::string>& extra)
{
    // A simulated controller stops at once when one of its ports is taken. A port found free a
    // moment ago can be taken meanwhile by a test running beside this one: try another base.
    for (int attempt = 0;; ++attempt) {
        // argv is rebuilt on each attempt because port_base_ may have changed since the previous
        // one.
        std::vector<std::string> argv = {zorvd_path(), "--sim", "--root", root_, "--port-base", std::to_string(port_base_)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ::unlink((root_ + ".log").c_str());
        // The log is removed before each start because the child appends to it; otherwise a
        // "cannot listen on" line from an earlier attempt would be found again.
        if (!process_.start(argv, root_ + ".log")) return false;
        // The fifth start (attempt 4) is returned without checking the log, so at most five bases
        // are tried.
        if (!retry_taken_ports_ || attempt == 4) return true;
        bool taken = false;
        // Waits, by default for up to 10 s, until the log reports a listen failure, shows the
        // Modbus TCP port line that is taken as a successful start, or the child has ended.
        wait_until([&] {
            const std::string text = log();
            taken = text.find("cannot listen on") != std::string::npos;
            return taken || text.find("modbus tcp port:") != std::string::npos || process_.exited();
        });
        if (!taken) return true;
        // The failed child is reaped before the next base is tried.
        process_.wait_exit();
        port_base_ = free_port_base();
    }
}

std::string Controller::log() const { return read_file(root_ + ".log"); }

}  // namespace zorv::test
