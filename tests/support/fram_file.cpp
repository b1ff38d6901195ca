// Shared mapping of a simulated controller's FRAM file.
#include "support/fram_file.hpp"

#include "common/le.h"
#include "init/fram.h"
#include "support/process.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorv::test {

FramFile::FramFile(const std::string& root)
{
    const std::string file = root + "/dev/fram";
    // A file of the wrong size is not mapped yet; the wait lasts until the file reaches FRAM_SIZE.
    wait_until([&] {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) == FRAM_SIZE;
    });
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    // On failure base_ stays null, and ok() reports false.
    if (fd < 0) return;
    void* p = ::mmap(nullptr, FRAM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    // Closing the descriptor right after mmap leaves the mapping valid, so no descriptor is kept.
    // A failed mapping leaves base_ null.
    if (p != MAP_FAILED) base_ = static_cast<uint8_t*>(p);
}

FramFile::~FramFile()
{
    // Only a mapping that succeeded is released.
    if (base_) ::munmap(base_, FRAM_SIZE);
}

uint8_t* FramFile::modbus() const { return base_ + FRAM_MODBUS_OFFSET; }

uint16_t FramFile::word(std::size_t table, std::size_t index) const
{
    // table is a byte offset into the Modbus area and index counts 16-bit words, so word(t, 3)
    // reads bytes t+6 and t+7, low byte first.
    return le_get16(modbus() + table + 2 * index);
}

void FramFile::set_word(std::size_t table, std::size_t index, uint16_t value)
{
    le_put16(modbus() + table + 2 * index, value);
}

// Bits pack 16 to a word, lowest bit first, so bit 37 is bit 5 of word 2.
bool FramFile::bit(std::size_t table, std::size_t index) const { return (word(table, index / 16) >> (index % 16)) & 1u; }

void FramFile::set_bit(std::size_t table, std::size_t index, bool on)
{
    uint16_t w = word(table, index / 16);
    const auto mask = static_cast<uint16_t>(1u << (index % 16));
    // The whole word is read, changed and written back, so the other 15 bits keep their values.
    set_word(table, index / 16, on ? static_cast<uint16_t>(w | mask) : static_cast<uint16_t>(w & ~mask));
}

}  // namespace zorv::test
