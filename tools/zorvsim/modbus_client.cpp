// Modbus TCP client of zorvsim (see modbus_client.hpp).
#include "zorvsim/modbus_client.hpp"

#include "common/le.h"
#include "linkclient/tcp.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zorv::zsim {
namespace {

// This unit identifier is placed in every request header.
constexpr uint8_t kUnit = 1;

// Register numbers are 1-based within each range: read and write subtract 30001 or 40001 to get
// the 0-based address that goes on the wire.
bool is_input(long long reg) { return reg >= 30001 && reg <= 31024; }
bool is_holding(long long reg) { return reg >= 40001 && reg <= 49999; }

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

bool modbus_readable(long long reg) { return is_input(reg) || is_holding(reg); }
bool modbus_writable(long long reg) { return is_holding(reg); }

ModbusClient::~ModbusClient()
{
    // Copying is deleted, so only one client owns and closes the socket.
    if (fd_ >= 0) ::close(fd_);
}

bool ModbusClient::connect(const std::string& host, uint16_t port, std::string& error)
{
    // An open connection is kept as it is, and `host` and `port` are ignored then.
    if (fd_ >= 0) {
        error.clear();
        return true;
    }
    // On failure fd_ stays negative, so a later connect tries again.
    fd_ = link::tcp_connect(host, port, AF_UNSPEC, timeout, error);
    return fd_ >= 0;
}

// One request (`pdu`: function code and data) and its answer PDU, of exactly answer.size()
// bytes; an exception answer or anything else is an error.
bool ModbusClient::exchange(std::span<const uint8_t> pdu, std::span<uint8_t> answer, std::string& error)
{
    if (fd_ < 0) {
        error = "not connected";
        return false;
    }
    // The 7-byte header holds the transaction id, a protocol id of 0, a length that counts the
    // unit byte plus the PDU, and the unit id. read and write both send 5-byte PDUs.
    std::array<uint8_t, 7 + 8> req{};
    if (pdu.size() > 8) return false;
    // The transaction id goes up for each request and wraps from 65535 to 0. The answer must echo
    // it.
    ++transaction_;
    be_put16(&req[0], transaction_);
    be_put16(&req[2], 0);
    be_put16(&req[4], static_cast<uint16_t>(1 + pdu.size()));
    req[6] = kUnit;
    std::memcpy(&req[7], pdu.data(), pdu.size());
    const std::size_t len = 7 + pdu.size();
    // send may take only part of the buffer, so the loop goes on until all `len` bytes are sent.
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    for (std::size_t done = 0; done < len;) {
        const ssize_t n = ::send(fd_, req.data() + done, len - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = errno_text("send");
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Header, then as many bytes as its length field announces (bounded by our buffer).
    std::array<uint8_t, 7 + 253> rx{};
    // The first pass reads only the 7-byte header; its length field then sets the total. A
    // one-register read answer has length 5 (the unit byte plus 4 PDU bytes), so want becomes 11
    // and the PDU is 4 bytes.
    std::size_t want = 7, have = 0;
    while (have < want) {
        // Each wait gets the full timeout, so an answer that arrives in pieces can take longer
        // than `timeout` in all.
        if (link::wait_for(fd_, POLLIN, timeout) <= 0) {
            error = "no answer from the controller";
            return false;
        }
        const ssize_t n = ::recv(fd_, rx.data() + have, want - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n == 0 ? "the controller closed the connection" : errno_text("recv");
            return false;
        }
        have += static_cast<std::size_t>(n);
        if (have == 7 && want == 7) {
            const uint16_t length = be_get16(&rx[4]);
            // A length of at least 2 makes sure there is a function code. The limit of rx.size()-6
            // (254) keeps want at 260 or less, the size of the buffer.
            if (length < 2 || length > rx.size() - 6) {
                error = "malformed answer (length " + std::to_string(length) + ")";
                return false;
            }
            want = 6 + length;
        }
    }
    if (be_get16(&rx[0]) != transaction_ || be_get16(&rx[2]) != 0) {
        error = "answer to another request";
        return false;
    }
    const std::span<const uint8_t> got(rx.data() + 7, want - 7);
    // An exception answer has the function code with its high bit set, and the exception code in
    // the next byte.
    if (got[0] == (pdu[0] | 0x80) && got.size() >= 2) {
        error = "Modbus exception " + std::to_string(got[1]);
        return false;
    }
    // The answer must have exactly the expected size and echo the request's function code.
    if (got.size() != answer.size() || got[0] != pdu[0]) {
        error = "unexpected answer";
        return false;
    }
    std::memcpy(answer.data(), got.data(), answer.size());
    return true;
}

bool ModbusClient::read(uint16_t reg, uint16_t& value, std::string& error)
{
    if (!modbus_readable(reg)) {
        error = "register " + std::to_string(reg) + " cannot be read over Modbus TCP";
        return false;
    }
    std::array<uint8_t, 5> pdu{};
    // Function 4 reads an input register and function 3 a holding register. Register 40001 goes
    // out as address 0, and 30005 as address 4. The quantity is 1.
    pdu[0] = is_input(reg) ? 0x04 : 0x03;
    be_put16(&pdu[1], static_cast<uint16_t>(reg - (is_input(reg) ? 30001 : 40001)));
    be_put16(&pdu[3], 1);
    std::array<uint8_t, 4> answer{};
    if (!exchange(pdu, answer, error)) return false;
    // The byte count must be 2, for the single register that was asked for.
    if (answer[1] != 2) {
        error = "unexpected answer";
        return false;
    }
    value = be_get16(&answer[2]);
    return true;
}

bool ModbusClient::write(uint16_t reg, uint16_t value, std::string& error)
{
    if (!modbus_writable(reg)) {
        error = "register " + std::to_string(reg) + " cannot be written over Modbus TCP";
        return false;
    }
    std::array<uint8_t, 5> pdu{};
    pdu[0] = 0x06;
    be_put16(&pdu[1], static_cast<uint16_t>(reg - 40001));
    be_put16(&pdu[3], value);
    std::array<uint8_t, 5> answer{};
    if (!exchange(pdu, answer, error)) return false;
    // A write-single-register answer must repeat the request PDU byte for byte.
    if (std::memcmp(answer.data(), pdu.data(), pdu.size()) != 0) {
        error = "unexpected answer";
        return false;
    }
    return true;
}

}  // namespace zorv::zsim
