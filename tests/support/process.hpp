// Child processes for integration tests: the real zorvd started on a temporary root and a free
// loopback port base, stopped by its pid.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zorv::test {

// A base port P such that P, P+1 and P+2 are free on 127.0.0.1 (TCP and UDP).
int free_port_base();

// Poll `done` until it holds or the time is up.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Start `argv[0]` with arguments; standard output and error go to `log_file`.
    bool start(const std::vector<std::string>& argv, const std::string& log_file);
    // Send a signal and reap; returns the wait status.
    int stop(int signal_number = 15);
    // Wait for a process that ends by itself; -1 on time-out (it is then killed).
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool running();
    // Ended, without reaping it (its status stays for wait_exit or stop).
    bool exited();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// The controller binary under test.
std::string zorvd_path();

// zorvd --sim --root ROOT --port-base P, with its log in ROOT/../<root>.log.
class Controller {
public:
    Controller(std::string root, int port_base) : root_(std::move(root)), port_base_(port_base) {}
    // Starts the controller; if its port base turns out to be taken, again on another base
    // (port_base() tells which), unless retry_on_taken_ports(false).
    bool start(const std::vector<std::string>& extra = {});
    void retry_on_taken_ports(bool retry) { retry_taken_ports_ = retry; }
    int stop(int signal_number = 15) { return process_.stop(signal_number); }
    std::string log() const;
    Process& process() { return process_; }
    int port_base() const { return port_base_; }

private:
    std::string root_;
    int port_base_;
    bool retry_taken_ports_ = true;
    Process process_;
};

}  // namespace zorv::test
