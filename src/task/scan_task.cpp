// Expansion-module scanning (see scan_task.h).
#include "task/scan_task.h"

#include "common/cfg_relay.h"
#include "common/fc_can.h"
#include "common/iom.h"
#include "common/le.h"
#include "common/modbus.h"
#include "common/queue.h"
#include "drivers/can.h"
#include "init/sys_init.h"
#include "task/us_task.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

std::array<uint32_t, IOM_PARA_COUNT> module_scan_time{};
std::size_t us1_qk = 0;
std::size_t us2_qk = 0;
std::size_t us3_qk = 0;
std::array<uint32_t, IOM_EXTRA_PARA_COUNT> extra_scan_time{};
std::array<uint8_t, IOM_ENTRY_SIZE> cfg_module{};

namespace {

constexpr int kMasterPorts = 3;  // listed modules are queued for ports 1..3 only

std::size_t* position(int n)
{
    switch (n) {
    case 1: return &us1_qk;
    case 2: return &us2_qk;
    case 3: return &us3_qk;
    default: return nullptr;
    }
}

bool put(int n, iom_ref_t ref) { return put_queue(&us_queue[n - 1], &ref, sizeof ref) > 0; }

// One-shot requests: a trigger record with lab 1 goes to its port's queue once; lab stays set
// (and the request is tried again on the next pass) while the queue is full.
void scan_triggers()
{
    struct Trigger {
        int port;
        bool present;
        int record;  // k of usk_trig_module
        const char* note;
    };
    static constexpr Trigger kTriggers[] = {
        {1, US1_DEF.state != 0, 1, nullptr},
        {2, US2_DEF.state != 0, 2, "us2 trig module.\n"},
        {3, US3_DEF.state != 0, 3, "us3 trig module.\n"},
        {4, US0_DEF.state != 0, 0, nullptr},
    };
    for (const auto& t : kTriggers) {
        if (!t.present) continue;
        const iom_ref_t ref = iom_ref_trig(t.record);
        uint8_t* rec = iom_entry(ref);
        const IOMConfig c = iom_load(rec);
        if (c.lab != 1 || c.module_type != IOM_TRIG_MODULE) continue;
        if (t.note) std::printf("%s", t.note);
        iom_set_state(rec, 1);
        if (put(t.port, ref)) iom_set_lab(rec, 0);
    }
}

// The list ends at the first free entry.
std::size_t list_end()
{
    for (std::size_t i = 0; i < IOM_PARA_COUNT; ++i)
        if (iom_load(iom_entry(iom_ref_main(i))).module_type == IOM_FREE_ENTRY) return i;
    return IOM_PARA_COUNT;
}

// Counting down, and a shortened period taking effect at once.
void count_down(uint32_t& counter, uint8_t code, uint32_t period)
{
    if (code >= 1 && code <= 254 && static_cast<int32_t>(counter) >= 1) --counter;
    if (period < counter) counter = period;
}

}  // namespace

void scan_reset()
{
    module_scan_time.fill(0);
    extra_scan_time.fill(0);
    us1_qk = us2_qk = us3_qk = 0;
}

void scan_once()
{
    scan_triggers();
    const std::size_t end = list_end();
    for (std::size_t i = 0; i < end; ++i) {
        const IOMConfig m = iom_load(iom_entry(iom_ref_main(i)));
        if (m.module_type == IOM_FREE_ENTRY) break;
        const uint32_t period = read_scan_time(m.scan_time);
        const int n = m.module_type - IOM_SERIAL_MODULE + 1;
        if (module_scan_time[i] == 0 && n >= 1 && n <= kMasterPorts && US_DEFS[n].state && us_port_config(n).state == 1) {
            // A port's modules are queued in list order: a due module waits while the module at
            // the port's pointer is due and not yet queued. A module that is not due does not
            // hold the others back, so each keeps its own period.
            std::size_t& qk = *position(n);
            const bool pointer_due = qk < end && module_scan_time[qk] == 0 &&
                                     iom_load(iom_entry(iom_ref_main(qk))).module_type == m.module_type;
            if (!pointer_due) qk = i;
            if (qk == i && put(n, iom_ref_main(i))) {
                module_scan_time[i] = period;
                qk = i + 1;
            }
        }
        count_down(module_scan_time[i], m.scan_time, period);
    }
}

void* scan_task(void*)
{
    for (;;) {
        scan_once();
        std::this_thread::sleep_for(std::chrono::milliseconds(SCAN_PERIOD_MS));
    }
}

// ---- CAN ----

namespace {

bool crc_ok(std::span<const uint8_t> msg) { return msg.size() >= 2 && CRC16(msg) == 0; }

void count_can_failure(uint8_t* entry)
{
    iom_set_state(entry, 1);
    iom_count_error(entry);
    Sys_Err |= CAN_STATUS_ERR;
}

// Polls extra-list entry i; false if the entry has nothing to send.
bool poll_extra(std::size_t i, uint8_t* entry)
{
    const IOMConfig m = iom_load(entry);
    std::array<uint8_t, CFG_RELAY_BUF + 2> request{};
    const int len = iom_modbus_command(&m, request);
    if (len <= 0) return false;
    std::array<uint8_t, FC_MSG_MAX> reply{};
    int got = -1;
    if (fc_send_data(m.module_address, std::span<const uint8_t>(request.data(), static_cast<std::size_t>(len))))
        got = fc_recv_data(m.module_address, reply);
    if (got < 1) {
        count_can_failure(entry);
        return true;
    }
    iom_set_state(entry, 0);
    const std::span<const uint8_t> msg(reply.data(), static_cast<std::size_t>(got));
    if (crc_ok(msg)) iom_modbus_save(&m, msg);  // a bad CRC counts as answered, nothing stored
    const uint32_t period = read_scan_time(m.scan_time);
    extra_scan_time[i] = period == 0 ? FC_SCAN_DEFAULT : period;
    return true;
}

}  // namespace

bool fc_relay_serve()
{
    std::array<uint8_t, CFG_RELAY_BUF + 2> frame{};
    const int n = cfg_relay_take(std::span<uint8_t>(frame.data(), CFG_RELAY_BUF));
    if (n <= 0) return false;
    IOMConfig rec;
    rec.module_type = IOM_RELAY_MODULE;
    rec.module_address = frame[2];
    rec.d_address = le_get16(frame.data());
    rec.reg_num = static_cast<uint16_t>(n);
    {
        const IOMConfig old = iom_load(cfg_module.data());
        rec.err_count = old.err_count;
        rec.state = old.state;
    }
    std::array<uint8_t, IOM_ENTRY_SIZE> bytes{};
    iom_config_put(bytes.data(), rec);
    for (std::size_t b = 0; b < IOM_ENTRY_SIZE; ++b) std::atomic_ref<uint8_t>(cfg_module[b]).store(bytes[b], std::memory_order_relaxed);
    std::printf("cfg_tx_num:%d\n", n);
    for (int i = 0; i < n; ++i) std::printf("%2x ", frame[static_cast<std::size_t>(i)]);
    std::printf("\n");

    frame[0] = frame[1];
    const std::size_t len = modbus_append_crc(frame, static_cast<std::size_t>(n));
    std::array<uint8_t, FC_MSG_MAX> reply{};
    int got = -1;
    if (len > 0 && fc_send_data(rec.module_address, std::span<const uint8_t>(frame.data(), len)))
        got = fc_recv_data(rec.module_address, reply);
    const std::span<const uint8_t> msg(reply.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    if (got >= 3 && crc_ok(msg)) {
        iom_set_state(cfg_module.data(), 0);
        cfg_relay_answer(msg);
    } else {
        cfg_rx_num = 0;
        count_can_failure(cfg_module.data());
        cfg_relay_fail();
    }
    return true;
}

void fc_scan_once()
{
    for (std::size_t i = 0; i < IOM_EXTRA_PARA_COUNT; ++i) {
        fc_relay_serve();
        uint8_t* entry = iom_extra_entry(i);
        const IOMConfig m = iom_load(entry);
        if (m.module_type == IOM_FREE_ENTRY) break;
        if (extra_scan_time[i] == 0 && !poll_extra(i, entry)) continue;  // nothing to send: no count-down either
        const uint32_t period = read_scan_time(m.scan_time);
        count_down(extra_scan_time[i], m.scan_time, period == 0 ? FC_SCAN_DEFAULT : period);
    }
}

void* fc_scan_task(void*)
{
    can_open();
    for (;;) {
        fc_scan_once();
        // A relay posted during the pause is served at once rather than after it.
        cfg_relay_pause(FC_SCAN_PERIOD_MS);
    }
}
