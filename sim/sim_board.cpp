// The simulated board (see sim_board.hpp).
#include "sim/sim_board.hpp"

#include "common/le.h"
#include "sim/sim_clock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace zorv::sim {
namespace fs = std::filesystem;
namespace {

SimBoard* g_active = nullptr;

// Request numbers of the pin driver ('G' ioctls on an 8-byte pin record).
constexpr unsigned long kDidoReadLevel = 0x80084702;
constexpr unsigned long kDidoWriteLevel = 0x40084703;
constexpr unsigned long kDidoReadCount = 0x80084710;
constexpr unsigned long kDidoResetCount = 0x40084711;
constexpr unsigned long kDidoConfigure = 0x40084701;

// Make the parent directories of ROOT + absolute.
bool make_parent(const std::string& absolute)
{
    std::error_code ec;
    fs::create_directories(fs::path(platform::path(absolute)).parent_path(), ec);
    return !ec;
}

// One master side of a pseudo-terminal pair, with the slave's name.
struct Pty {
    int master = -1;
    int keep_slave = -1;  // held open so the master never sees a hang-up while nobody listens
    std::string slave_name;

    bool open()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0) return false;
        if (::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
        char name[128];
        if (::ptsname_r(master, name, sizeof name) != 0) return false;
        slave_name = name;
        keep_slave = ::open(name, O_RDWR | O_NOCTTY);
        if (keep_slave < 0) return false;
        cfmakeraw_slave(keep_slave);
        return true;
    }
    static void cfmakeraw_slave(int fd)
    {
        struct termios t {};
        if (::tcgetattr(fd, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd, TCSANOW, &t);
        }
    }
    ~Pty()
    {
        if (keep_slave >= 0) ::close(keep_slave);
        if (master >= 0) ::close(master);
    }
};

}  // namespace

// Two pseudo-terminal pairs per serial port: the controller opens one slave (ROOT/dev/ttySn), an
// outside program the other (ROOT/dev/ttySn.ext); a thread shuttles bytes between the masters,
// like a null-modem cable.
struct SimBoard::SerialLink {
    Pty inner, outer;
    int stop_pipe[2] = {-1, -1};
    std::thread shuttle;

    ~SerialLink()
    {
        if (stop_pipe[1] >= 0) {
            char c = 0;
            [[maybe_unused]] auto n = ::write(stop_pipe[1], &c, 1);
        }
        if (shuttle.joinable()) shuttle.join();
        for (int fd : stop_pipe)
            if (fd >= 0) ::close(fd);
    }

    void run()
    {
        uint8_t buf[512];
        for (;;) {
            struct pollfd p[3] = {{inner.master, POLLIN, 0}, {outer.master, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
            if (::poll(p, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[2].revents) return;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN)) continue;
                ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                if (n <= 0) continue;
                int to = i == 0 ? outer.master : inner.master;
                ssize_t off = 0;
                while (off < n) {
                    ssize_t w = ::write(to, buf + off, static_cast<size_t>(n - off));
                    if (w < 0) {
                        if (errno == EINTR || errno == EAGAIN) continue;
                        break;
                    }
                    off += w;
                }
            }
        }
    }
};

// The CAN bus: classic CAN frames as 16-byte datagrams (can_id little-endian, can_dlc, three
// reserved bytes, eight data bytes). The controller's end is one side of a socket pair; outside
// nodes send to the datagram socket ROOT/dev/can0 from a bound address of their own (a path or
// an autobound abstract name) and from then on receive every frame on the bus: the controller's
// and the other nodes'. An empty datagram joins without sending a frame. Datagrams of another
// size are dropped; a node that has gone away is forgotten, and a node that does not read its
// frames loses them instead of stalling the bus.
struct SimBoard::CanBus {
    static constexpr std::size_t kFrame = 16;
    static constexpr std::size_t kMaxNodes = 32;
    struct Peer {
        sockaddr_un addr{};
        socklen_t len = 0;
        bool same(const sockaddr_un& a, socklen_t l) const { return l == len && std::memcmp(&a, &addr, l) == 0; }
    };
    int pair[2] = {-1, -1};  // [0] the controller's end, [1] the bus side
    int bus = -1;
    int stop_pipe[2] = {-1, -1};
    std::string path;
    std::vector<Peer> peers;
    std::thread hub;

    ~CanBus()
    {
        if (stop_pipe[1] >= 0) {
            char c = 0;
            [[maybe_unused]] auto n = ::write(stop_pipe[1], &c, 1);
        }
        if (hub.joinable()) hub.join();
        for (int fd : {pair[0], pair[1], bus, stop_pipe[0], stop_pipe[1]})
            if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
    }

    bool open(const std::string& socket_path)
    {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        if (socket_path.size() >= sizeof sa.sun_path) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(sa.sun_path, socket_path.c_str(), socket_path.size() + 1);
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
        if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return false;
        bus = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (bus < 0) return false;
        ::unlink(socket_path.c_str());  // left by an earlier run
        if (::bind(bus, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
        path = socket_path;
        hub = std::thread([this] { run(); });
        return true;
    }

    void to_peers(const uint8_t* frame, const Peer* except)
    {
        for (auto it = peers.begin(); it != peers.end();) {
            if (except && it->same(except->addr, except->len)) {
                ++it;
                continue;
            }
            const ssize_t w = ::sendto(bus, frame, kFrame, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&it->addr), it->len);
            if (w < 0 && (errno == ECONNREFUSED || errno == ENOENT || errno == ENOTCONN)) it = peers.erase(it);
            else ++it;
        }
    }

    void run()
    {
        uint8_t buf[64];
        for (;;) {
            struct pollfd p[3] = {{pair[1], POLLIN, 0}, {bus, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
            if (::poll(p, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[2].revents) return;
            if (p[0].revents & (POLLHUP | POLLERR) && !(p[0].revents & POLLIN)) return;  // the controller closed
            if (p[0].revents & POLLIN) {
                const ssize_t n = ::read(pair[1], buf, sizeof buf);
                if (n == static_cast<ssize_t>(kFrame)) to_peers(buf, nullptr);
            }
            if (p[1].revents & POLLIN) {
                Peer from;
                from.len = sizeof from.addr;
                const ssize_t n = ::recvfrom(bus, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from.addr), &from.len);
                if (n < 0) continue;
                const bool named = from.len > sizeof(sa_family_t);
                if (named && peers.size() < kMaxNodes &&
                    std::none_of(peers.begin(), peers.end(), [&](const Peer& q) { return q.same(from.addr, from.len); }))
                    peers.push_back(from);
                if (n != static_cast<ssize_t>(kFrame)) continue;
                [[maybe_unused]] const ssize_t w = ::send(pair[1], buf, kFrame, MSG_DONTWAIT | MSG_NOSIGNAL);
                to_peers(buf, named ? &from : nullptr);
            }
        }
    }
};

SimBoard::SimBoard() = default;

SimBoard::~SimBoard()
{
    if (g_active == this) g_active = nullptr;
}

bool SimBoard::prepare_fram(std::string& error)
{
    const std::string file = platform::path("/dev/fram");
    if (!make_parent("/dev/fram")) {
        error = "cannot create the directory of " + file;
        return false;
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        // Battery-backed memory comes up zeroed the first time.
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            error = "cannot create " + file + ": " + std::strerror(errno);
            return false;
        }
        bool ok = ::ftruncate(fd, static_cast<off_t>(platform::kFramSize)) == 0 && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) {
            error = "cannot size " + file;
            return false;
        }
        return true;
    }
    if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != platform::kFramSize) {
        // Mapping a shorter file would fault on access; a foreign file is not ours to resize.
        error = file + " is not a " + std::to_string(platform::kFramSize) + "-byte FRAM image";
        return false;
    }
    return true;
}

bool SimBoard::hw_addr(const char* ifname, uint8_t mac[6])
{
    // A locally administered address; the last byte tells the interfaces apart.
    const uint8_t base[6] = {0x02, 0x00, 0x00, 0x5a, 0x52, 0x00};
    std::memcpy(mac, base, 6);
    if (std::strcmp(ifname, "eth0") == 0) mac[5] = 1;
    else if (std::strcmp(ifname, "eth1") == 0) mac[5] = 2;
    else return false;
    return true;
}

bool SimBoard::prepare_serial(int port)
{
    if (port < 1 || port > 9) return false;
    std::lock_guard lock(mutex_);
    if (serial_.count(port)) return true;
    auto link = std::make_unique<SerialLink>();
    if (!link->inner.open() || !link->outer.open() || ::pipe2(link->stop_pipe, O_CLOEXEC) != 0) return false;
    const std::string dev = "/dev/ttyS" + std::to_string(port);
    if (!make_parent(dev)) return false;
    const std::string inner_link = platform::path(dev);
    const std::string outer_link = inner_link + ".ext";
    for (const auto& [link_path, target] : {std::pair{inner_link, link->inner.slave_name},
                                            std::pair{outer_link, link->outer.slave_name}}) {
        ::unlink(link_path.c_str());
        if (::symlink(target.c_str(), link_path.c_str()) != 0) return false;
    }
    SerialLink* raw = link.get();
    link->shuttle = std::thread([raw] { raw->run(); });
    serial_[port] = std::move(link);
    return true;
}

int SimBoard::open_node(const std::string& absolute, const std::string& device)
{
    // The node is a plain file under the root, so that descriptors behave as on the board.
    if (!make_parent(absolute)) return -1;
    int fd = ::open(platform::path(absolute).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    std::lock_guard lock(mutex_);
    fd_device_[fd] = device;
    return fd;
}

int SimBoard::dido_open() { return open_node("/dev/dido", "/dev/dido"); }

int SimBoard::dido_request(int, unsigned long request, std::span<uint8_t, 8> pio)
{
    const int group = le_get16(pio.data());
    const int pin = le_get16(pio.data() + 2);
    if (group >= kGroups || pin >= kPins) {
        errno = EINVAL;
        return -1;
    }
    uint32_t value = 0;
    std::memcpy(&value, pio.data() + 4, 4);  // the board is little-endian, as is this record
    switch (request) {
    case kDidoConfigure: return 0;
    case kDidoReadLevel: value = levels_[group][pin].load(); break;
    case kDidoWriteLevel: levels_[group][pin].store(value ? 1 : 0); return 0;
    case kDidoReadCount: value = counts_[group][pin].load(); break;
    case kDidoResetCount: counts_[group][pin].store(0); return 0;
    default: errno = ENOTTY; return -1;
    }
    std::memcpy(pio.data() + 4, &value, 4);
    return 0;
}

void SimBoard::set_level(int group, int pin, uint32_t v)
{
    if (group >= 0 && group < kGroups && pin >= 0 && pin < kPins) levels_[group][pin] = v ? 1 : 0;
}

uint32_t SimBoard::level(int group, int pin) const
{
    if (group >= 0 && group < kGroups && pin >= 0 && pin < kPins) return levels_[group][pin];
    return 0;
}

void SimBoard::add_pulses(int group, int pin, uint32_t n)
{
    if (group >= 0 && group < kGroups && pin >= 0 && pin < kPins) counts_[group][pin] += n;
}

int SimBoard::spi_open(const char* device, uint8_t, uint8_t, uint32_t) { return open_node(device, device); }

int SimBoard::spi_transfer(int fd, std::span<const uint8_t> tx, std::span<uint8_t> rx)
{
    if (!rx.empty() && rx.size() < tx.size()) return -1;
    SpiModel model;
    {
        std::lock_guard lock(mutex_);
        auto it = fd_device_.find(fd);
        if (it == fd_device_.end()) return -1;
        auto m = spi_models_.find(it->second);
        if (m != spi_models_.end()) model = m->second;
    }
    if (model) model(tx, rx);
    else std::fill(rx.begin(), rx.end(), uint8_t{0});
    return static_cast<int>(tx.size());
}

int SimBoard::i2c_open(const char* device) { return open_node(device, device); }

int SimBoard::i2c_transfer(int fd, uint8_t addr, std::span<const uint8_t> tx, std::span<uint8_t> rx)
{
    I2cModel model;
    {
        std::lock_guard lock(mutex_);
        auto it = fd_device_.find(fd);
        if (it == fd_device_.end()) return -1;
        auto m = i2c_models_.find(it->second);
        if (m != i2c_models_.end()) model = m->second;
    }
    if (!model) {
        errno = ENXIO;  // nothing answers at that address
        return -1;
    }
    return model(addr, tx, rx) ? 0 : -1;
}

void SimBoard::attach_spi(const std::string& device, SpiModel model)
{
    std::lock_guard lock(mutex_);
    spi_models_[device] = std::move(model);
}

void SimBoard::attach_i2c(const std::string& device, I2cModel model)
{
    std::lock_guard lock(mutex_);
    i2c_models_[device] = std::move(model);
}

// The simulated clock is the host clock plus an offset kept under the root (sim_clock.hpp).
// The file is looked at on every reading, so an offset set by another process is seen at once;
// it is read again only when its status changes.
void SimBoard::refresh_clock_offset()
{
    const std::string file = platform::path(kClockOffsetFile);
    FileStamp stamp;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        stamp.exists = true;
        stamp.ino = st.st_ino;
        stamp.size = st.st_size;
        stamp.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        stamp.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    }
    if (stamp == clock_stamp_) return;
    clock_stamp_ = stamp;
    int64_t offset = 0;
    if (!stamp.exists || read_clock_offset(file, offset)) clock_offset_ns_ = offset;
}

time_t SimBoard::system_time()
{
    std::lock_guard lock(mutex_);
    refresh_clock_offset();
    return simulated_time(clock_offset_ns_);
}

bool SimBoard::set_system_time(time_t t)
{
    std::lock_guard lock(mutex_);
    clock_offset_ns_ = clock_offset_for(t);
    const bool ok = write_clock_offset(platform::path(kClockOffsetFile), clock_offset_ns_) == 0;
    clock_stamp_ = {};  // our own write: re-read it next time, which keeps the same offset
    return ok;
}

bool SimBoard::rtc_read(struct tm& out)
{
    time_t now = system_time();
    return ::gmtime_r(&now, &out) != nullptr;
}

bool SimBoard::rtc_write(const struct tm& in)
{
    struct tm copy = in;
    time_t t = ::timegm(&copy);
    if (t == static_cast<time_t>(-1)) return false;
    return set_system_time(t);
}

int SimBoard::can_open(const char* ifname)
{
    if (!ifname || std::strcmp(ifname, "can0") != 0) {
        errno = ENODEV;
        return -1;
    }
    std::lock_guard lock(mutex_);
    if (can_) {
        errno = EBUSY;  // one controller end at a time
        return -1;
    }
    if (!make_parent("/dev/can0")) return -1;
    auto bus = std::make_unique<CanBus>();
    if (!bus->open(platform::path("/dev/can0"))) {
        const int e = errno;
        bus.reset();
        errno = e;
        return -1;
    }
    const int fd = bus->pair[0];
    can_ = std::move(bus);
    return fd;
}

void SimBoard::close_fd(int fd)
{
    if (fd < 0) return;
    {
        std::lock_guard lock(mutex_);
        if (can_ && fd == can_->pair[0]) {
            can_.reset();  // closes the controller's end with the bus
            return;
        }
        fd_device_.erase(fd);
    }
    ::close(fd);
}

void SimBoard::start_local_io() { local_io_ = std::make_unique<LocalIo>(*this, platform::root()); }

void SimBoard::io_led(int io, int on_off)
{
    if (local_io_) local_io_->set_io_led(io, on_off);
}

void SimBoard::idle()
{
    if (local_io_) local_io_->sync();
    struct timespec ts {0, 200000};
    ::nanosleep(&ts, nullptr);
}

SimBoard* active() { return g_active; }

SimBoard& install()
{
    auto board = std::make_unique<SimBoard>();
    SimBoard& ref = *board;
    platform::use_board(std::move(board));
    g_active = &ref;
    ref.start_local_io();
    return ref;
}

}  // namespace zorv::sim
