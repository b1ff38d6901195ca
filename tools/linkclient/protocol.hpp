// Wire format of the programming-system link as the programming system sees it: command
// packages, the blocks that carry them, the acknowledge and the frames the controller sends.
#pragma once
#include "linkclient/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zorv::link {

// Block: package size (4, not evaluated by the controller), chunk size (2: bytes after this
// header), flags (high nibble: first chunk of a package, low nibble 0xF: last chunk), then in
// a first chunk the package type (counted in the chunk size), then data.
inline constexpr std::size_t kBlockHeadSize = 7;
// The controller keeps at most this many unread bytes: a block must never be longer.
inline constexpr std::size_t kMaxBlockSize = 1023;
inline constexpr uint8_t kAck = 0xF0;
// Frame: length (4: data + 1), type (1), data.
inline constexpr std::size_t kFrameHeadSize = 5;
inline constexpr std::size_t kMaxFrameData = 65530;
// The controller's command buffer and its largest receipt.
inline constexpr std::size_t kMaxCommandPackage = 512;
inline constexpr std::size_t kMaxReceipt = 2176;

// Package types the programming system sends (the controller skips them) and frame types the
// controller sends.
enum PackageType : uint8_t {
    kPackageCommand = 1,  // a command package
    kPackageData = 2,     // the data of a continuation (download, multiple watch or write)
};
enum FrameType : uint8_t {
    kFrameUpload = 2,   // segment data and the segment information answer of command 42
    kFrameReceipt = 3,  // command receipts and request-data answers
};

// Command codes (the controller answers every code it does not handle with 254).
enum CommandCode : uint8_t {
    kCmdLogin = 1,
    kCmdLogout = 2,
    kCmdReset = 3,
    kCmdDwlResource = 4,
    kCmdDwlProgram = 5,
    kCmdDwlSegment = 6,
    kCmdSetState = 7,
    kCmdGetResVer = 8,
    kCmdGetPlcVer = 9,
    kCmdDiscardWatch = 10,
    kCmdEnableWatch = 11,
    kCmdAddWatchInstr = 12,
    kCmdSetVariable = 13,
    kCmdGetErrorInf = 14,
    kCmdUplGetSegInf = 15,
    kCmdUplGetSegData = 16,
    kCmdStartPflow = 17,
    kCmdStopPflow = 18,
    kCmdDwlSingleSegment = 19,
    kCmdForceVariable = 20,
    kCmdDisableForceVariable = 21,
    kCmdDelWatchInstr = 22,
    kCmdAddMulWatchInstr = 23,
    kCmdDwlMultiSegment = 24,
    kCmdRequestData = 32,
    kCmdUplGetSegInfNoError = 42,
    kCmdSaveSystem = 43,
    kCmdCheckResVer = 44,
    kCmdDwlDcfFilesFinished = 56,
    kCmdDwlCompletion = 135,
    kCmdBrPtAdd = 160,
    kCmdBrPtRemove = 161,
    kCmdBrPtRemoveAll = 162,
    kCmdBrPtSleepAll = 163,
    kCmdBrPtAwakeAll = 164,
    kCmdBrPtCtrlGo = 165,
    kCmdBrPtCtrlStepIn = 166,
    kCmdBrPtCtrlStepOut = 167,
    kCmdBrPtCtrlStepOver = 168,
    kCmdSetVariableLong = 177,
    kCmdForceVariableLong = 178,
    kCmdMultiSetVariable = 179,
    kCmdGetPlcCapabilities = 182,
    kCmdDiscardForceTab = 183,
    kCmdOEMSendCmd = 200,
};

// Commands whose parameter length is two bytes.
constexpr bool long_parameters(uint8_t code) { return code == kCmdSetVariableLong || code == kCmdForceVariableLong; }

// Code, parameter length (one byte, two for the long forms) and parameters; an error when it
// does not fit the controller's command buffer.
Result<std::vector<uint8_t>> command_package(uint8_t code, std::span<const uint8_t> params);

// The blocks that carry `package` (`type` in the first), none longer than `max_block` bytes.
// An empty package still goes out as one block holding the type alone.
Result<std::vector<std::vector<uint8_t>>> split_blocks(std::span<const uint8_t> package, uint8_t type,
                                                       std::size_t max_block = kMaxBlockSize);

// A frame from the controller.
struct Frame {
    uint8_t type = 0;
    std::vector<uint8_t> data;
};

// The data length announced by a frame header; an error for a length the controller never
// sends (0, or more than kMaxFrameData + 1).
Result<std::size_t> frame_data_length(std::span<const uint8_t, kFrameHeadSize> head);

}  // namespace zorv::link
