// Crash-safe file replacement for records kept on flash: write a temporary file beside the
// target, flush it to the medium, rename it over the target and flush the directory. A power
// loss leaves either the old or the new file, never a short one.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

enum class FileKind { missing, regular, other };

// What is at `full_path` (no path mapping). A status that cannot be read counts as `other`.
FileKind file_kind(const std::string& full_path);

// Replace the file with `data`. Returns 0 on success, else the errno of the failing step
// (the target is then untouched and no temporary file is left behind).
int file_replace(const std::string& full_path, std::span<const uint8_t> data, mode_t mode = 0600);

// Read at most `out.size()` bytes; returns the count read or -1.
long file_read(const std::string& full_path, std::span<uint8_t> out);
