// Modbus TCP load: our own generator (raw sockets, epoll, one thread per processor, N
// connections) against the running controller's server (zorvd --sim, one thread per connection)
// and against a reference server written with libmodbus in its usual select loop, serving the
// same table sizes. Each
// point reads 1 or 100 holding registers over 1, 8 or 64 connections, request/response (one
// request outstanding per connection) or pipelined (a burst of kDepth requests per write).
// Prints requests per second and p50/p99 latency per point, then a table with ours/reference.
// A shared virtual machine drifts by tens of per cent within minutes, so every point is measured
// in several rounds, the two servers alternating, and the table gives the medians.
//
//   ZORV_BENCH_SECONDS  measuring time per point (default 1.0; 0.2 s warm-up comes first)
//   ZORV_BENCH_ROUNDS   rounds per point (default 3)
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDepth = 4;  // pipelined burst: 4 responses of 100 registers fit one 1024-byte send
constexpr std::array<int, 3> kConnections = {1, 8, 64};
constexpr std::array<int, 2> kRegisters = {1, 100};

// ---------------------------------------------------------------------------------------------
// Servers under test

// A child process we started, stopped by its pid.
class Child {
public:
    Child() = default;
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() { stop(); }
    Child(Child&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
    Child& operator=(Child&& o) noexcept
    {
        stop();
        pid_ = o.pid_;
        o.pid_ = -1;
        return *this;
    }
    pid_t pid() const { return pid_; }
    void stop()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

bool port_free(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(s);
    return ok;
}

int free_base()
{
    for (int base = 20000 + (::getpid() % 2000) * 20; base < 60000; base += 7)
        if (port_free(base) && port_free(base + 1) && port_free(base + 2)) return base;
    return -1;
}

int connect_to(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(s);
        return -1;
    }
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

bool wait_for_port(int port)
{
    for (int i = 0; i < 200; ++i) {
        const int s = connect_to(port);
        if (s >= 0) {
            ::close(s);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// The libmodbus reference server: the library's usual many-connection select loop, with
// TCP_NODELAY on accepted connections as the controller sets it.
[[noreturn]] void reference_server(int port)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_mapping_t* map = modbus_mapping_new(4096, 4096, 9999, 1024);
    const int server = modbus_tcp_listen(ctx, 70);
    if (!ctx || !map || server < 0) ::_exit(1);
    fd_set refset;
    FD_ZERO(&refset);
    FD_SET(server, &refset);
    int fdmax = server;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        fd_set rdset = refset;
        if (::select(fdmax + 1, &rdset, nullptr, nullptr, nullptr) == -1) ::_exit(1);
        for (int fd = 0; fd <= fdmax; ++fd) {
            if (!FD_ISSET(fd, &rdset)) continue;
            if (fd == server) {
                const int c = ::accept(server, nullptr, nullptr);
                if (c != -1) {
                    // Not in the library's example: without it the second of two pipelined
                    // responses waits for the client's delayed ACK (about 40 ms), which would
                    // measure the stall instead of the server.
                    int one = 1;
                    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    FD_SET(c, &refset);
                    fdmax = std::max(fdmax, c);
                }
            } else {
                modbus_set_socket(ctx, fd);
                const int rc = modbus_receive(ctx, query);
                if (rc > 0) {
                    modbus_reply(ctx, query, rc, map);
                } else if (rc == -1) {
                    ::close(fd);
                    FD_CLR(fd, &refset);
                }
            }
        }
    }
}

struct Servers {
    std::string root;
    int ours = -1;
    int reference = -1;
    Child zorvd;
    Child ref;
    bool ok = false;

    Servers()
    {
        const int base = free_base();
        if (base < 0) return;
        ours = base + 2;
        reference = base + 10;
        if (!port_free(reference)) return;

        const pid_t r = ::fork();
        if (r == 0) reference_server(reference);
        ref = Child(r);

        std::string tmpl = (std::filesystem::temp_directory_path() / "zorv-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) return;
        root = tmpl;
        const std::string board = root + "/board";
        const std::string log = root + "/zorvd.log";
        const std::string port = std::to_string(base);
        const pid_t z = ::fork();
        if (z == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execl(ZORVD_PATH, ZORVD_PATH, "--sim", "--root", board.c_str(), "--port-base", port.c_str(), nullptr);
            ::_exit(127);
        }
        zorvd = Child(z);
        ok = wait_for_port(ours) && wait_for_port(reference);
    }
    ~Servers()
    {
        zorvd.stop();
        ref.stop();
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
};

Servers& servers()
{
    static Servers s;
    return s;
}

// ---------------------------------------------------------------------------------------------
// Load generator

struct Result {
    double rps = 0;
    double p50_us = 0;
    double p99_us = 0;
    double mean_us = 0;
    double max_us = 0;
    double server_cpu = 0;     // cores used by the server process while measuring
    double generator_cpu = 0;  // cores used by this load generator
    bool ok = false;
};

// CPU time of a process (all its threads) in seconds.
double process_cpu(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    char buf[1024];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // Fields after the command name in parentheses; utime and stime are fields 14 and 15.
    const char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    unsigned long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double self_cpu()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

struct Conn {
    int fd = -1;
    std::vector<uint8_t> in;
    std::array<Clock::time_point, kDepth> sent{};
    int outstanding = 0;
    int answered = 0;
    uint16_t tid = 0;
};

double seconds_from_env()
{
    const char* v = std::getenv("ZORV_BENCH_SECONDS");
    const double s = v ? std::atof(v) : 1.0;
    return s > 0 ? s : 1.0;
}

// Sends the next burst (1 request, or kDepth pipelined) on a connection.
bool send_burst(Conn& c, int depth, uint16_t regs)
{
    std::array<uint8_t, 12 * kDepth> buf{};
    depth = std::clamp(depth, 1, static_cast<int>(kDepth));
    const auto now = Clock::now();
    for (int k = 0; k < depth; ++k) {
        uint8_t* r = buf.data() + 12 * k;
        const uint16_t tid = c.tid++;
        const uint8_t req[12] = {static_cast<uint8_t>(tid >> 8), static_cast<uint8_t>(tid), 0, 0, 0, 6, 1, 3, 0, 0,
                                 static_cast<uint8_t>(regs >> 8), static_cast<uint8_t>(regs)};
        std::memcpy(r, req, 12);
        c.sent[static_cast<std::size_t>(k)] = now;
    }
    c.outstanding = depth;
    c.answered = 0;
    const std::size_t len = 12u * static_cast<std::size_t>(depth);
    return ::send(c.fd, buf.data(), len, MSG_NOSIGNAL) == static_cast<ssize_t>(len);
}

// One generator thread: drives its connections until `end`, keeping the latencies of the
// responses that arrive in [measure_from, end). False if a connection failed or went silent.
struct Window {
    Clock::time_point measure_from;
    Clock::time_point end;
};
bool drive(std::vector<Conn>& conns, int depth, uint16_t regs, const Window& w, std::vector<uint32_t>& latencies)
{
    const std::size_t response_len = 6 + 3 + 2u * regs;
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < conns.size(); ++i) {
        struct epoll_event ev {};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, conns[i].fd, &ev);
    }
    bool ok = true;
    for (auto& c : conns) ok = ok && send_burst(c, depth, regs);
    std::array<struct epoll_event, 64> events{};
    uint8_t buf[8192];
    bool running = ok;
    while (running) {
        const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 1000);
        if (n <= 0) {  // a lost response
            ok = false;
            break;
        }
        const auto now = Clock::now();
        if (now >= w.end) running = false;
        for (int e = 0; e < n && ok; ++e) {
            Conn& c = conns[events[static_cast<std::size_t>(e)].data.u64];
            const ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
            if (got <= 0) {
                ok = false;
                break;
            }
            c.in.insert(c.in.end(), buf, buf + got);
            while (c.in.size() >= response_len) {
                c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(response_len));
                if (now >= w.measure_from && now < w.end)
                    latencies.push_back(static_cast<uint32_t>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(now - c.sent[static_cast<std::size_t>(c.answered)]).count()));
                ++c.answered;
                if (--c.outstanding == 0 && running && !send_burst(c, depth, regs)) ok = false;
            }
        }
        if (!ok) break;
    }
    ::close(ep);
    return ok;
}

// The generator runs as many threads as there are processors (at most one per connection),
// each with its share of the connections, so that it is not itself the bottleneck.
Result run_point(int port, pid_t server, int connections, uint16_t regs, bool pipelined)
{
    Result res;
    const int depth = pipelined ? kDepth : 1;
    const int threads = std::max(1, std::min<int>(connections, static_cast<int>(std::thread::hardware_concurrency())));
    std::vector<std::vector<Conn>> shares(static_cast<std::size_t>(threads));
    for (int i = 0; i < connections; ++i) {
        Conn c;
        c.fd = connect_to(port);
        if (c.fd < 0) return res;
        shares[static_cast<std::size_t>(i % threads)].push_back(std::move(c));
    }
    const auto start = Clock::now();
    const Window w{start + std::chrono::milliseconds(200),
                   start + std::chrono::milliseconds(200) +
                       std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds_from_env()))};
    std::vector<std::vector<uint32_t>> latencies(shares.size());
    std::vector<char> ok(shares.size(), 0);
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < shares.size(); ++t)
        workers.emplace_back([&, t] {
            latencies[t].reserve(1 << 20);
            ok[t] = drive(shares[t], depth, regs, w, latencies[t]);
        });
    std::this_thread::sleep_until(w.measure_from);
    const double server_cpu0 = process_cpu(server);
    const double self_cpu0 = self_cpu();
    std::this_thread::sleep_until(w.end);
    res.server_cpu = (process_cpu(server) - server_cpu0) / seconds_from_env();
    res.generator_cpu = (self_cpu() - self_cpu0) / seconds_from_env();
    for (auto& th : workers) th.join();
    for (auto& share : shares)
        for (auto& c : share) ::close(c.fd);

    std::vector<uint32_t> all;
    for (std::size_t t = 0; t < shares.size(); ++t) {
        if (!ok[t]) return res;
        all.insert(all.end(), latencies[t].begin(), latencies[t].end());
    }
    if (all.empty()) return res;
    std::sort(all.begin(), all.end());
    res.rps = static_cast<double>(all.size()) / seconds_from_env();
    res.p50_us = all[all.size() / 2] / 1000.0;
    res.p99_us = all[all.size() * 99 / 100] / 1000.0;
    double sum = 0;
    for (uint32_t l : all) sum += l;
    res.mean_us = sum / static_cast<double>(all.size()) / 1000.0;
    res.max_us = all.back() / 1000.0;
    res.ok = true;
    return res;
}

// ---------------------------------------------------------------------------------------------
// Points and the summary table

struct Key {
    int connections;
    int regs;
    bool pipelined;
    bool ours;
    auto operator<=>(const Key&) const = default;
};
std::map<Key, std::vector<Result>> g_results;

int rounds_from_env()
{
    const char* v = std::getenv("ZORV_BENCH_ROUNDS");
    const int n = v ? std::atoi(v) : 3;
    return std::clamp(n, 1, 99);
}

void register_points()
{
    for (bool pipelined : {false, true})
        for (int regs : kRegisters)
            for (int conns : kConnections)
                for (int k = 0; k < 2 * rounds_from_env(); ++k) {  // the servers alternate
                    const bool ours = k % 2 == 0;
                    const int round = k / 2 + 1;
                    const std::string name = std::string(ours ? "zorvd" : "libmodbus") + (pipelined ? "/pipelined" : "/reqresp") +
                                             "/regs:" + std::to_string(regs) + "/conns:" + std::to_string(conns) +
                                             "/round:" + std::to_string(round);
                    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                        Servers& s = servers();
                        if (!s.ok) {
                            state.SkipWithError("servers did not start");
                            return;
                        }
                        Result r;
                        for (auto _ : state) {
                            r = run_point(ours ? s.ours : s.reference, ours ? s.zorvd.pid() : s.ref.pid(), conns, static_cast<uint16_t>(regs), pipelined);
                            state.SetIterationTime(seconds_from_env());
                        }
                        if (!r.ok) {
                            state.SkipWithError("lost a response");
                            return;
                        }
                        state.counters["req/s"] = r.rps;
                        state.counters["p50_us"] = r.p50_us;
                        state.counters["p99_us"] = r.p99_us;
                        state.counters["mean_us"] = r.mean_us;
                        state.counters["max_us"] = r.max_us;
                        state.counters["srv_cores"] = r.server_cpu;
                        state.counters["gen_cores"] = r.generator_cpu;
                        g_results[{conns, regs, pipelined, ours}].push_back(r);
                    })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
                }
}

// The median of one figure over the rounds of a point.
double median(const std::vector<Result>& rs, double Result::*field)
{
    std::vector<double> v;
    for (const Result& r : rs) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

Result median(const std::vector<Result>& rs)
{
    Result m;
    m.rps = median(rs, &Result::rps);
    m.p50_us = median(rs, &Result::p50_us);
    m.p99_us = median(rs, &Result::p99_us);
    m.server_cpu = median(rs, &Result::server_cpu);
    return m;
}

void print_table()
{
    std::printf("\n%-9s %4s %5s | %11s %8s %8s %5s | %11s %8s %8s %5s | %6s %6s\n", "mode", "regs", "conns", "zorvd req/s",
                "p50 us", "p99 us", "cpu", "libmodbus", "p50 us", "p99 us", "cpu", "ratio", "p99 r");
    for (bool pipelined : {false, true})
        for (int regs : kRegisters)
            for (int conns : kConnections) {
                const auto o = g_results.find({conns, regs, pipelined, true});
                const auto r = g_results.find({conns, regs, pipelined, false});
                if (o == g_results.end() || r == g_results.end()) continue;
                const Result a = median(o->second);
                const Result b = median(r->second);
                std::printf("%-9s %4d %5d | %11.0f %8.1f %8.1f %5.2f | %11.0f %8.1f %8.1f %5.2f | %6.2f %6.2f\n",
                            pipelined ? "pipelined" : "req/resp", regs, conns, a.rps, a.p50_us, a.p99_us, a.server_cpu, b.rps,
                            b.p50_us, b.p99_us, b.server_cpu, b.rps > 0 ? a.rps / b.rps : 0.0,
                            b.p99_us > 0 ? a.p99_us / b.p99_us : 0.0);
            }
    std::printf("medians of %d rounds; cpu: cores the server process used; ratio: zorvd req/s / libmodbus req/s; "
                "p99 r: zorvd p99 / libmodbus p99 (below 1 is better)\n",
                rounds_from_env());
}

}  // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    servers();  // start both servers before any benchmark thread exists
    benchmark::Initialize(&argc, argv);
    register_points();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_table();
    return 0;
}
