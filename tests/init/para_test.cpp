// Parameter store: defaults, files that are missing, short, long or not regular, the hardware
// MAC, the interfaces file and the init-state word.
#include "common/le.h"
#include "common/net_cfg.h"
#include "init/fram.h"
#include "init/para.h"
#include "support/sim_fixture.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace zorv::test {
namespace {

namespace fs = std::filesystem;

// Each test starts from the simulated board, with files read and written under the test root
// through path().
class ParaStore : public SimBoardTest {};

// The hardware MAC expected from the simulated board; a loaded system record gets these six bytes
// at offsets 64 to 69 in place of the file's bytes.
const uint8_t kSimMac[6] = {0x02, 0x00, 0x00, 0x5a, 0x52, 0x01};

TEST_F(ParaStore, FreshStartWritesEveryDefault)
{
    // With no files present, init_mem writes a default for each record it loads.
    init_mem();
    const std::string sys = read_file(path(SYS_PARA_FILE));
    ASSERT_EQ(sys.size(), 256u);
    // Port 1 and port 4 records, byte for byte.
    const std::string port1("\x01\x01\x00\x01\x80\x25\x00\x00\x04\x03\x00\x01\x64\x00\x00\x00", 16);
    const std::string port4("\x01\x01\x00\x00\x80\x25\x00\x00\x04\x03\x00\x00\x64\x00\x00\x00", 16);
    // Ports 1 to 3 share one default record at 16, 32 and 48, and port 4 has its own at 160.
    EXPECT_EQ(sys.substr(16, 16), port1);
    EXPECT_EQ(sys.substr(32, 16), port1);
    EXPECT_EQ(sys.substr(48, 16), port1);
    EXPECT_EQ(sys.substr(160, 16), port4);
    // The network block starts with the six kSimMac bytes, so the default also carries the
    // hardware MAC.
    EXPECT_EQ(sys.substr(64, 16), std::string("\x02\x00\x00\x5a\x52\x01\xc0\xa8\x64\x4b\x01\xf4\x01\x00\x00\x00", 16));
    EXPECT_EQ(sys.substr(128, 8), std::string("\xff\xff\xff\x00\xc0\xa8\x64\x01", 8));
    EXPECT_EQ(sys.substr(0, 16), std::string(16, '\0'));
    EXPECT_EQ(sys.substr(176), std::string(80, '\0'));

    const std::string iom = read_file(path(IOM_PARA_FILE));
    ASSERT_EQ(iom.size(), 2048u);
    // Every byte at a multiple of 16 is 255 and all others are 0.
    for (std::size_t i = 0; i < iom.size(); ++i) ASSERT_EQ(static_cast<uint8_t>(iom[i]), i % 16 == 0 ? 255 : 0) << i;
    EXPECT_EQ(read_file(path(IOM_EXTRA_PARA_FILE)).size(), 1024u);
    EXPECT_EQ(read_file(path(EVENT_PARA_FILE)), std::string(32, '\0'));
    EXPECT_EQ(read_file(path(PID_PARA_FILE)), std::string(1024, '\0'));
    EXPECT_FALSE(fs::exists(path(IOM_BACKUP_PARA_FILE))) << "the backup list is not loaded at start-up";
    EXPECT_EQ(read_file(path(INTERFACES_FILE)),
              "auto lo\niface lo inet loopback\nauto eth0\niface eth0 inet static\naddress 192.168.100.75\n"
              "netmask 255.255.255.0\nup route add default gw 192.168.100.1\n"
              "down route del default gw 192.168.100.1\n");
    // The parameter directory is created with mode 0700 and each record file with 0600.
    struct stat st {};
    ASSERT_EQ(::stat(path(PARA_DIR).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path(SYS_PARA_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ParaStore, ShortFileLoadsItsLengthAndTheHardwareMacWins)
{
    // Bytes 1 to 100, so a byte's value is its offset plus one: offset 63 holds 64, while offset
    // 64 must hold 0x02 from the MAC.
    std::string sys(100, '\0');
    for (int i = 0; i < 100; ++i) sys[static_cast<std::size_t>(i)] = static_cast<char>(i + 1);
    write_file(path(SYS_PARA_FILE), sys);
    init_mem();
    for (int i = 0; i < 100; ++i) {
        if (i >= 64 && i < 70) EXPECT_EQ(SYS_PARA_ADDR[static_cast<std::size_t>(i)], kSimMac[i - 64]);
        else EXPECT_EQ(SYS_PARA_ADDR[static_cast<std::size_t>(i)], i + 1) << i;
    }
    // Offsets past the file's length stay zero.
    for (std::size_t i = 100; i < 256; ++i) EXPECT_EQ(SYS_PARA_ADDR[i], 0) << i;
    // The file keeps its 100 bytes and its own values at 64 to 69; the MAC goes only into memory.
    EXPECT_EQ(read_file(path(SYS_PARA_FILE)), sys) << "loading never rewrites an existing file";
    EXPECT_TRUE(fs::exists(path(INTERFACES_FILE))) << "a missing interfaces file is written again";
}

TEST_F(ParaStore, LongFileLoadsOnlyTheRecord)
{
    // 40 bytes against a 32-byte record: only the first 32 are taken.
    write_file(path(EVENT_PARA_FILE), std::string(40, '\x05'));
    fs::create_directories(path(PARA_DIR));
    event_para_load();
    for (auto b : EVENT_PARA_ADDR) EXPECT_EQ(b, 5);
}

TEST_F(ParaStore, NonRegularFileIsNeitherReadNorReplaced)
{
    // With a directory at the record's path, load keeps the 9s in memory and save leaves the
    // directory in place.
    fs::create_directories(path(EVENT_PARA_FILE));  // a directory of that name
    EVENT_PARA_ADDR.fill(9);
    event_para_load();
    for (auto b : EVENT_PARA_ADDR) EXPECT_EQ(b, 9);
    event_para_save();
    EXPECT_TRUE(fs::is_directory(path(EVENT_PARA_FILE)));
}

TEST_F(ParaStore, SaveReplacesTheWholeRecordAndLeavesNoTemporaryFile)
{
    init_mem();
    EVENT_PARA_ADDR.fill(3);
    event_para_save();
    EXPECT_EQ(read_file(path(EVENT_PARA_FILE)), std::string(32, '\x03'));
    // A new address reaches the interfaces file with the save of the system record.
    const uint8_t ip[4] = {10, 0, 0, 5}, mask[4] = {255, 0, 0, 0}, gw[4] = {10, 0, 0, 1};
    // Address, mask and gateway go straight into the record; sys_para_save writes them into the
    // interfaces file as well.
    std::copy(ip, ip + 4, SYS_PARA_ADDR.begin() + SYS_NET0_OFFSET + NET_IP_OFFSET);
    std::copy(mask, mask + 4, SYS_PARA_ADDR.begin() + SYS_MASK_OFFSET);
    std::copy(gw, gw + 4, SYS_PARA_ADDR.begin() + SYS_GATEWAY_OFFSET);
    sys_para_save();
    const std::string text = read_file(path(INTERFACES_FILE));
    EXPECT_NE(text.find("address 10.0.0.5\nnetmask 255.0.0.0\nup route add default gw 10.0.0.1\n"
                        "down route del default gw 10.0.0.1\n"),
              std::string::npos)
        << text;
    // Every entry left in the directory ends in .cfg, so no .new file remains after a save.
    for (const auto& entry : fs::directory_iterator(path(PARA_DIR)))
        EXPECT_EQ(entry.path().extension(), ".cfg") << entry.path();
}

TEST_F(ParaStore, FileThatCannotBeCreatedKeepsTheRecordAsItIs)
{
    // A directory where the new file must be written makes the create fail, even for root.
    fs::create_directories(path(std::string(EVENT_PARA_FILE) + ".new"));
    // Filled with 4 to show the load changes nothing when the file cannot be created.
    EVENT_PARA_ADDR.fill(4);
    testing::internal::CaptureStderr();
    event_para_load();
    // The failure is reported on standard error with the sys_para prefix.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("sys_para: "), std::string::npos);
    for (auto b : EVENT_PARA_ADDR) EXPECT_EQ(b, 4) << "the default is filled only once the file can be created";
    EXPECT_FALSE(fs::exists(path(EVENT_PARA_FILE)));
}

TEST_F(ParaStore, MissingParentDirectoryLeavesRecordsZero)
{
    // Without /mnt the data_flash directory cannot be made; init_mem prints one line and loads
    // nothing.
    fs::remove_all(path("/mnt"));
    testing::internal::CaptureStdout();
    init_mem();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cann't creat directory:/mnt/user/data_flash\n");
    for (auto b : SYS_PARA_ADDR) ASSERT_EQ(b, 0);
}

class InitState : public SimBoardTest {};

TEST_F(InitState, BitsClearTheirStoresAndTheWordIsCleared)
{
    // Bit 0x02 deletes the parameter and interfaces files, 0x04 the program image, 0x08 zeroes
    // FRAM, while 0x01 and 0xfff1 touch none of these; every case must end with the word cleared.
    struct Case {
        uint16_t word;
        bool para_deleted, image_deleted, fram_zeroed;
    };
    const Case cases[] = {{0x01, false, false, false}, {0x02, true, false, false}, {0x04, false, true, false},
                          {0x08, false, false, true},  {0x0e, true, true, true},    {0xfff1, false, false, false}};
    for (const auto& c : cases) {
        // All files and the probe byte are set again each round, so each case starts from the same
        // state.
        map_fram();
        for (const char* f : PARA_FILES) write_file(path(f), "x");
        write_file(path(INTERFACES_FILE), "x");
        write_file(path(PROGRAM_IMAGE_FILE), "x");
        // Byte 9504 is a probe: it reads 0 only if FRAM was zeroed.
        FM_ADDR[9504] = 0x55;
        // The init-state word is stored little-endian at the start of FRAM.
        le_put16(FM_ADDR, c.word);
        testing::internal::CaptureStdout();
        fram_apply_init_state();
        // The captured output is discarded.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(le_get16(FM_ADDR), 0) << c.word;
        for (const char* f : PARA_FILES) EXPECT_EQ(!fs::exists(path(f)), c.para_deleted) << c.word << f;
        EXPECT_EQ(!fs::exists(path(INTERFACES_FILE)), c.para_deleted) << c.word;
        EXPECT_EQ(!fs::exists(path(PROGRAM_IMAGE_FILE)), c.image_deleted) << c.word;
        EXPECT_EQ(FM_ADDR[9504] == 0, c.fram_zeroed) << c.word;
    }
}

TEST_F(InitState, ProcessImageBeyond248BytesIsTheModbusArea)
{
    map_fram();
    // The process image starts 8 bytes past ZORV_IO_ADDR, so image byte n is MODBUS_ADDR plus n
    // minus 248: byte 9464 lands at MODBUS_ADDR plus 9216.
    EXPECT_EQ(ZORV_IO_ADDR + 8 + 248, MODBUS_ADDR) << "image byte 248 is discrete inputs 10001-10008";
    EXPECT_EQ(ZORV_IO_ADDR + 8 + 9464, MODBUS_ADDR + 9216) << "image byte 9464 is holding register 40001";
    EXPECT_EQ(AI_CALIB_ADDR - FM_ADDR, 7680);
    EXPECT_EQ(ELE_CALIB_ADDR - FM_ADDR, 7936);
    EXPECT_EQ(USER_FM_ADDR - FM_ADDR, 24576);
}

TEST(IdRecords, MarkersAndPadding)
{
    // CFG_NAME is a 128-byte array whose last byte is zero padding after the string.
    EXPECT_STREQ(CFG_NAME.data(), "$$$$$$$$NET01-US04-FC01-Norflash16M-FR32K-SDR256M");
    EXPECT_STREQ(CORE_PROG_NAME.data(), "^^^^^^^^TamrelE32 QM604 V1.0/ZORV-V6.20");
    EXPECT_EQ(CFG_NAME[127], 0);
}

}  // namespace
}  // namespace zorv::test
