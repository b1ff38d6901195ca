// Interfaces-file writer.
#include "common/net_cfg.h"

#include "common/file_store.h"
#include "init/para.h"
#include "init/sys_init.h"
#include "platform/platform.hpp"

#include <cstdio>

// Writes the loopback stanza and "auto eth0" in every case; the static eth0 stanza follows only
// when NET0_DEF.state is nonzero.
std::string net_cfg_text()
{
    char buf[1024];
    const uint8_t* r = SYS_PARA_ADDR.data();
    int n = std::snprintf(buf, sizeof buf, "auto lo\niface lo inet loopback\nauto eth0\n");
    if (NET0_DEF.state) {
        const uint8_t* ip = r + SYS_NET0_OFFSET + NET_IP_OFFSET;
        // The netmask and gateway are read at their own system offsets, while the address comes
        // from the SYS_NET0_OFFSET record.
        const uint8_t* mask = r + SYS_MASK_OFFSET;
        const uint8_t* gw = r + SYS_GATEWAY_OFFSET;
        // Each byte prints as a decimal from 0 to 255. The gateway bytes appear twice because the
        // up and down route lines both name the gateway.
        n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n),
                           "iface eth0 inet static\n"
                           "address %d.%d.%d.%d\n"
                           "netmask %d.%d.%d.%d\n"
                           "up route add default gw %d.%d.%d.%d\n"
                           "down route del default gw %d.%d.%d.%d\n",
                           ip[0], ip[1], ip[2], ip[3], mask[0], mask[1], mask[2], mask[3], gw[0], gw[1], gw[2], gw[3],
                           gw[0], gw[1], gw[2], gw[3]);
    }
    return std::string(buf, static_cast<size_t>(n));
}

int net_cfg_write()
{
    const std::string text = net_cfg_text();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // A file_replace result of 0 becomes the 1 this function returns; the file is created with
    // mode 0644.
    return file_replace(zorv::platform::path(INTERFACES_FILE), std::span<const uint8_t>(bytes, text.size()), 0644) == 0
               ? 1
               : 0;
}
