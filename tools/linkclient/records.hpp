// Receipts and the records in them, decoded into typed values. Every record starts with its
// code; its length follows from the code (a fixed size or a length inside the record).
#pragma once
#include "linkclient/protocol.hpp"
#include "linkclient/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zorv::link {

enum RecordCode : uint8_t {
    kRecNoChange = 0,
    kRecStateChg = 1,
    kRecError = 2,
    kRecPflowData = 3,
    kRecWatchID = 5,
    kRecWatchData = 6,
    kRecResVer = 7,
    kRecPlcVer = 8,
    kRecErrInf = 9,
    kRecSegInf = 10,
    kRecBreakPointReached = 11,
    kRecBreakPointData = 12,
    kRecSysID = 13,
    kRecLockTime = 14,
    kRecDump = 15,
    kRecWatchIDList = 16,
    kRecExtCap = 17,
    kRecOEMVers = 18,
    kRecOnlineEditChangesApplied = 19,
    kRecSaveSystemCmdFinished = 20,
    kRecOEMData = 160,
    kRecRemovedWatchID = 165,
    kRecRawFileInf = 166,
    kRecForceID = 167,
};

// The controller's name of a record code ("kLzsStateChg"), "unknown" for others.
const char* record_name(uint8_t code);

struct NoChange {};
// Mode report: the runtime's mode word.
struct StateChange {
    uint32_t mode = 0;
};
// An error is waiting to be fetched with command 14.
struct ErrorNotice {};

// One instruction recorded by power flow: code position, accumulator types and values (as
// many bytes as the type has: 1 for bit and byte, 2 word, 4 double word, 8 for 64 bits).
struct PflowEntry {
    uint16_t position = 0;
    uint8_t type_ae = 0;
    uint8_t type_aes = 0;
    uint64_t ae = 0;
    uint64_t aes = 0;
};
// Bytes of an accumulator value of type `type` in a power-flow entry.
std::size_t pflow_value_size(uint8_t type);
struct PflowData {
    uint16_t instance = 0;
    std::vector<PflowEntry> entries;
};

struct WatchId {
    uint16_t id = 0;  // 0xFFFF: the watch table is full
};
struct WatchData {
    uint16_t id = 0;
    std::vector<uint8_t> value;
};
struct WatchIdList {
    std::vector<uint16_t> ids;
};
struct RemovedWatchId {
    uint16_t id = 0;
};

struct ResourceVersion {
    std::string project;
    std::string resource;
    uint32_t version_stamp = 0;
    uint32_t build_date = 0;
    uint32_t load_date = 0;
};
struct PlcVersion {
    uint16_t hardware = 0;
    uint16_t firmware = 0;
    // Kernel version: variant, vendor, scope, revision.
    std::array<uint8_t, 4> kernel{};
    std::string hardware_name;
    uint16_t build = 0;  // the record's last word
};
struct ErrorInfo {
    uint32_t number = 0;
    std::string text;  // empty when the controller had no room for it
};
struct SegmentInfo {
    uint8_t type = 0;
    uint16_t number = 0;
    uint16_t size = 0;
    uint16_t program = 0;
};
struct BreakpointReached {
    uint16_t id = 0;
    uint16_t ip_offset = 0;
    uint32_t count = 0;
    uint32_t time = 0;
    uint16_t program = 0;
    uint16_t instance = 0;
    uint16_t type = 0;
};
// The controller will not answer for this long (saving after a download).
struct LockTime {
    uint32_t milliseconds = 0;
};
// Interpreter error dump: where it stopped and the call chain, innermost caller first.
struct DumpCall {
    uint16_t instance = 0;
    uint16_t return_position = 0;
};
struct Dump {
    uint16_t error_code = 0;
    uint16_t program = 0;
    uint16_t instance = 0;
    uint16_t position = 0;
    std::vector<DumpCall> calls;
};
struct Capabilities {
    std::array<uint32_t, 10> words{};
};
struct SaveSystemFinished {
    uint8_t result = 0;
};
struct ForceId {
    uint16_t id = 0;  // 128 after a deletion
};
// A record code whose layout the controller does not define (or an unknown one): its length
// is unknown, so it and everything after it in the receipt are kept as bytes.
struct Unformatted {
    uint8_t code = 0;
    std::vector<uint8_t> bytes;
};

using Record = std::variant<NoChange, StateChange, ErrorNotice, PflowData, WatchId, WatchData, ResourceVersion, PlcVersion,
                            ErrorInfo, SegmentInfo, BreakpointReached, LockTime, Dump, WatchIdList, Capabilities,
                            SaveSystemFinished, RemovedWatchId, ForceId, Unformatted>;

// The code a decoded record was written with.
uint8_t record_code(const Record& record);

// All records of `bytes`; an error naming the record and offset when one is cut short or
// inconsistent.
Result<std::vector<Record>> decode_records(std::span<const uint8_t> bytes);

// A receipt (the data of a type-3 frame): result, length, records.
struct Receipt {
    uint8_t result = 0;
    std::vector<Record> records;

    // The first record of type T, or null.
    template <class T>
    const T* find() const
    {
        for (const auto& r : records)
            if (const T* p = std::get_if<T>(&r)) return p;
        return nullptr;
    }
};
Result<Receipt> decode_receipt(std::span<const uint8_t> data);

// The type-2 answer to command 42: the result code and the segment information.
struct SegmentInfoAnswer {
    uint8_t result = 0;
    SegmentInfo info;
};
Result<SegmentInfoAnswer> decode_segment_info_answer(std::span<const uint8_t> data);

}  // namespace zorv::link
