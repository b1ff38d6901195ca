// Relay of configuration frames to CAN modules: the hand-over between a requester and the CAN
// thread (see cfg_relay.h).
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
std::mutex g_requester;  // held for a whole exchange

// Guarded by net_mut. A requester that gave up withdraws its request (idle), so that a late
// outcome of the CAN thread is not taken for the next request's.
enum class Phase { idle, pending, serving, done };
Phase g_phase = Phase::idle;
bool g_answered = false;
std::condition_variable g_pending;  // wakes the CAN thread's pause
}  // namespace

int cfg_relay(std::span<const uint8_t> frame, std::span<uint8_t> reply, int wait_ms)
{
    if (frame.size() < static_cast<std::size_t>(CFG_RELAY_MIN) || frame.size() > CFG_RELAY_BUF || reply.empty()) return 0;
    std::lock_guard exchange(g_requester);
    std::unique_lock lock(net_mut);
    std::copy(frame.begin(), frame.end(), cfg_tx_buf.begin());
    cfg_tx_num = static_cast<int>(frame.size());
    g_phase = Phase::pending;
    g_answered = false;
    g_pending.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    const bool done = net_cond.wait_until(lock, deadline, [] { return g_phase == Phase::done; });
    g_phase = Phase::idle;
    cfg_tx_num = 0;
    if (!done || !g_answered) return 0;
    const int n = cfg_rx_num.load();
    if (n < 3) return 0;  // an answer must hold at least one byte besides its CRC
    const auto len = std::min<std::size_t>(static_cast<std::size_t>(n - 2), reply.size());
    std::copy_n(cfg_rx_buf.begin(), len, reply.begin());
    reply[0] = frame[0];
    return static_cast<int>(len);
}

int cfg_relay_take(std::span<uint8_t> frame)
{
    std::lock_guard lock(net_mut);
    const int n = cfg_tx_num.load();
    if (n < CFG_RELAY_MIN || n > static_cast<int>(CFG_RELAY_BUF) || static_cast<std::size_t>(n) > frame.size()) return 0;
    std::copy_n(cfg_tx_buf.begin(), n, frame.begin());
    g_phase = Phase::serving;
    return n;
}

void cfg_relay_answer(std::span<const uint8_t> answer)
{
    std::lock_guard lock(net_mut);
    if (g_phase != Phase::pending && g_phase != Phase::serving) return;  // withdrawn meanwhile
    const auto len = std::min(answer.size(), cfg_rx_buf.size());
    std::copy_n(answer.begin(), len, cfg_rx_buf.begin());
    cfg_rx_num = static_cast<int>(len);
    cfg_tx_num = 0;
    g_answered = true;
    g_phase = Phase::done;
    net_cond.notify_all();
}

void cfg_relay_fail()
{
    std::lock_guard lock(net_mut);
    cfg_tx_num = 0;
    if (g_phase != Phase::pending && g_phase != Phase::serving) return;
    g_answered = false;
    g_phase = Phase::done;
    net_cond.notify_all();
}

void cfg_relay_pause(int ms)
{
    std::unique_lock lock(net_mut);
    g_pending.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_phase == Phase::pending; });
}
