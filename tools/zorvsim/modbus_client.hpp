// A small Modbus TCP client for zorvsim's commands that talk to a running controller: read and
// write single registers by register number (input registers 30001-31024 read with function 4,
// holding registers 40001-49999 with functions 3 and 6).
#pragma once
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace zorv::zsim {

class ModbusClient {
public:
    ModbusClient() = default;
    ~ModbusClient();
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;

    // False with `error` set when no connection comes about within the time-out.
    bool connect(const std::string& host, uint16_t port, std::string& error);
    // One register; false with `error` set (no answer, an exception, a malformed answer).
    bool read(uint16_t reg, uint16_t& value, std::string& error);
    bool write(uint16_t reg, uint16_t value, std::string& error);

    std::chrono::milliseconds timeout{2000};

private:
    bool exchange(std::span<const uint8_t> pdu, std::span<uint8_t> answer, std::string& error);
    int fd_ = -1;
    uint16_t transaction_ = 0;
};

// Register numbers the client can read and write.
bool modbus_readable(long long reg);
bool modbus_writable(long long reg);

}  // namespace zorv::zsim
