// A programming-system link for tests: the reception ring and block layer in their start-up
// state, with a socket pair standing in for the connection, so tests can feed blocks as the
// receive thread would and read what the controller writes back.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace zorv::test {

// A block as the programming system sends it: flags, then `data`; a first chunk (high flag
// nibble set) carries `type` in front of the data, counted in the chunk size.
std::vector<uint8_t> make_block(uint8_t flags, std::span<const uint8_t> data, uint8_t type = 1);

class LinkLine {
public:
    // Empties the ring, resets the block layer and makes one end of a fresh socket pair the
    // link's current connection.
    LinkLine();
    ~LinkLine();
    LinkLine(const LinkLine&) = delete;
    LinkLine& operator=(const LinkLine&) = delete;

    // Append bytes to the ring as the receive thread does, from this line's connection.
    void feed(std::span<const uint8_t> bytes);
    // The connection ends (as when the receive thread loses it).
    void hang_up();
    // A new connection (a fresh socket pair) takes over; the ring is left as it is.
    void reconnect();
    // Everything the controller has written to the connection so far.
    std::vector<uint8_t> written();
    // The connection has been ended from the controller's side (after written() drained it).
    bool peer_sees_end();
    // The controller's end of the pair (-1 after hang_up).
    int fd() const { return controller_fd_; }

private:
    int controller_fd_ = -1;
    int peer_fd_ = -1;
};

}  // namespace zorv::test
