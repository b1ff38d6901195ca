// The FRAM file of a simulated controller, mapped shared into the test so that it sees and
// changes exactly the bytes the controller maps (ROOT/dev/fram).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zorv::test {

class FramFile {
public:
    // Waits up to 10 s for the controller to create the file.
    explicit FramFile(const std::string& root);
    ~FramFile();
    FramFile(const FramFile&) = delete;
    FramFile& operator=(const FramFile&) = delete;

    bool ok() const { return base_ != nullptr; }
    // Little-endian word `index` of the table at `table` bytes from the Modbus area.
    uint16_t word(std::size_t table, std::size_t index) const;
    void set_word(std::size_t table, std::size_t index, uint16_t value);
    bool bit(std::size_t table, std::size_t index) const;
    void set_bit(std::size_t table, std::size_t index, bool on);

private:
    uint8_t* modbus() const;
    uint8_t* base_ = nullptr;
};

}  // namespace zorv::test
