// Path mapping, bind address and the board in use.
#include "platform/platform.hpp"

#include <netinet/in.h>

#include <time.h>

#include <atomic>
#include <mutex>

namespace zorv::platform {
namespace {
// "/" means no prefix: path() then returns paths unchanged.
std::string g_root = "/";
// Atomic, so the address can be set and read from different threads without a lock.
std::atomic<uint32_t> g_bind{INADDR_ANY};
std::unique_ptr<Board> g_board;
std::once_flag g_default_board;
}  // namespace

void set_root(std::string root)
{
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    g_root = root.empty() ? std::string("/") : std::move(root);
}

const std::string& root() { return g_root; }

std::string path(std::string_view absolute)
{
    // Under root "/tmp/b", "/dev/fram" becomes "/tmp/b/dev/fram"; "dev/fram" is returned as it is.
    if (absolute.empty() || absolute.front() != '/' || g_root == "/") return std::string(absolute);
    return g_root + std::string(absolute);
}

void set_bind_address(uint32_t addr_host_order) { g_bind = addr_host_order; }
uint32_t bind_address() { return g_bind; }

std::string shell_quote(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        // Each quote ends the quoting, adds an escaped quote and reopens: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

Board& board()
{
    // The Linux board is made on the first call only if use_board has not installed one; use_board
    // replaces it later too.
    std::call_once(g_default_board, [] {
        if (!g_board) g_board = make_linux_board();
    });
    return *g_board;
}

void use_board(std::unique_ptr<Board> b) { g_board = std::move(b); }

void Board::device_delay_ms(long ms)
{
    struct timespec ts {ms / 1000, (ms % 1000) * 1000000L};
    // After a signal the sleep resumes with the time left, which nanosleep wrote back into ts.
    while (::nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace zorv::platform
