// Start-up of memory and devices, strictly in the board's order.
#include "init/sys_init.h"

#include "common/le.h"
#include "common/queue.h"
#include "drivers/ai.h"
#include "drivers/dio.h"
#include "drivers/ele.h"
#include "drivers/led.h"
#include "drivers/serial.h"
#include "drivers/tmp100.h"
#include "init/fram.h"
#include "init/para.h"

#include <cstdio>

// Process-wide state starts at zero until system_init sets Sys_State.
std::atomic<uint16_t> Sys_State{0};
std::atomic<uint32_t> Sys_Err{0};
std::atomic<uint16_t> Sys_Err_Save{0};
std::atomic<uint16_t> Zorv_State{0};
std::atomic<int32_t> NET_PORT[2] = {0, 0};
int zorv_port_override = 0;

void init_device()
{
    // Serial records map to (port, queue): US1 -> (1, 0), US2 -> (2, 1), US3 -> (3, 2),
    // US0 -> (4, 3); US4 opens port 5 with the built-in configuration and no queue.
    struct Open {
        UsartDefine def;
        int port;
        int queue;
        std::size_t offset;
    };
    constexpr Open opens[] = {{US1_DEF, 1, 0, SYS_US1_OFFSET},
                              {US2_DEF, 2, 1, SYS_US2_OFFSET},
                              {US3_DEF, 3, 2, SYS_US3_OFFSET},
                              {US0_DEF, 4, 3, SYS_US4_OFFSET}};
    for (const auto& o : opens) {
        // With the interface table as built, US1-US3 are opened. US0 is off, so port 4 stays
        // closed.
        if (!o.def.state) continue;
        const UsartConfig config = usart_config_get(SYS_PARA_ADDR.data() + o.offset);
        // The result of us_open is not checked. The queue is initialised even if the port failed
        // to open.
        us_open(o.port, &config);
        init_queue(&us_queue[o.queue], 4, 8);
    }
    // Port 5 ignores the system record and always opens with DFT_CONFIG.
    if (US4_DEF.state) us_open(5, &DFT_CONFIG);

    if (NET0_DEF.state) {
        // The port is read big-endian. With the default record, 01 F4 gives 500.
        NET_PORT[0] = be_get16(SYS_PARA_ADDR.data() + SYS_NET0_OFFSET + NET_PORT_OFFSET);
        // Only a positive override replaces the stored port.
        if (zorv_port_override > 0) NET_PORT[0] = zorv_port_override;
        std::printf("net port:%d\n", static_cast<int>(NET_PORT[0]));
    }
}

void system_init()
{
    // Sys_State is set before any other step runs.
    Sys_State = 1;
    // The order matters. FRAM comes first and exits on failure. init_mem loads SYS_PARA_ADDR,
    // which init_device then reads for the serial and network settings.
    init_fram();
    init_mem();
    init_device();
    ai_init();
    di_init();
    do_init();
    ele_init();
    io_led_init();
    tmp100_init();
    io_write(&tts_en_cfg, 1);
}
