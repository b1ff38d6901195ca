// FRAM mapping and the init-state word.
#include "init/fram.h"

#include "common/le.h"
#include "init/para.h"
#include "platform/platform.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// FM_ADDR doubles as the "already mapped" flag. The region pointers stay null until fram_map
// succeeds.
uint8_t* FM_ADDR = nullptr;
uint8_t* ZORV_IO_ADDR = nullptr;
uint8_t* MODBUS_ADDR = nullptr;
uint8_t* USER_FM_ADDR = nullptr;
uint8_t* AI_CALIB_ADDR = nullptr;
uint8_t* ELE_CALIB_ADDR = nullptr;

bool fram_map(std::string& error)
{
    using zorv::platform::path;
    // A second call keeps the existing mapping and succeeds.
    if (FM_ADDR) return true;
    if (!zorv::platform::board().prepare_fram(error)) return false;

    int fd = ::open(path("/dev/fram").c_str(), O_RDWR);
    if (fd < 0) {
        error = "open /dev/fram failed";
        return false;
    }
    void* map = ::mmap(nullptr, FRAM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);  // the mapping stays
    if (map == MAP_FAILED) {
        error = "mmap fram err.";
        return false;
    }
    std::printf("FM_ADDR:%lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(map)));
    FM_ADDR = static_cast<uint8_t*>(map);
    // Each region is the base plus a fixed offset. For example, Modbus starts at 288, right behind
    // the 256-byte IO area at 32.
    ZORV_IO_ADDR = FM_ADDR + FRAM_ZORV_IO_OFFSET;
    MODBUS_ADDR = FM_ADDR + FRAM_MODBUS_OFFSET;
    USER_FM_ADDR = FM_ADDR + FRAM_USER_OFFSET;
    AI_CALIB_ADDR = FM_ADDR + FRAM_AI_CALIB_OFFSET;
    // 7680 + 256 = 7936, which is FRAM_ELE_CALIB_OFFSET.
    ELE_CALIB_ADDR = AI_CALIB_ADDR + 256;
    return true;
}

void fram_apply_init_state()
{
    using zorv::platform::path;
    // The state word is the little-endian word at the start of the mapped FRAM. Its bits are
    // independent, so several clears can run in one start.
    const uint16_t state = le_get16(FM_ADDR + FRAM_INIT_STATE_OFFSET);
    std::printf("init state:%02x\n", state);

    if (state & INIT_STATE_CLEAR_PARA) {
        // Unlink results are ignored, so a file that is already gone is no failure.
        for (const char* name : PARA_FILES) ::unlink(path(name).c_str());
        ::unlink(path(INTERFACES_FILE).c_str());
    }
    if (state & INIT_STATE_CLEAR_PROGRAM) ::unlink(path(PROGRAM_IMAGE_FILE).c_str());
    // This zeroes all 128 KiB, the state word included.
    if (state & INIT_STATE_CLEAR_FRAM) std::memset(FM_ADDR, 0, FRAM_SIZE);

    // Zeroing the word makes each requested clear happen at one start only.
    le_put16(FM_ADDR + FRAM_INIT_STATE_OFFSET, 0);
}

void init_fram()
{
    std::string error;
    if (!fram_map(error)) {
        std::printf("%s\n", error.c_str());
        // The flush puts the message out before exit ends the process.
        std::fflush(stdout);
        std::exit(1);
    }
    fram_apply_init_state();
}

void release_fram()
{
    // A second release does nothing. After it every pointer is null again, so fram_map maps
    // afresh.
    if (!FM_ADDR) return;
    ::munmap(FM_ADDR, FRAM_SIZE);
    FM_ADDR = ZORV_IO_ADDR = MODBUS_ADDR = USER_FM_ADDR = AI_CALIB_ADDR = ELE_CALIB_ADDR = nullptr;
}
