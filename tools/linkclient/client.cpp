// The link client over a TCP socket.
#include "linkclient/client.hpp"

#include "common/le.h"
#include "linkclient/tcp.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zorv::link {

namespace {

// Appends the text for the current errno, so it has to be called straight after the failing system
// call, before anything else can change errno.
std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Formats a byte as two uppercase hex digits with a prefix: 0xF0 comes out as "0xF0". Used to show
// the expected and the received acknowledge.
std::string hex(uint8_t b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

}  // namespace

Client::Client(ClientOptions options) : options_(options) {}

Client::~Client() { close(); }

// Setting fd_ to -1 makes a second call do nothing, including the call from the destructor after
// an explicit close. It also makes connected() and the "not connected" checks see the closed
// state.
void Client::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Status Client::connect(const std::string& host, uint16_t port)
{
    // Any earlier connection is closed first, so reconnecting never leaves the previous descriptor
    // open.
    close();
    // Blocks are small and each waits for its acknowledge: they go out at once (TCP_NODELAY).
    std::string failure;
    fd_ = tcp_connect(host, port, AF_INET, options_.connect_timeout, failure);
    // A negative descriptor means the connect failed and `failure` holds the reason. fd_ stays
    // negative, so the client counts as not connected.
    if (fd_ < 0) return Error{failure};
    return ok();
}

Status Client::write_all(std::span<const uint8_t> bytes)
{
    if (fd_ < 0) return Error{"not connected"};
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the buffer, so the loop resends the rest. MSG_NOSIGNAL makes
        // a peer that has gone away show up as an error here instead of a SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Error{system_error("send")};
        done += static_cast<std::size_t>(n);
    }
    return ok();
}

// The first byte may take `first_timeout`; once a frame has begun its rest follows promptly.
Status Client::read_exact(std::span<uint8_t> out, std::chrono::milliseconds first_timeout)
{
    if (fd_ < 0) return Error{"not connected"};
    std::size_t done = 0;
    while (done < out.size()) {
        // Only the first byte waits for first_timeout. Every later wait uses frame_timeout, so a
        // long wait for an answer never stretches a frame that stalls halfway.
        const int ready = wait_for(fd_, POLLIN, done == 0 ? first_timeout : options_.frame_timeout);
        if (ready < 0) return Error{system_error("poll")};
        if (ready == 0) return Error{done == 0 ? "no answer from the controller" : "answer from the controller cut short"};
        const ssize_t n = ::recv(fd_, out.data() + done, out.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error{system_error("recv")};
        // recv returns 0 once the peer has shut down. Without this check the loop would keep
        // polling a closed socket.
        if (n == 0) return Error{"the controller closed the connection"};
        done += static_cast<std::size_t>(n);
    }
    return ok();
}

Status Client::send_raw(std::span<const uint8_t> bytes) { return write_all(bytes); }

Result<uint8_t> Client::read_byte(std::chrono::milliseconds timeout)
{
    std::array<uint8_t, 1> b{};
    if (auto s = read_exact(b, timeout); !s) return Error{s.error()};
    return b[0];
}

// Works stop-and-wait: each block is written only after the one before it was acknowledged with
// kAck within ack_timeout. The first failure ends the call and no further blocks go out. Messages
// count blocks from 1, for example "block 2 of 3".
Status Client::send_package(std::span<const uint8_t> package, uint8_t type)
{
    auto blocks = split_blocks(package, type, options_.max_block);
    if (!blocks) return Error{blocks.error()};
    for (std::size_t i = 0; i < blocks->size(); ++i) {
        if (auto s = write_all((*blocks)[i]); !s) return s;
        auto ack = read_byte(options_.ack_timeout);
        const std::string which = "block " + std::to_string(i + 1) + " of " + std::to_string(blocks->size());
        if (!ack) return Error{which + ": no acknowledge (" + ack.error() + ")"};
        if (*ack != kAck) return Error{which + ": acknowledge " + hex(kAck) + " expected, got " + hex(*ack)};
    }
    return ok();
}

Result<Frame> Client::read_frame() { return read_frame(options_.frame_timeout); }

// The five-byte header is read first and gives the length; then exactly that length minus one data
// bytes follow. Header byte 4 is the type. A header length of 1 gives empty data, and read_exact
// returns at once.
Result<Frame> Client::read_frame(std::chrono::milliseconds timeout)
{
    std::array<uint8_t, kFrameHeadSize> head{};
    if (auto s = read_exact(head, timeout); !s) return Error{s.error()};
    auto length = frame_data_length(head);
    if (!length) return Error{length.error()};
    Frame frame{head[4], std::vector<uint8_t>(*length)};
    if (auto s = read_exact(frame.data, options_.frame_timeout); !s) return Error{s.error()};
    return frame;
}

Result<Receipt> Client::receipt()
{
    auto frame = read_frame();
    if (!frame) return Error{frame.error()};
    // Any frame other than a receipt is an error, even a well-formed one. The frame has already
    // been consumed from the connection.
    if (frame->type != kFrameReceipt)
        return Error{"frame of type " + std::to_string(frame->type) + " where a receipt (type 3) was expected"};
    return decode_receipt(frame->data);
}

Result<Receipt> Client::command(uint8_t code, std::span<const uint8_t> params)
{
    auto package = command_package(code, params);
    if (!package) return Error{package.error()};
    if (auto s = send_package(*package, kPackageCommand); !s) return Error{s.error()};
    return receipt();
}

Result<Frame> Client::command_frame(uint8_t code, std::span<const uint8_t> params, uint8_t type)
{
    auto package = command_package(code, params);
    if (!package) return Error{package.error()};
    if (auto s = send_package(*package, kPackageCommand); !s) return Error{s.error()};
    auto frame = read_frame();
    // An error from read_frame passes through unchanged; only a frame that was read successfully
    // is checked for its type.
    if (frame && frame->type != type)
        return Error{"frame of type " + std::to_string(frame->type) + " where type " + std::to_string(type) + " was expected"};
    return frame;
}

Result<Receipt> Client::send_data(std::span<const uint8_t> data)
{
    // The data goes out as a data package with no command code or length in front of it.
    if (auto s = send_package(data, kPackageData); !s) return Error{s.error()};
    return receipt();
}

Result<Receipt> Client::login(uint16_t max_receipt, ProgSysVersion version)
{
    std::array<uint8_t, 6> params{};
    // The limit goes little-endian into bytes 0–1, and the version into bytes 2–4. Byte 5 stays
    // zero. With the default 2176 (0x0880) the parameters start 80 08.
    le_put16(params.data(), max_receipt);
    params[2] = version.major;
    params[3] = version.minor;
    params[4] = version.revision;
    return command(kCmdLogin, params);
}

Result<Receipt> Client::logout() { return command(kCmdLogout); }

Result<Receipt> Client::request_data(uint16_t limit)
{
    std::array<uint8_t, 2> params{};
    le_put16(params.data(), limit);
    return command(kCmdRequestData, params);
}

}  // namespace zorv::link
