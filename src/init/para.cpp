// Parameter store: defaults, load and save of the records under "/mnt/user/data_flash/".
#include "init/para.h"

#include "common/file_store.h"
#include "common/iom.h"
#include "common/le.h"
#include "common/net_cfg.h"
#include "drivers/net.h"
#include "platform/platform.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

std::array<uint8_t, SYS_PARA_SIZE> SYS_PARA_ADDR{};
std::mutex sys_para_mutex;
std::mutex pid_para_mutex;
std::array<uint8_t, EVENT_PARA_SIZE> EVENT_PARA_ADDR{};
std::array<uint8_t, IOM_PARA_COUNT * IOM_ENTRY_SIZE> IOM_PARA_ADDR{};
std::array<uint8_t, IOM_EXTRA_PARA_COUNT * IOM_ENTRY_SIZE> IOM_EXTRA_PARA_ADDR{};
std::array<uint8_t, IOM_BACKUP_PARA_COUNT * IOM_ENTRY_SIZE> IOM_BACKUP_PARA_ADDR{};
std::array<uint8_t, PID_PARA_SIZE> PID_PARA_ADDR{};

namespace {
template <std::size_t N>
constexpr std::array<char, 128> id_record(const char (&text)[N])
{
    static_assert(N <= 128);
    std::array<char, 128> r{};
    // Copies the text without its terminating NUL. The rest of the 128 bytes stays zero, so at
    // most 127 characters fit (N counts the NUL).
    for (std::size_t i = 0; i + 1 < N; ++i) r[i] = text[i];
    return r;
}
}  // namespace

const std::array<char, 128> CFG_NAME = id_record("$$$$$$$$NET01-US04-FC01-Norflash16M-FR32K-SDR256M");
const std::array<char, 128> CORE_PROG_NAME = id_record("^^^^^^^^TamrelE32 QM604 V1.0/ZORV-V6.20");

UsartConfig usart_config_get(const uint8_t* r)
{
    // Layout: bytes 0-3 single fields, 4-7 baud little-endian, 8-11 single fields, 12-13 time_out
    // and 14-15 time_delay, both little-endian. For example 9600 is stored as 80 25 00 00.
    UsartConfig c;
    c.station = r[0];
    c.protocol = r[1];
    c.state = r[2];
    c.duplex = r[3];
    c.baud = le_get32(r + 4);
    c.parity = r[8];
    c.data_bits = r[9];
    c.stop_bits = r[10];
    c.port_type = r[11];
    c.time_out = le_get16(r + 12);
    c.time_delay = le_get16(r + 14);
    return c;
}

void usart_config_put(uint8_t* r, const UsartConfig& c)
{
    r[0] = c.station;
    r[1] = c.protocol;
    r[2] = c.state;
    r[3] = c.duplex;
    le_put32(r + 4, c.baud);
    r[8] = c.parity;
    r[9] = c.data_bits;
    r[10] = c.stop_bits;
    r[11] = c.port_type;
    le_put16(r + 12, c.time_out);
    le_put16(r + 14, c.time_delay);
}

UsartConfig usart_default(int port)
{
    // Ports 1-3 get identical defaults. Port 4 differs only in duplex and port_type, which are 0.
    UsartConfig c;
    c.station = 1;
    c.protocol = 1;
    c.state = 0;
    c.duplex = port == 4 ? 0 : 1;
    c.baud = 9600;
    c.parity = 4;
    c.data_bits = 3;
    c.stop_bits = 0;
    c.port_type = port == 4 ? 0 : 1;
    c.time_out = 100;
    c.time_delay = 0;
    return c;
}

const UsartConfig DFT_CONFIG = usart_default(4);

IOMConfig iom_config_get(const uint8_t* e)
{
    IOMConfig c;
    // Bytes 10-11 of an entry are neither read here nor written by iom_config_put, so they keep
    // whatever the record holds.
    c.module_type = e[0];
    c.module_address = e[1];
    c.signal_type = e[2];
    c.scan_time = e[3];
    c.d_address = le_get16(e + 4);
    c.s_address = le_get16(e + 6);
    c.reg_num = le_get16(e + 8);
    c.err_count = le_get16(e + 12);
    c.state = e[14];
    c.lab = e[15];
    return c;
}

void iom_config_put(uint8_t* e, const IOMConfig& c)
{
    e[0] = c.module_type;
    e[1] = c.module_address;
    e[2] = c.signal_type;
    e[3] = c.scan_time;
    le_put16(e + 4, c.d_address);
    le_put16(e + 6, c.s_address);
    le_put16(e + 8, c.reg_num);
    le_put16(e + 12, c.err_count);
    e[14] = c.state;
    e[15] = c.lab;
}

void sys_para_init()
{
    // Only the serial records, NET0, mask and gateway are filled. Every other byte of the record,
    // NET1 included, keeps its current contents.
    uint8_t* r = SYS_PARA_ADDR.data();
    usart_config_put(r + SYS_US1_OFFSET, usart_default(1));
    usart_config_put(r + SYS_US2_OFFSET, usart_default(2));
    usart_config_put(r + SYS_US3_OFFSET, usart_default(3));
    usart_config_put(r + SYS_US4_OFFSET, usart_default(4));

    uint8_t* net = r + SYS_NET0_OFFSET;
    // The MAC comes from the hardware, not from a constant.
    get_mac_addr(1, net + NET_ID_OFFSET);
    const uint8_t ip[4] = {192, 168, 100, 75};
    std::memcpy(net + NET_IP_OFFSET, ip, 4);
    // Big-endian: 500 is stored as 01 F4.
    be_put16(net + NET_PORT_OFFSET, 500);
    net[NET_STATION_OFFSET] = 1;

    const uint8_t mask[4] = {255, 255, 255, 0};
    const uint8_t gw[4] = {192, 168, 100, 1};
    std::memcpy(r + SYS_MASK_OFFSET, mask, 4);
    std::memcpy(r + SYS_GATEWAY_OFFSET, gw, 4);
}

void event_para_init() { EVENT_PARA_ADDR.fill(0); }

namespace {

enum class Loaded { existing, created, failed };

// Common load: a missing file is created from the default; a non-regular file leaves the
// record as it is; otherwise up to N bytes are read.
Loaded para_load(const char* file, std::span<uint8_t> record, void (*fill_default)())
{
    // The record name is mapped under the platform root before its kind is checked.
    const std::string full = zorv::platform::path(file);
    switch (file_kind(full)) {
    case FileKind::missing: {
        // The default is filled only once the file can be written, as on the board, where the
        // create comes first.
        std::array<uint8_t, PID_PARA_SIZE> saved{};
        // fill_default writes the global record directly, not through the span, so its prior bytes
        // are kept here. PID_PARA_SIZE (3072) is at least the size of every record passed in (256,
        // 32, 2048, 1024).
        std::memcpy(saved.data(), record.data(), record.size());
        fill_default();
        if (int err = file_replace(full, record); err != 0) {
            // When the new file cannot be written, memory gets its old contents back, so memory
            // and file still agree.
            std::memcpy(record.data(), saved.data(), record.size());
            std::fprintf(stderr, "sys_para: %s\n", std::strerror(err));
            return Loaded::failed;
        }
        return Loaded::created;
    }
    case FileKind::other:
        // No file is read or created, and the record stays as it was.
        return Loaded::failed;
    case FileKind::regular:
        if (file_read(full, record) < 0) {
            std::fprintf(stderr, "sys_para: cannot read %s: %s\n", full.c_str(), std::strerror(errno));
            return Loaded::failed;
        }
        return Loaded::existing;
    }
    // Reached only if file_kind returns a kind outside the three handled.
    return Loaded::failed;
}

// Common save: a file that exists but is no regular file is left alone.
void para_save(const char* file, std::span<const uint8_t> record)
{
    const std::string full = zorv::platform::path(file);
    // A missing file is created by the save.
    if (file_kind(full) == FileKind::other) return;
    if (int err = file_replace(full, record); err != 0) std::fprintf(stderr, "sys_para: %s\n", std::strerror(err));
}

void interfaces_if_missing()
{
    // An existing interfaces file is never rewritten here.
    if (file_kind(zorv::platform::path(INTERFACES_FILE)) == FileKind::missing) net_cfg_write();
}

void iom_default() { clear_all_module(); }
void extra_default() { clear_all_extra_module(); }
void backup_default() { clear_all_backup_module(); }
// Only the stored first 1024 bytes are zeroed. The configuration part from 1024 to 3071 is
// untouched.
void pid_default() { std::fill(PID_PARA_ADDR.begin(), PID_PARA_ADDR.begin() + PID_PARA_STORED, uint8_t{0}); }

// Loading and saving go through this span, so the PID file holds only the first 1024 bytes.
std::span<uint8_t> pid_stored() { return std::span<uint8_t>(PID_PARA_ADDR.data(), PID_PARA_STORED); }

}  // namespace

void sys_para_load()
{
    switch (para_load(SYS_PARA_FILE, SYS_PARA_ADDR, sys_para_init)) {
    case Loaded::existing:
        // The MAC bytes are not configuration: the hardware's address always wins.
        get_mac_addr(1, SYS_PARA_ADDR.data() + SYS_NET0_OFFSET + NET_ID_OFFSET);
        break;
    case Loaded::created:
        // A newly created record rewrites the interfaces file from the new defaults. The check
        // below then finds it present.
        net_cfg_write();
        break;
    case Loaded::failed:
        break;
    }
    // Runs after every outcome, so the interfaces file exists even when the record failed to load.
    interfaces_if_missing();
}

void sys_para_save()
{
    // The lock is held across both writes, so the interfaces file is produced from the same record
    // that was saved.
    std::lock_guard lock(sys_para_mutex);
    para_save(SYS_PARA_FILE, SYS_PARA_ADDR);
    // This runs even when para_save skipped or failed the record file.
    net_cfg_write();
}

// The load result is ignored here. Only the system record acts on it.
void event_para_load() { para_load(EVENT_PARA_FILE, EVENT_PARA_ADDR, event_para_init); }
void event_para_save() { para_save(EVENT_PARA_FILE, EVENT_PARA_ADDR); }
void iom_para_load() { para_load(IOM_PARA_FILE, IOM_PARA_ADDR, iom_default); }
void iom_para_save() { para_save(IOM_PARA_FILE, IOM_PARA_ADDR); }
void extra_para_load() { para_load(IOM_EXTRA_PARA_FILE, IOM_EXTRA_PARA_ADDR, extra_default); }
void extra_para_save() { para_save(IOM_EXTRA_PARA_FILE, IOM_EXTRA_PARA_ADDR); }
void backup_para_load() { para_load(IOM_BACKUP_PARA_FILE, IOM_BACKUP_PARA_ADDR, backup_default); }
void backup_para_save() { para_save(IOM_BACKUP_PARA_FILE, IOM_BACKUP_PARA_ADDR); }
void pid_para_load() { para_load(PID_PARA_FILE, pid_stored(), pid_default); }
void pid_para_save()
{
    std::lock_guard lock(pid_para_mutex);
    para_save(PID_PARA_FILE, pid_stored());
}

void init_mem()
{
    const std::string dir = zorv::platform::path(PARA_DIR);
    // 0700: the search bit lets the controller's own user create files in it.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        std::printf("cann't creat directory:%s\n", PARA_DIR);
        // Nothing is then loaded, and the records keep their zero-initialised contents.
        return;
    }
    // The system record is loaded first. The module lists follow, and the backup list is not part
    // of start-up.
    sys_para_load();
    iom_para_load();
    event_para_load();
    extra_para_load();
    pid_para_load();
}
