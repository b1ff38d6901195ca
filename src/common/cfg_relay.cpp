// Relay of configuration frames to CAN modules: the requester side and the hand-over. The CAN
// thread that serves pending requests arrives with the expansion-module scanning; until then a
// relay request times out after 5 s and is not answered.
#include "common/cfg_relay.h"

#include <algorithm>
#include <chrono>

std::array<uint8_t, CFG_RELAY_BUF> cfg_tx_buf{};
std::atomic<int> cfg_tx_num{0};
std::array<uint8_t, CFG_RELAY_BUF> cfg_rx_buf{};
std::atomic<int> cfg_rx_num{0};
std::mutex net_mut;
std::condition_variable net_cond;

namespace {
std::mutex g_requester;    // held for a whole exchange
bool g_answered = false;   // guarded by net_mut: the answer to the pending request is in cfg_rx_buf
}  // namespace

int cfg_relay(std::span<const uint8_t> frame, std::span<uint8_t> reply, int wait_ms)
{
    if (frame.empty() || frame.size() > CFG_RELAY_BUF) return 0;
    std::lock_guard exchange(g_requester);
    std::unique_lock lock(net_mut);
    g_answered = false;
    std::copy(frame.begin(), frame.end(), cfg_tx_buf.begin());
    cfg_tx_num = static_cast<int>(frame.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    if (!net_cond.wait_until(lock, deadline, [] { return g_answered; })) return 0;
    g_answered = false;
    const int n = cfg_rx_num.load();
    if (n < 3) return 0;  // an answer must hold at least one byte besides its CRC
    const auto len = std::min<std::size_t>(static_cast<std::size_t>(n - 2), reply.size());
    if (len == 0) return 0;
    std::copy_n(cfg_rx_buf.begin(), len, reply.begin());
    reply[0] = frame[0];
    return static_cast<int>(len);
}

void cfg_relay_answer(std::span<const uint8_t> answer)
{
    std::lock_guard lock(net_mut);
    const auto len = std::min(answer.size(), cfg_rx_buf.size());
    std::copy_n(answer.begin(), len, cfg_rx_buf.begin());
    cfg_rx_num = static_cast<int>(len);
    g_answered = true;
    net_cond.notify_all();
}
