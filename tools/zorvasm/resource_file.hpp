// The file zorvasm writes and zorvctl downloads: the task-definition segment and every
// program's segments with their numbers, in download order (layout in FORMAT.md).
#pragma once
#include "zorvasm/assembler.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zorv::zasm {

inline constexpr char kResourceMagic[8] = {'Z', 'O', 'R', 'V', 'R', 'E', 'S', '1'};

std::vector<uint8_t> write_resource_file(const Resource& resource);

// The file a tool writes for SOURCE when no output is named: SOURCE with the extension .zres.
std::string default_resource_path(const std::string& source);
// Writes the resource file to `path` through a temporary file and a rename, so that a failed
// write never leaves half a resource: "" or the path that could not be written.
std::string save_resource_file(const Resource& resource, const std::string& path);

// The resource in `bytes`, or a line saying what is wrong with the file. Every size and count is
// checked against the bytes present and against the segment's own header.
std::variant<Resource, std::string> read_resource_file(std::span<const uint8_t> bytes);

}  // namespace zorv::zasm
