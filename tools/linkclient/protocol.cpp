// Command packages, blocks and frame headers of the programming-system link.
#include "linkclient/protocol.hpp"

#include "common/le.h"

#include <algorithm>
#include <string>

namespace zorv::link {

Result<std::vector<uint8_t>> command_package(uint8_t code, std::span<const uint8_t> params)
{
    const std::size_t length_bytes = long_parameters(code) ? 2 : 1;
    // Two bounds apply: the 512-byte command buffer less the code byte and the length field, and
    // the largest count the length field can hold. The short form allows min(510, 255) = 255
    // parameter bytes; the long form allows min(509, 65535) = 509. A longer parameter list is
    // refused, never cut.
    const std::size_t max_params = std::min<std::size_t>(kMaxCommandPackage - 1 - length_bytes, length_bytes == 1 ? 0xFF : 0xFFFF);
    if (params.size() > max_params)
        return Error{"command " + std::to_string(code) + ": " + std::to_string(params.size()) + " parameter bytes, at most " +
                     std::to_string(max_params)};
    std::vector<uint8_t> package(1 + length_bytes + params.size());
    package[0] = code;
    if (length_bytes == 1) package[1] = static_cast<uint8_t>(params.size());
    else le_put16(package.data() + 1, static_cast<uint16_t>(params.size()));
    std::copy(params.begin(), params.end(), package.begin() + static_cast<std::ptrdiff_t>(1 + length_bytes));
    return package;
}

Result<std::vector<std::vector<uint8_t>>> split_blocks(std::span<const uint8_t> package, uint8_t type, std::size_t max_block)
{
    // A block needs room for the 7-byte header, the type byte and at least one data byte, which
    // gives the range 9..1023.
    if (max_block < kBlockHeadSize + 2 || max_block > kMaxBlockSize)
        return Error{"block size " + std::to_string(max_block) + " outside " + std::to_string(kBlockHeadSize + 2) + ".." +
                     std::to_string(kMaxBlockSize)};
    if (package.size() > 0xFFFFFFFFu) return Error{"package too large"};
    std::vector<std::vector<uint8_t>> blocks;
    std::size_t done = 0;
    // A do-while loop, so an empty package still produces one block, holding only the type.
    do {
        const bool first = done == 0;
        // The type byte in the first block counts against its room. With max_block 1023 the first
        // block carries 1015 package bytes and later blocks 1016 each.
        const std::size_t room = max_block - kBlockHeadSize - (first ? 1 : 0);
        const std::size_t n = std::min(room, package.size() - done);
        const bool last = done + n == package.size();
        std::vector<uint8_t> block(kBlockHeadSize);
        le_put32(block.data(), static_cast<uint32_t>(package.size()));
        le_put16(block.data() + 4, static_cast<uint16_t>(n + (first ? 1 : 0)));
        // The flags byte is 0xF0 on the first block and 0x0F on the last. A package that fits in a
        // single block gets 0xFF.
        block[6] = static_cast<uint8_t>((first ? 0xF0 : 0x00) | (last ? 0x0F : 0x00));
        if (first) block.push_back(type);
        block.insert(block.end(), package.begin() + static_cast<std::ptrdiff_t>(done),
                     package.begin() + static_cast<std::ptrdiff_t>(done + n));
        blocks.push_back(std::move(block));
        done += n;
    } while (done < package.size());
    return blocks;
}

Result<std::size_t> frame_data_length(std::span<const uint8_t, kFrameHeadSize> head)
{
    // The announced length counts the type byte as well as the data, so the data length is one
    // less: a length of 1 means no data at all.
    const uint32_t length = le_get32(head.data());
    if (length == 0 || length > kMaxFrameData + 1)
        return Error{"frame length " + std::to_string(length) + " outside 1.." + std::to_string(kMaxFrameData + 1)};
    return static_cast<std::size_t>(length - 1);
}

}  // namespace zorv::link
