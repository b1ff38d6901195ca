// The programming system's end of the link over TCP: command packages out in blocks, each
// acknowledged, and frames back (receipts, upload data).
#pragma once
#include "linkclient/protocol.hpp"
#include "linkclient/records.hpp"
#include "linkclient/result.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace zorv::link {

struct ClientOptions {
    std::chrono::milliseconds connect_timeout{5000};
    // How long the acknowledge of one block and the first byte of a frame may take.
    std::chrono::milliseconds ack_timeout{5000};
    std::chrono::milliseconds frame_timeout{5000};
    // Longest block sent; packages longer than this go out in several chunks.
    std::size_t max_block = kMaxBlockSize;
};

// Version of the programming system reported at log-in.
struct ProgSysVersion {
    uint8_t major = 1;
    uint8_t minor = 0;
    uint8_t revision = 0;
};

class Client {
public:
    explicit Client(ClientOptions options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Connect to host:port (a name or an IPv4 address).
    Status connect(const std::string& host, uint16_t port);
    // Close the connection (the controller sees the peer leave).
    void close();
    bool connected() const { return fd_ >= 0; }

    // Send a package as blocks of the given type, waiting for the acknowledge of each.
    Status send_package(std::span<const uint8_t> package, uint8_t type);
    // The next frame from the controller.
    Result<Frame> read_frame();
    Result<Frame> read_frame(std::chrono::milliseconds timeout);

    // A command and its receipt.
    Result<Receipt> command(uint8_t code, std::span<const uint8_t> params = {});
    // A command answered with a frame of its own instead of a receipt (segment data of
    // command 16, the segment information of command 42): the frame, which must have `type`.
    Result<Frame> command_frame(uint8_t code, std::span<const uint8_t> params, uint8_t type = kFrameUpload);
    // The data of a continuation announced by the previous command (download, multiple
    // watch entries, multiple writes), then the continuation's receipt.
    Result<Receipt> send_data(std::span<const uint8_t> data);

    // Log-in: the largest receipt accepted and the programming system's version.
    Result<Receipt> login(uint16_t max_receipt = kMaxReceipt, ProgSysVersion version = {});
    Result<Receipt> logout();
    // Fetch what the controller has queued (watch values, state changes...), at most `limit`
    // bytes of answer.
    Result<Receipt> request_data(uint16_t limit = kMaxReceipt);

    // Bytes straight onto the connection, no blocking and no acknowledge: for tests that
    // need a malformed or unfinished block.
    Status send_raw(std::span<const uint8_t> bytes);
    // One byte, or an error when none comes within `timeout` or the connection ends.
    Result<uint8_t> read_byte(std::chrono::milliseconds timeout);

private:
    Status write_all(std::span<const uint8_t> bytes);
    Status read_exact(std::span<uint8_t> out, std::chrono::milliseconds first_timeout);
    Result<Receipt> receipt();

    ClientOptions options_;
    int fd_ = -1;
};

}  // namespace zorv::link
