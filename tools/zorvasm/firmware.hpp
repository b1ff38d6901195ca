// The controller's firmware blocks by their table names: block numbers (table in bits 15-14,
// entry in bits 13-0) and, where the parameter layout is fixed, the parameters.
#pragma once
#include "zorvasm/source.hpp"

#include <optional>
#include <string_view>

namespace zorv::zasm {

// Default instance size of a firmware block whose layout is not known (header included).
inline constexpr uint16_t kDefaultBlockSize = 64;

// The block with this name (any case), with its number, instance size and known parameters.
std::optional<FirmwareBlock> find_firmware_block(std::string_view name);

}  // namespace zorv::zasm
