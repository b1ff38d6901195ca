// Fuzzes RTU frame assembly on a serial port: the input is a sequence of reads (a length byte,
// then that many bytes) on port 2 as slave or master, or on port 4. Replies go to /dev/null;
// the assembly counters must stay within the frame buffer and the retry count.
#include "common/cfg_relay.h"
#include "common/iom.h"
#include "fuzz/fuzz_support.hpp"
#include "oem/v24/ser.h"
#include "task/us_task.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <thread>

namespace {

int sink()
{
    static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd;
}

// Stands in for the CAN thread: answers every relay request at once, so that frames for a CAN
// node do not wait out the 5 s limit. It sleeps until a relay is pending (a thread waking every
// 50 us took a good part of a core from the fuzzing).
void start_can_side()
{
    static std::thread can([] {
        std::array<uint8_t, CFG_RELAY_BUF> frame{};
        for (;;) {
            cfg_relay_pause(1000);
            if (cfg_relay_take(frame) > 0) {
                const uint8_t answer[] = {0x22, 0x89, 0x05, 0xAA, 0x00, 0x00};
                cfg_relay_answer(answer);
            }
        }
    });
    can.detach();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zorv::fuzz::fram();
    start_can_side();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // Mode: bit 0 master on port 2, bit 1 port 4 (always a slave), bits 2-7 station.
    const int port = data[0] & 2 ? 4 : 2;
    UsartConfig c = usart_default(port);
    c.state = data[0] & 1;
    c.station = static_cast<uint8_t>(data[0] >> 2);
    us_set_config(port, &c);
    const std::size_t i = static_cast<std::size_t>(port - 1);
    us_cnt[i] = 0;
    us_try_cnt[i] = US_TRY_CNT;
    // The poll in progress: a main-list entry polled at station 1 for two holding registers.
    IOMConfig m;
    m.module_type = IOM_SERIAL_MODULE + 1;
    m.module_address = 1;
    m.signal_type = 3;
    m.reg_num = 2;
    iom_config_put(IOM_PARA_ADDR.data(), m);
    us_config[i] = iom_ref_main(0);

    std::size_t pos = 1;
    while (pos < size) {
        const std::size_t len = std::min<std::size_t>(data[pos], size - pos - 1);
        us_rx_bytes(port, sink(), std::span<const uint8_t>(data + pos + 1, len));
        pos += 1 + len;
        ZORV_FUZZ_CHECK(us_cnt[i] >= 0 && us_cnt[i] <= static_cast<int>(US_BUF_SIZE));
        ZORV_FUZZ_CHECK(us_try_cnt[i] >= 1 && us_try_cnt[i] <= US_TRY_CNT);
    }
    ser_com_detach(ser_com_fd());
    return 0;
}
