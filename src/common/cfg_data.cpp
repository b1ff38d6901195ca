// Configuration protocol command processor (see cfg_data.h).
#include "common/cfg_data.h"

#include "common/iom.h"
#include "common/le.h"
#include "common/modbus.h"
#include "common/modbus_data.h"
#include "common/pid.h"
#include "drivers/ai.h"
#include "init/fram.h"
#include "init/para.h"
#include "init/sys_init.h"
#include "platform/platform.hpp"
#include "task/timer_task.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

// Records are shared with the scans, the serial threads and the PLC program without a lock;
// every byte is read and written as a relaxed atomic so that a concurrent reader sees each
// byte either old or new.
uint8_t rec_get(const uint8_t& b) { return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(b)).load(std::memory_order_relaxed); }
// Both helpers wrap the byte in a fresh std::atomic_ref on each call, so the records stay plain
// uint8_t storage shared with code that does not use atomics.
void rec_put(uint8_t& b, uint8_t v) { std::atomic_ref<uint8_t>(b).store(v, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------------
// The analogue calibration table in FRAM. The PID transfers and the module lists' error
// clearing are their subsystems' own (common/pid.h, common/iom.h).

// Analogue calibration: eight 32-byte records; record 0's first word is the CRC of bytes 2-255.
constexpr std::size_t kAiRecord = 32;
// Channel i's raw sample is register 30011 + i, so channel 7 is register 30018.
constexpr uint16_t kAiRawRegister = 30011;  // raw sample of channel 0; channels follow

// Reads the eight raw registers through read_reg_n and packs each as a little-endian word, 16
// bytes in all (AI_CALIB_SAMPLES), echoing them in hex on stdout; `out` needs room for those 16
// bytes.
void calib_samples(uint8_t* out)
{
    std::printf("sdata:");
    for (uint16_t i = 0; i < 8; ++i) {
        const uint16_t v = read_reg_n(static_cast<uint16_t>(kAiRawRegister + i));
        std::printf("%x ", v);
        le_put16(out + 2 * i, v);
    }
    std::printf("\n");
}

// Copies the whole 256-byte table with relaxed loads; the CRC is returned as stored and not
// checked here.
void calib_read(uint8_t* out)
{
    for (std::size_t i = 0; i < AI_CALIB_SIZE; ++i) out[i] = rec_get(AI_CALIB_ADDR[i]);
}

// The CRC covers bytes 2-255 (254 bytes) and goes little-endian into bytes 0-1 before any byte is
// published, so a stored table always carries a CRC of its own contents; the printf shows the
// computed value beside the one read back.
void calib_store(std::array<uint8_t, AI_CALIB_SIZE>& table)
{
    const uint16_t crc = CRC16(table.data() + 2, static_cast<uint16_t>(AI_CALIB_SIZE - 2));
    le_put16(table.data(), crc);
    std::printf("crc:(%x %x)\r\n", crc, le_get16(table.data()));
    for (std::size_t i = 0; i < AI_CALIB_SIZE; ++i) rec_put(AI_CALIB_ADDR[i], table[i]);
    // The analogue scan keeps its own copy of the table: it takes the new one at its next scan.
    ai_param_reload_request();
}

// Each of the eight 32-byte records (r = 0, 32, ..., 224) gets the same five little-endian words
// at its offsets 2 to 10, and every other byte stays zero; record 0's CRC is filled in later by
// calib_store.
void calib_default(std::array<uint8_t, AI_CALIB_SIZE>& table)
{
    table.fill(0);
    for (std::size_t r = 0; r < AI_CALIB_SIZE; r += kAiRecord) {
        le_put16(&table[r + 2], 20);      // rt
        le_put16(&table[r + 4], 10000);   // std_n0
        le_put16(&table[r + 6], 50000);   // std_n1
        le_put16(&table[r + 8], 10800);   // n0
        le_put16(&table[r + 10], 54048);  // n1
    }
}

// ---------------------------------------------------------------------------------------------

enum class Reply { none, ok, bad_group, bad_operation };

// One parsed request together with its response buffer. Handlers fill `ack` after the header and
// set ack_len; the default of the header alone means a successful write answers with the echoed 8
// bytes.
struct Frame {
    std::span<const uint8_t> cmd;
    std::span<uint8_t> ack;
    uint8_t group, op;
    std::size_t offset, length;
    std::span<const uint8_t> data;  // request bytes behind the header
    std::size_t ack_len = CFG_HEAD_LEN;
};

// Compares length against the room left after offset, so the check cannot wrap. Example: size 256,
// offset 250, length 10 gives 10 > 6 and is refused; offset 256 with length 0 is accepted.
bool in_record(const Frame& f, std::size_t size) { return f.offset <= size && f.length <= size - f.offset; }

// The response is 8 + length bytes; the length byte caps it at 255, within the CFG_ACK_MAX buffer
// that cfg_data requires.
Reply read_record(Frame& f, std::span<const uint8_t> record)
{
    if (!in_record(f, record.size())) return Reply::bad_operation;
    for (std::size_t i = 0; i < f.length; ++i) f.ack[CFG_HEAD_LEN + i] = rec_get(record[f.offset + i]);
    f.ack_len = CFG_HEAD_LEN + f.length;
    return Reply::ok;
}

// The checks of a write, before anything is touched.
bool write_fits(const Frame& f, std::size_t size) { return in_record(f, size) && f.data.size() >= f.length; }

// Has no bounds check of its own, so callers run write_fits first; request bytes beyond `length`
// are ignored.
void write_record(const Frame& f, std::span<uint8_t> record)
{
    for (std::size_t i = 0; i < f.length; ++i) rec_put(record[f.offset + i], f.data[i]);
}

// Only read and write-with-save are served; a plain write gets the operation error. Protected
// bytes in the range are skipped without error, and the rest are written.
Reply sys_group(Frame& f)
{
    switch (f.op) {
    case CFG_OP_READ: {
        std::lock_guard lock(sys_para_mutex);
        return read_record(f, SYS_PARA_ADDR);
    }
    case CFG_OP_WRITE_SAVE: {
        if (!write_fits(f, SYS_PARA_SIZE)) return Reply::bad_operation;
        {
            std::lock_guard lock(sys_para_mutex);
            for (std::size_t i = 0; i < f.length; ++i)
                if (!cfg_sys_byte_protected(f.offset + i)) rec_put(SYS_PARA_ADDR[f.offset + i], f.data[i]);
            // After every write, Ethernet 0's port bytes (74-75) are copied over Ethernet 1's
            // (90-91), whichever bytes the frame covered.
            rec_put(SYS_PARA_ADDR[SYS_NET1_PORT_AT], rec_get(SYS_PARA_ADDR[SYS_NET0_PORT_AT]));
            rec_put(SYS_PARA_ADDR[SYS_NET1_PORT_AT + 1], rec_get(SYS_PARA_ADDR[SYS_NET0_PORT_AT + 1]));
        }
        sys_para_save();
        // The 50 ms tick re-applies ports 4, 1, 2 and 3 from their records.
        sys_para_us0_lab = 1;
        sys_para_us1_lab = 1;
        sys_para_us2_lab = 1;
        sys_para_us3_lab = 1;
        return Reply::ok;
    }
    default: return Reply::bad_operation;
    }
}

// Shared by both module lists; each passes its own error-clearing and save functions. A plain
// write changes memory only; write-with-save also clears the module errors and then saves the
// list. No lock is taken here.
Reply module_group(Frame& f, std::span<uint8_t> list, void (*clear_errors)(), void (*save)())
{
    switch (f.op) {
    case CFG_OP_CLEAR: clear_errors(); return Reply::ok;
    case CFG_OP_READ: return read_record(f, list);
    case CFG_OP_WRITE:
    case CFG_OP_WRITE_SAVE:
        if (!write_fits(f, list.size())) return Reply::bad_operation;
        write_record(f, list);
        if (f.op == CFG_OP_WRITE_SAVE) {
            clear_errors();
            save();
        }
        return Reply::ok;
    default: return Reply::bad_operation;
    }
}

// Only read and write-with-save are served; a plain write gets the operation error.
Reply event_group(Frame& f)
{
    switch (f.op) {
    case CFG_OP_READ: return read_record(f, EVENT_PARA_ADDR);
    case CFG_OP_WRITE_SAVE:
        if (!write_fits(f, EVENT_PARA_SIZE)) return Reply::bad_operation;
        write_record(f, EVENT_PARA_ADDR);
        event_para_save();
        return Reply::ok;
    default: return Reply::bad_operation;
    }
}

// The address records are the first PID_PARA_STORED bytes of the PID block. Clear closes every
// loop; only a plain write lowers PIDSaveValFlag, and it does so before taking the lock.
Reply pid_adr_group(Frame& f)
{
    const std::span<uint8_t> record(PID_PARA_ADDR.data(), PID_PARA_STORED);
    switch (f.op) {
    case CFG_OP_CLEAR: close_all_pid(); return Reply::ok;
    case CFG_OP_READ: {
        std::lock_guard lock(pid_para_mutex);
        return read_record(f, record);
    }
    case CFG_OP_WRITE: {
        if (!write_fits(f, record.size())) return Reply::bad_operation;
        PIDSaveValFlag = 0;  // no loop computes from half-written address records
        std::lock_guard lock(pid_para_mutex);
        write_record(f, record);
        return Reply::ok;
    }
    case CFG_OP_WRITE_SAVE:
        if (!write_fits(f, record.size())) return Reply::bad_operation;
        {
            std::lock_guard lock(pid_para_mutex);
            write_record(f, record);
        }
        pid_para_save();
        return Reply::ok;
    default: return Reply::bad_operation;
    }
}

// The value records are the rest of the PID block after PID_PARA_STORED. A read checks the range
// first, so Pid_Reg_To_Val refreshes the records only for a request that will be answered.
Reply pid_val_group(Frame& f)
{
    const std::span<uint8_t> record(PID_PARA_ADDR.data() + PID_PARA_STORED, PID_PARA_SIZE - PID_PARA_STORED);
    switch (f.op) {
    case CFG_OP_READ:
        if (!in_record(f, record.size())) return Reply::bad_operation;
        Pid_Reg_To_Val();
        {
            std::lock_guard lock(pid_para_mutex);
            return read_record(f, record);
        }
    case CFG_OP_WRITE:
    case CFG_OP_WRITE_SAVE:
        if (!write_fits(f, record.size())) return Reply::bad_operation;
        {
            std::lock_guard lock(pid_para_mutex);
            write_record(f, record);
        }
        // Runs after the lock is released, and only for write-with-save; a plain write leaves the
        // values in memory.
        if (f.op == CFG_OP_WRITE_SAVE) Pid_Val_To_Reg();
        return Reply::ok;
    default: return Reply::bad_operation;
    }
}

// A read is assembled fresh from the clock and the live state words rather than taken from a
// stored record. A write needs a full 64-byte block; a t_state other than the two known values is
// answered ok and changes nothing.
Reply sysinfo_group(Frame& f)
{
    switch (f.op) {
    case CFG_OP_READ: {
        // Offset and length are ignored: the whole record, with its size in byte 7.
        uint8_t* r = &f.ack[CFG_HEAD_LEN];
        std::fill_n(r, SYSINFO_SIZE, uint8_t{0});
        const CfgClock c = cfg_clock_get();
        const uint8_t clock[7] = {c.hour, c.minute, c.second, c.year, c.month, c.day, c.week};
        std::memcpy(r + SYSINFO_CLOCK, clock, sizeof clock);
        // Sys_Err is cut to its low 16 bits.
        le_put16(r + SYSINFO_SYS_ERR, static_cast<uint16_t>(Sys_Err.load()));
        le_put16(r + SYSINFO_SYS_ERR_SAVE, Sys_Err_Save.load());
        r[SYSINFO_ZORV_STATE] = static_cast<uint8_t>(Zorv_State.load());
        r[SYSINFO_SYS_STATE] = static_cast<uint8_t>(Sys_State.load());
        f.ack[7] = static_cast<uint8_t>(SYSINFO_SIZE);
        f.ack_len = CFG_HEAD_LEN + SYSINFO_SIZE;
        return Reply::ok;
    }
    case CFG_OP_WRITE: {
        if (f.data.size() < SYSINFO_SIZE) return Reply::bad_operation;
        const uint8_t* w = f.data.data();
        if (w[SYSINFO_T_STATE] == SYSINFO_SET_CLOCK) {
            const uint8_t* t = w + SYSINFO_CLOCK;
            if (!cfg_clock_set(CfgClock{t[0], t[1], t[2], t[3], t[4], t[5], t[6]})) return Reply::bad_operation;
        } else if (w[SYSINFO_T_STATE] == SYSINFO_SET_ERR_SAVE) {
            Sys_Err_Save = le_get16(w + SYSINFO_SYS_ERR_SAVE);
        }
        return Reply::ok;
    }
    // The request word is big-endian and is stored low byte first: data 0x12 0x34 puts 0x34 at
    // FRAM_INIT_STATE_OFFSET and 0x12 after it.
    case CFG_OP_SPECIAL:
        // The init-state word takes effect at the next start.
        if (f.data.size() < 2 || FM_ADDR == nullptr) return Reply::bad_operation;
        rec_put(FM_ADDR[FRAM_INIT_STATE_OFFSET], f.data[1]);
        rec_put(FM_ADDR[FRAM_INIT_STATE_OFFSET + 1], f.data[0]);
        return Reply::ok;
    default: return Reply::bad_operation;
    }
}

// Byte 7 of the header is overwritten with the text length.
Reply ident_group(Frame& f)
{
    if (f.op != CFG_OP_READ) return Reply::bad_operation;
    const std::span<const uint8_t> text = cfg_ident_text();
    std::memcpy(&f.ack[CFG_HEAD_LEN], text.data(), text.size());
    f.ack[7] = static_cast<uint8_t>(text.size());
    f.ack_len = CFG_HEAD_LEN + text.size();
    return Reply::ok;
}

// Without a calibration table, no operation gets an answer. Unlike other groups, an unknown
// operation here gets the group error. A write takes the first 256 data bytes, and calib_store
// replaces their CRC bytes.
Reply calib_group(Frame& f)
{
    if (AI_CALIB_ADDR == nullptr) return Reply::none;
    switch (f.op) {
    case CFG_CALIB_SAMPLES:
        calib_samples(&f.ack[CFG_HEAD_LEN]);
        f.ack_len = CFG_HEAD_LEN + AI_CALIB_SAMPLES;
        std::printf("ack_num:%d\n", static_cast<int>(f.ack_len));
        return Reply::ok;
    case CFG_CALIB_NOTHING: return Reply::none;
    case CFG_CALIB_READ:
        calib_read(&f.ack[CFG_HEAD_LEN]);
        f.ack_len = CFG_HEAD_LEN + AI_CALIB_SIZE;
        std::printf("cfg_read flash com.");
        return Reply::ok;
    case CFG_CALIB_WRITE: {
        if (f.data.size() < AI_CALIB_SIZE) return Reply::bad_operation;
        std::array<uint8_t, AI_CALIB_SIZE> table{};
        std::copy_n(f.data.begin(), AI_CALIB_SIZE, table.begin());
        calib_store(table);
        std::printf("cfg_write flash com.");
        return Reply::ok;
    }
    case CFG_CALIB_DEFAULT: {
        std::array<uint8_t, AI_CALIB_SIZE> table{};
        calib_default(table);
        calib_store(table);
        return Reply::ok;
    }
    default: return Reply::bad_group;  // the calibration group's own rule for other operations
    }
}

// Echoes header bytes 0-6, then sets byte 3 to 0x80 and byte 7 to the text length. With the
// 16-byte texts the response is 8 + 16 = 24 bytes.
uint16_t error_ack(std::span<const uint8_t> cmd, std::span<uint8_t> ack, std::span<const uint8_t> text)
{
    std::copy_n(cmd.begin(), 7, ack.begin());
    ack[3] = CFG_ERROR_GROUP;
    ack[7] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), ack.begin() + CFG_HEAD_LEN);
    return static_cast<uint16_t>(CFG_HEAD_LEN + text.size());
}

// "接口配置:" "\r\n" "核心程序:" name "\r\n" "Flash Chip   :" ... "FB Ver: " version "\r\n"
struct IdentText {
    std::array<uint8_t, 160> bytes{};
    std::size_t len = 0;
    void add(std::span<const uint8_t> b)
    {
        std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
        len += b.size();
    }
    void add(std::string_view s) { add(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size())); }
};
// Builds the labels, then the core program name, taken from CORE_PROG_NAME after its 8-byte marker
// and ending at the first NUL or at the end of the array.
IdentText make_ident()
{
    static constexpr uint8_t kInterfaceCfg[] = {0xBD, 0xD3, 0xBF, 0xDA, 0xC5, 0xE4, 0xD6, 0xC3, ':'};  // 接口配置:
    static constexpr uint8_t kCoreProgram[] = {0xBA, 0xCB, 0xD0, 0xC4, 0xB3, 0xCC, 0xD0, 0xF2, ':'};   // 核心程序:
    constexpr std::size_t kMarker = 8;  // "^^^^^^^^" before the name
    IdentText t;
    t.add(kInterfaceCfg);
    t.add("\r\n");
    t.add(kCoreProgram);
    const char* name = CORE_PROG_NAME.data() + kMarker;
    t.add(std::string_view(name, strnlen(name, CORE_PROG_NAME.size() - kMarker)));
    t.add("\r\n");
    t.add("Flash Chip   :NandFlash\r\n");
    t.add("Ethernet Chip:SAMA5D2 Macb\r\n");
    t.add("FB Ver: ");
    t.add(FB_VERSION);
    t.add("\r\n");
    return t;
}

}  // namespace

// Protected bytes are 64-69, 80-85 and 96-127. For example, byte 69 is protected and byte 70 is
// writable.
bool cfg_sys_byte_protected(std::size_t i)
{
    return (i >= 64 && i <= 69) || (i >= 80 && i <= 85) || (i >= 96 && i <= 127);
}

// Built once on the first call, as a function-local static; later calls return a span over the
// same bytes.
std::span<const uint8_t> cfg_ident_text()
{
    static const IdentText text = make_ident();
    return std::span<const uint8_t>(text.bytes.data(), text.len);
}

// Reads UTC through gmtime_r. The year counts from 2000 (tm_year 124 gives 24), and Sunday's
// tm_wday of 0 becomes 7, so Monday is 1.
CfgClock cfg_clock_get()
{
    const time_t now = zorv::platform::board().system_time();
    struct tm tm {};
    gmtime_r(&now, &tm);
    CfgClock c;
    c.hour = static_cast<uint8_t>(tm.tm_hour);
    c.minute = static_cast<uint8_t>(tm.tm_min);
    c.second = static_cast<uint8_t>(tm.tm_sec);
    c.year = static_cast<uint8_t>(tm.tm_year - 100);
    c.month = static_cast<uint8_t>(tm.tm_mon + 1);
    c.day = static_cast<uint8_t>(tm.tm_mday);
    c.week = static_cast<uint8_t>(tm.tm_wday == 0 ? 7 : tm.tm_wday);
    return c;
}

// Every field is range-checked before timegm, which would otherwise roll a 31 April into 1 May. 29
// February passes only in leap years: 2024 is accepted and 2023 refused. The week field is not
// used.
bool cfg_clock_set(const CfgClock& t)
{
    static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.hour > 23 || t.minute > 59 || t.second > 59 || t.year > 99 || t.month < 1 || t.month > 12) return false;
    const int full = 2000 + t.year;
    const bool leap = (full % 4 == 0 && full % 100 != 0) || full % 400 == 0;
    const int days = kDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0);
    if (t.day < 1 || t.day > days) return false;
    struct tm tm {};
    tm.tm_sec = t.second;
    tm.tm_min = t.minute;
    tm.tm_hour = t.hour;
    tm.tm_mday = t.day;
    tm.tm_mon = t.month - 1;
    tm.tm_year = t.year + 100;
    // The board keeps UTC.
    const time_t secs = timegm(&tm);
    // timegm returns -1 on failure, and years from 2000 on never give a negative value otherwise.
    if (secs < 0) return false;
    auto& board = zorv::platform::board();
    if (!board.set_system_time(secs)) return false;
    // A failed hardware clock write is only printed; once the system time has been set, the call
    // reports success.
    if (!board.rtc_write(tm)) std::printf("open rtc0: cannot set the hardware clock\n");
    return true;
}

// The header is copied into `ack` before the frame is dispatched, so every answer echoes it. A
// short command or a too-small `ack` returns 0 with nothing written. Example: a read of group 3
// with offset 0 and length 32 answers 8 + 32 = 40 bytes.
uint16_t cfg_data(std::span<const uint8_t> cmd, std::span<uint8_t> ack)
{
    if (cmd.size() < CFG_HEAD_LEN || ack.size() < CFG_ACK_MAX) return 0;
    std::copy_n(cmd.begin(), CFG_HEAD_LEN, ack.begin());
    std::printf("cfg _data:");
    for (std::size_t i = 0; i < CFG_HEAD_LEN; ++i) std::printf("%x ", cmd[i]);
    std::printf("\n");
    if (cmd.size() > CFG_FRAME_MAX) return error_ack(cmd, ack, CFG_MSG_OPERATION);

    // The offset is bytes 5-6, big-endian; the length is byte 7; the data is everything after the
    // 8-byte header.
    Frame f{cmd, ack, cmd[3], cmd[4], be_get16(&cmd[5]), cmd[7], cmd.subspan(CFG_HEAD_LEN)};
    // Stays bad_group for any group not listed, giving the group error.
    Reply r = Reply::bad_group;
    switch (f.group) {
    case CFG_GROUP_SYS: r = sys_group(f); break;
    case CFG_GROUP_IOM: r = module_group(f, IOM_PARA_ADDR, clear_all_module_err, iom_para_save); break;
    case CFG_GROUP_IOM_EXTRA: r = module_group(f, IOM_EXTRA_PARA_ADDR, clear_all_extra_module_err, extra_para_save); break;
    case CFG_GROUP_EVENT: r = event_group(f); break;
    case CFG_GROUP_PID_ADR: r = pid_adr_group(f); break;
    case CFG_GROUP_PID_VAL: r = pid_val_group(f); break;
    case CFG_GROUP_SYSINFO: r = sysinfo_group(f); break;
    case CFG_GROUP_IDENT: r = ident_group(f); break;
    case CFG_GROUP_CALIB: r = calib_group(f); break;
    default: break;
    }
    switch (r) {
    case Reply::none: return 0;
    case Reply::ok: return static_cast<uint16_t>(f.ack_len);
    case Reply::bad_group: return error_ack(cmd, ack, CFG_MSG_GROUP);
    case Reply::bad_operation: break;
    }
    return error_ack(cmd, ack, CFG_MSG_OPERATION);
}
