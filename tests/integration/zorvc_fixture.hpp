// A controller for compiled Structured Text: zorvd on a temporary root, programs compiled with the
// compiler library, downloaded and started with zorvctl, results read over Modbus TCP.
#pragma once
#include "support/process.hpp"
#include "support/tmp_root.hpp"
#include "zorvasm/resource_file.hpp"
#include "zorvc/compiler.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorv::test {

struct ShellOutcome {
    int status = -1;
    std::string output;
};

// Runs command through the shell with stderr merged into output. status is -1 if the shell cannot
// start or does not exit normally.
inline ShellOutcome run_shell(const std::string& command)
{
    ShellOutcome r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), p)) r.output += buf.data();
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// One Modbus TCP connection to the controller's port base + 2.
class ModbusClient {
public:
    explicit ModbusClient(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // A 2-second receive timeout makes recv fail instead of blocking when the controller does
        // not answer.
        timeval tv{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // If the connection fails, fd_ becomes -1, ok() returns false and every request fails.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ModbusClient()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;
    bool ok() const { return fd_ >= 0; }

    // Function 3 (holding registers, 0 = 40001) or 1 (coils, 0 = coil 1).
    std::optional<std::vector<uint16_t>> read(uint8_t function, uint16_t first, uint16_t count)
    {
        // The request holds the function code, then the start address and the count, each
        // big-endian.
        std::vector<uint8_t> pdu = {function, static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first),
                                    static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
        auto resp = exchange(pdu);
        // An exception reply carries a different function code and is rejected here.
        if (!resp || resp->size() < 2 || (*resp)[0] != function) return std::nullopt;
        std::vector<uint16_t> out;
        const size_t bytes = (*resp)[1];
        if (resp->size() < 2 + bytes) return std::nullopt;
        if (function == 3) {
            // Registers arrive as big-endian byte pairs.
            for (size_t i = 0; i + 1 < bytes && out.size() < count; i += 2)
                out.push_back(static_cast<uint16_t>((*resp)[2 + i] << 8 | (*resp)[3 + i]));
        } else {
            // Coils are packed eight per byte, lowest bit first, and come back as one 0 or 1 per
            // coil.
            for (size_t i = 0; i < count && i / 8 < bytes; ++i) out.push_back(((*resp)[2 + i / 8] >> (i % 8)) & 1);
        }
        return out;
    }
    bool write_register(uint16_t at, uint16_t value)
    {
        std::vector<uint8_t> pdu = {6, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), static_cast<uint8_t>(value >> 8),
                                    static_cast<uint8_t>(value)};
        auto resp = exchange(pdu);
        // The reply is accepted when it echoes function 6.
        return resp && !resp->empty() && (*resp)[0] == 6;
    }

private:
    std::optional<std::vector<uint8_t>> exchange(const std::vector<uint8_t>& pdu)
    {
        if (fd_ < 0) return std::nullopt;
        ++tid_;
        // The MBAP header holds the transaction id, protocol 0, a length that counts the unit id
        // plus the PDU, and unit 1. The high length byte is 0, so the PDU must stay under 255
        // bytes.
        std::vector<uint8_t> frame = {static_cast<uint8_t>(tid_ >> 8), static_cast<uint8_t>(tid_), 0, 0, 0,
                                      static_cast<uint8_t>(pdu.size() + 1), 1};
        frame.insert(frame.end(), pdu.begin(), pdu.end());
        // MSG_NOSIGNAL makes a closed peer fail the send instead of raising SIGPIPE.
        if (::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return std::nullopt;
        std::vector<uint8_t> in;
        std::array<uint8_t, 512> buf{};
        // Keeps receiving until the 7-byte header and the length it announces (bytes 4 and 5, plus
        // 6) have arrived.
        while (in.size() < 7 || in.size() < 6u + (static_cast<size_t>(in[4]) << 8 | in[5])) {
            const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
            if (n <= 0) return std::nullopt;
            in.insert(in.end(), buf.begin(), buf.begin() + n);
        }
        // Drops the header, so the result starts with the function code.
        return std::vector<uint8_t>(in.begin() + 7, in.end());
    }
    int fd_ = -1;
    uint16_t tid_ = 0;
};

class StController : public ::testing::Test {
protected:
    void SetUp() override
    {
        zorvd_ = std::make_unique<Controller>((root_.dir() / "board").string(), free_port_base());
        ASSERT_TRUE(zorvd_->start());
        // zorvctl uses port base + 1; Modbus uses base + 2.
        ctl_ = std::string(ZORVCTL_PATH) + " --quiet --port " + std::to_string(zorvd_->port_base() + 1) + " ";
        // Waits until zorvctl no longer reports "cannot reach".
        ASSERT_TRUE(wait_until([&] { return run_shell(ctl_ + "error").output.find("cannot reach") == std::string::npos; }))
            << zorvd_->log();
        ASSERT_TRUE(wait_until([&] {
            // Each attempt makes a new client, because a failed connection cannot be reused.
            modbus_ = std::make_unique<ModbusClient>(zorvd_->port_base() + 2);
            return modbus_->ok();
        }));
    }

    // Compile, download and cold-start; "" on success, otherwise what went wrong.
    std::string run(const std::string& source)
    {
        auto c = zorvc::compile({{"test.st", source}});
        if (!c.resource) {
            std::string m;
            for (const auto& e : c.errors) m += e.text() + "\n";
            return "compile: " + m;
        }
        const std::string file = (root_.dir() / "prog.zres").string();
        auto bytes = zasm::write_resource_file(*c.resource);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The stop result is ignored, since nothing may be running yet.
        run_shell(ctl_ + "stop");
        auto d = run_shell(ctl_ + "download " + file);
        if (d.status != 0) return "download: " + d.output + zorvd_->log();
        auto s = run_shell(ctl_ + "start cold");
        if (s.status != 0) return "start: " + s.output + zorvd_->log();
        return "";
    }

    // Holding registers from 40001 + first.
    std::vector<uint16_t> holding(uint16_t first, uint16_t count)
    {
        std::vector<uint16_t> out;
        while (count > 0) {
            // Reads in chunks of at most 100 registers, which keeps each request within the Modbus
            // limit of 125.
            const uint16_t n = count > 100 ? 100 : count;
            auto part = modbus_->read(3, first, n);
            // Any failed chunk makes the whole result empty.
            if (!part) return {};
            out.insert(out.end(), part->begin(), part->end());
            first = static_cast<uint16_t>(first + n);
            count = static_cast<uint16_t>(count - n);
        }
        return out;
    }
    std::vector<uint16_t> coils(uint16_t first, uint16_t count)
    {
        auto c = modbus_->read(1, first, count);
        return c ? *c : std::vector<uint16_t>{};
    }
    // Wait until holding register 40001 + at holds `value` (a program's "done" mark).
    bool wait_mark(uint16_t at, uint16_t value)
    {
        // Gives up after 5 seconds.
        return wait_until([&] {
            auto r = holding(at, 1);
            return r.size() == 1 && r[0] == value;
        }, std::chrono::seconds(5));
    }

    TmpRoot root_;
    std::unique_ptr<Controller> zorvd_;
    std::unique_ptr<ModbusClient> modbus_;
    std::string ctl_;
};

}  // namespace zorv::test
