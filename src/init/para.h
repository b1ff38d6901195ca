// Parameter records: their layouts, defaults and files under "/mnt/user/data_flash/". Records live
// in memory as raw little-endian images, are loaded at start-up and saved only on request.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

inline constexpr const char* PARA_DIR = "/mnt/user/data_flash";
inline constexpr const char* SYS_PARA_FILE = "/mnt/user/data_flash/.sys_para.cfg";
inline constexpr const char* EVENT_PARA_FILE = "/mnt/user/data_flash/.event_para.cfg";
inline constexpr const char* IOM_PARA_FILE = "/mnt/user/data_flash/.iom_para.cfg";
inline constexpr const char* IOM_EXTRA_PARA_FILE = "/mnt/user/data_flash/.iom_extra_para.cfg";
inline constexpr const char* PID_PARA_FILE = "/mnt/user/data_flash/.pid_para.cfg";
inline constexpr const char* IOM_BACKUP_PARA_FILE = "/mnt/user/data_flash/.iom_backup_para.cfg";
inline constexpr const char* INTERFACES_FILE = "/mnt/user/interfaces";
inline constexpr const char* PROGRAM_IMAGE_FILE = "/mnt/user/data_flash/.zorv_program.img";
// The parameter files in the order the init-state word deletes them.
inline constexpr std::array<const char*, 6> PARA_FILES = {SYS_PARA_FILE, EVENT_PARA_FILE, IOM_PARA_FILE,
                                                          IOM_EXTRA_PARA_FILE, PID_PARA_FILE, IOM_BACKUP_PARA_FILE};

// Record sizes (stored bytes).
inline constexpr std::size_t SYS_PARA_SIZE = 256;
inline constexpr std::size_t EVENT_PARA_SIZE = 32;
inline constexpr std::size_t IOM_ENTRY_SIZE = 16;
inline constexpr std::size_t IOM_PARA_COUNT = 128;
inline constexpr std::size_t IOM_EXTRA_PARA_COUNT = 64;
inline constexpr std::size_t IOM_BACKUP_PARA_COUNT = 64;
inline constexpr std::size_t PID_COUNT = 32;
inline constexpr std::size_t PID_ADR_SIZE = 32;
inline constexpr std::size_t PID_CONFIG_SIZE = 64;
inline constexpr std::size_t PID_PARA_STORED = PID_COUNT * PID_ADR_SIZE;                  // 1024
inline constexpr std::size_t PID_PARA_SIZE = PID_PARA_STORED + PID_COUNT * PID_CONFIG_SIZE;  // 3072

// Offsets in the system record.
inline constexpr std::size_t SYS_US1_OFFSET = 16;
inline constexpr std::size_t SYS_US2_OFFSET = 32;
inline constexpr std::size_t SYS_US3_OFFSET = 48;
inline constexpr std::size_t SYS_NET0_OFFSET = 64;
inline constexpr std::size_t SYS_NET1_OFFSET = 80;
inline constexpr std::size_t SYS_MASK_OFFSET = 128;
inline constexpr std::size_t SYS_GATEWAY_OFFSET = 132;
inline constexpr std::size_t SYS_US4_OFFSET = 160;
// Offsets in a NetConfig.
inline constexpr std::size_t NET_ID_OFFSET = 0;   // 6-byte MAC
inline constexpr std::size_t NET_IP_OFFSET = 6;   // 4 bytes, first octet first
inline constexpr std::size_t NET_PORT_OFFSET = 10; // 2 bytes, big-endian
inline constexpr std::size_t NET_STATION_OFFSET = 12;

extern std::array<uint8_t, SYS_PARA_SIZE> SYS_PARA_ADDR;
// After start-up the system record is written by the configuration channels (TCP, UDP and the
// serial slave ports, each a thread of its own) and by the program (com_cfg_fb) while the serial
// threads read their ports' settings from it many times a second: every reader and writer holds
// this lock, so that a port never runs on half of a new setting and a save never writes one.
extern std::mutex sys_para_mutex;
extern std::array<uint8_t, EVENT_PARA_SIZE> EVENT_PARA_ADDR;
extern std::array<uint8_t, IOM_PARA_COUNT * IOM_ENTRY_SIZE> IOM_PARA_ADDR;
extern std::array<uint8_t, IOM_EXTRA_PARA_COUNT * IOM_ENTRY_SIZE> IOM_EXTRA_PARA_ADDR;
extern std::array<uint8_t, IOM_BACKUP_PARA_COUNT * IOM_ENTRY_SIZE> IOM_BACKUP_PARA_ADDR;
extern std::array<uint8_t, PID_PARA_SIZE> PID_PARA_ADDR;
// The PID records are computed into by the main loop (cal_reg_pid) and the program's blocks and
// read and written by the configuration channels: each of them holds this lock for its whole
// operation on a record (common/pid.h takes it in its own functions).
extern std::mutex pid_para_mutex;

// Serial port settings (16 bytes).
struct UsartConfig {
    uint8_t station = 0;
    uint8_t protocol = 0;
    uint8_t state = 0;
    uint8_t duplex = 0;
    uint32_t baud = 0;
    uint8_t parity = 0;
    uint8_t data_bits = 0;
    uint8_t stop_bits = 0;
    uint8_t port_type = 0;
    uint16_t time_out = 0;
    uint16_t time_delay = 0;
};
inline constexpr std::size_t USART_CONFIG_SIZE = 16;
UsartConfig usart_config_get(const uint8_t* record);
void usart_config_put(uint8_t* record, const UsartConfig& config);
// Defaults of serial ports 1-3 and of port 4 (equal to DFT_CONFIG).
UsartConfig usart_default(int port);
extern const UsartConfig DFT_CONFIG;

// Expansion-module list entry (16 bytes).
struct IOMConfig {
    uint8_t module_type = 0;
    uint8_t module_address = 0;
    uint8_t signal_type = 0;
    uint8_t scan_time = 0;
    uint16_t d_address = 0;
    uint16_t s_address = 0;
    uint16_t reg_num = 0;
    uint16_t err_count = 0;
    uint8_t state = 0;
    uint8_t lab = 0;
};
IOMConfig iom_config_get(const uint8_t* entry);
void iom_config_put(uint8_t* entry, const IOMConfig& config);

// Defaults.
void sys_para_init();
void event_para_init();

// Create the parameter directory and load the records (system, module list, events, extra
// module list, PID). The backup list is not loaded at start-up.
void init_mem();

void sys_para_load();
void sys_para_save();
void event_para_load();
void event_para_save();
void iom_para_load();
void iom_para_save();
void extra_para_load();
void extra_para_save();
void backup_para_load();
void backup_para_save();
void pid_para_load();
void pid_para_save();

// Identification records of the firmware image (128 bytes each, zero-padded).
extern const std::array<char, 128> CFG_NAME;
extern const std::array<char, 128> CORE_PROG_NAME;
