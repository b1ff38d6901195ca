// Decoding of receipts and their records. Every length is checked against the bytes received
// before anything is read.
#include "linkclient/records.hpp"

#include "common/le.h"

#include <algorithm>
#include <cstring>

namespace zorv::link {

namespace {

struct RecordInfo {
    uint8_t code;
    const char* name;
};

// Used only by record_name to name records in error messages. A code missing from this table is
// reported as "unknown".
constexpr RecordInfo kRecordNames[] = {
    {kRecNoChange, "kLzsNoChange"},
    {kRecStateChg, "kLzsStateChg"},
    {kRecError, "kLzsError"},
    {kRecPflowData, "kLzsPflowData"},
    {kRecWatchID, "kLzsWatchID"},
    {kRecWatchData, "kLzsWatchData"},
    {kRecResVer, "kLzsResVer"},
    {kRecPlcVer, "kLzsPlcVer"},
    {kRecErrInf, "kLzsErrInf"},
    {kRecSegInf, "kLzsSegInf"},
    {kRecBreakPointReached, "kLzsBreakPointReached"},
    {kRecBreakPointData, "kLzsBreakPointData"},
    {kRecSysID, "kLzsSysID"},
    {kRecLockTime, "kLzsLockTime"},
    {kRecDump, "kLzsDump"},
    {kRecWatchIDList, "kLzsWatchIDList"},
    {kRecExtCap, "kLzsExtCap"},
    {kRecOEMVers, "kLzsOEMVers"},
    {kRecOnlineEditChangesApplied, "kLzsOnlineEditChangesApplied"},
    {kRecSaveSystemCmdFinished, "kLzsSaveSystemCmdFinished"},
    {kRecOEMData, "kLzsOEMData"},
    {kRecRemovedWatchID, "kLzsRemovedWatchID"},
    {kRecRawFileInf, "kLzsRawFileInf"},
    {kRecForceID, "kLzsForceID"},
};

// Fixed sizes, code byte included.
constexpr std::size_t kStateChgSize = 5;
constexpr std::size_t kWatchIdSize = 3;
constexpr std::size_t kResVerSize = 77;
constexpr std::size_t kPlcVerSize = 73;
// Just the code byte and the 4-byte value. The text that may follow has its own length and is
// handled in decode_one.
constexpr std::size_t kErrInfHead = 5;
constexpr std::size_t kSegInfSize = 8;
constexpr std::size_t kBreakPointSize = 19;
constexpr std::size_t kLockTimeSize = 5;
constexpr std::size_t kExtCapSize = 41;
constexpr std::size_t kSaveFinishedSize = 2;
// Counted from the byte after the code: the 2-byte length itself, then error code, program,
// instance, position and call count, two bytes each.
constexpr std::size_t kDumpHead = 12;

// A NUL-terminated text in a zero-filled field of fixed width.
std::string field_text(const uint8_t* p, std::size_t width)
{
    // The text ends at the first NUL. A field with no NUL yields all `width` bytes.
    const auto* end = std::find(p, p + width, uint8_t{0});
    return std::string(p, end);
}

SegmentInfo segment_info(const uint8_t* p)
{
    // Skips byte 0. In a record that byte is the code; in the upload answer the caller keeps it
    // separately.
    return SegmentInfo{p[1], le_get16(p + 2), le_get16(p + 4), le_get16(p + 6)};
}

// One record at the start of `r`: the value and the bytes it took, or an error text.
struct Decoded {
    Record record;
    // How many bytes the record took; decode_records moves on by exactly this much.
    std::size_t size = 0;
};

Result<Decoded> fail(uint8_t code, const std::string& what)
{
    return Error{std::string(record_name(code)) + ": " + what};
}

Result<Decoded> need(uint8_t code, std::size_t size, std::size_t have)
{
    return fail(code, "needs " + std::to_string(size) + " bytes, " + std::to_string(have) + " left");
}

// The layout is the code, a 2-byte length n, then n bytes: the instance (2), the entries, and a
// 2-byte zero end mark. The record takes 3 + n bytes, and n is at least 4 for the instance and the
// end mark. For example, one entry with type byte 0x03 gives a 2-byte value in the low nibble and
// none in the high nibble, so the entry is 3 + 2 = 5 bytes and n = 2 + 5 + 2 = 9.
Result<Decoded> decode_pflow(std::span<const uint8_t> r)
{
    if (r.size() < 3) return need(kRecPflowData, 3, r.size());
    const std::size_t n = le_get16(r.data() + 1);
    if (n < 4) return fail(kRecPflowData, "data length " + std::to_string(n) + " below 4");
    if (r.size() < 3 + n) return need(kRecPflowData, 3 + n, r.size());
    const uint8_t* p = r.data();
    if (le_get16(p + 3 + n - 2) != 0) return fail(kRecPflowData, "no end mark");
    PflowData d;
    d.instance = le_get16(p + 3);
    std::size_t at = 5;
    const std::size_t end = 3 + n - 2;
    while (at < end) {
        // at < end holds here, so end - at cannot underflow. Each entry needs its position and
        // type byte before any value sizes are looked at.
        if (end - at < 3) return fail(kRecPflowData, "entry at " + std::to_string(at) + " cut short");
        PflowEntry e;
        e.position = le_get16(p + at);
        e.type_ae = p[at + 2] & 0x0F;
        e.type_aes = p[at + 2] >> 4;
        // An unknown type nibble has size 0, so that value is read as nothing and the entry
        // shrinks to its 3 fixed bytes.
        const std::size_t ae = pflow_value_size(e.type_ae);
        const std::size_t aes = pflow_value_size(e.type_aes);
        if (end - at - 3 < ae + aes) return fail(kRecPflowData, "entry at " + std::to_string(at) + " cut short");
        e.ae = le_get(p + at + 3, ae);
        e.aes = le_get(p + at + 3 + ae, aes);
        d.entries.push_back(e);
        at += 3 + ae + aes;
    }
    return Decoded{d, 3 + n};
}

Result<Decoded> decode_dump(std::span<const uint8_t> r)
{
    if (r.size() < 3) return need(kRecDump, 3, r.size());
    // This length counts itself but not the code byte, so the record takes 1 + length bytes.
    const std::size_t length = le_get16(r.data() + 1);
    if (length < kDumpHead) return fail(kRecDump, "dump length " + std::to_string(length) + " below " + std::to_string(kDumpHead));
    if (r.size() < 1 + length) return need(kRecDump, 1 + length, r.size());
    const uint8_t* p = r.data() + 1;
    const std::size_t calls = le_get16(p + 10);
    // Each call takes 4 bytes after the 12-byte head; two calls need a length of at least 20. The
    // call count is at most 65535, so the product cannot overflow size_t.
    if (kDumpHead + 4 * calls > length) return fail(kRecDump, std::to_string(calls) + " calls do not fit the dump length");
    Dump d;
    d.error_code = le_get16(p + 2);
    d.program = le_get16(p + 4);
    d.instance = le_get16(p + 6);
    d.position = le_get16(p + 8);
    for (std::size_t i = 0; i < calls; ++i)
        d.calls.push_back(DumpCall{le_get16(p + 12 + 4 * i), le_get16(p + 14 + 4 * i)});
    return Decoded{d, 1 + length};
}

Result<Decoded> decode_one(std::span<const uint8_t> r)
{
    // r is never empty here: decode_records calls only while bytes remain.
    const uint8_t code = r[0];
    const uint8_t* p = r.data();
    auto fixed = [&](std::size_t size) { return r.size() >= size; };
    switch (code) {
    case kRecNoChange: return Decoded{NoChange{}, 1};
    case kRecError: return Decoded{ErrorNotice{}, 1};
    case kRecStateChg:
        if (!fixed(kStateChgSize)) return need(code, kStateChgSize, r.size());
        return Decoded{StateChange{le_get32(p + 1)}, kStateChgSize};
    case kRecPflowData: return decode_pflow(r);
    case kRecWatchID:
    case kRecRemovedWatchID:
    case kRecForceID:
        if (!fixed(kWatchIdSize)) return need(code, kWatchIdSize, r.size());
        if (code == kRecWatchID) return Decoded{WatchId{le_get16(p + 1)}, kWatchIdSize};
        if (code == kRecRemovedWatchID) return Decoded{RemovedWatchId{le_get16(p + 1)}, kWatchIdSize};
        return Decoded{ForceId{le_get16(p + 1)}, kWatchIdSize};
    case kRecWatchData: {
        if (!fixed(3)) return need(code, 3, r.size());
        // The length counts the watch ID and the value.
        const std::size_t length = le_get16(p + 1);
        // The length must at least cover the 2-byte watch ID. The value starts at offset 5, so a
        // length of 2 gives an empty value.
        if (length < 2) return fail(code, "length " + std::to_string(length) + " below 2");
        if (!fixed(3 + length)) return need(code, 3 + length, r.size());
        return Decoded{WatchData{le_get16(p + 3), std::vector<uint8_t>(p + 5, p + 3 + length)}, 3 + length};
    }
    case kRecWatchIDList: {
        if (!fixed(3)) return need(code, 3, r.size());
        const std::size_t count = le_get16(p + 1);
        // The count is of 2-byte IDs; a count of 3 needs 3 + 6 = 9 bytes.
        if (!fixed(3 + 2 * count)) return need(code, 3 + 2 * count, r.size());
        WatchIdList list;
        for (std::size_t i = 0; i < count; ++i) list.ids.push_back(le_get16(p + 3 + 2 * i));
        return Decoded{list, 3 + 2 * count};
    }
    case kRecResVer:
        if (!fixed(kResVerSize)) return need(code, kResVerSize, r.size());
        // Two 32-byte text fields followed by three 32-bit values: 1 + 32 + 32 + 12 = 77 bytes.
        return Decoded{ResourceVersion{field_text(p + 1, 32), field_text(p + 33, 32), le_get32(p + 65), le_get32(p + 69),
                                       le_get32(p + 73)},
                       kResVerSize};
    case kRecPlcVer: {
        if (!fixed(kPlcVerSize)) return need(code, kPlcVerSize, r.size());
        PlcVersion v;
        v.hardware = le_get16(p + 1);
        v.firmware = le_get16(p + 3);
        std::copy(p + 5, p + 9, v.kernel.begin());
        // After the hardware (2), firmware (2) and the 4 raw kernel bytes comes a 62-byte name
        // field, then the 2-byte build: 73 bytes in all.
        v.hardware_name = field_text(p + 9, 62);
        v.build = le_get16(p + 71);
        return Decoded{v, kPlcVerSize};
    }
    case kRecErrInf: {
        if (!fixed(kErrInfHead)) return need(code, kErrInfHead, r.size());
        ErrorInfo info{le_get32(p + 1), {}};
        // The text is a separate piece the controller leaves out when it does not fit; then
        // the receipt ends here.
        if (r.size() == kErrInfHead) return Decoded{info, kErrInfHead};
        // The text is the rest of the receipt up to its NUL. The record's size includes the NUL,
        // so decoding continues right after it.
        const auto* text_end = std::find(p + kErrInfHead, p + r.size(), uint8_t{0});
        if (text_end == p + r.size()) return fail(code, "text without its terminating NUL");
        info.text.assign(p + kErrInfHead, text_end);
        return Decoded{info, static_cast<std::size_t>(text_end - p) + 1};
    }
    case kRecSegInf:
        if (!fixed(kSegInfSize)) return need(code, kSegInfSize, r.size());
        return Decoded{segment_info(p), kSegInfSize};
    case kRecBreakPointReached:
        if (!fixed(kBreakPointSize)) return need(code, kBreakPointSize, r.size());
        // Three 2-byte fields, two 4-byte fields and three 2-byte fields after the code byte: 1 +
        // 6 + 8 + 6 = 19 bytes.
        return Decoded{BreakpointReached{le_get16(p + 1), le_get16(p + 3), le_get32(p + 5), le_get32(p + 9), le_get16(p + 13),
                                         le_get16(p + 15), le_get16(p + 17)},
                       kBreakPointSize};
    case kRecLockTime:
        if (!fixed(kLockTimeSize)) return need(code, kLockTimeSize, r.size());
        return Decoded{LockTime{le_get32(p + 1)}, kLockTimeSize};
    case kRecDump: return decode_dump(r);
    case kRecExtCap: {
        if (!fixed(kExtCapSize)) return need(code, kExtCapSize, r.size());
        Capabilities caps;
        // Reads as many little-endian 32-bit words as caps.words holds, starting right after the
        // code byte.
        for (std::size_t i = 0; i < caps.words.size(); ++i) caps.words[i] = le_get32(p + 1 + 4 * i);
        return Decoded{caps, kExtCapSize};
    }
    case kRecSaveSystemCmdFinished:
        if (!fixed(kSaveFinishedSize)) return need(code, kSaveFinishedSize, r.size());
        return Decoded{SaveSystemFinished{p[1]}, kSaveFinishedSize};
    // A code with no case here has no known length, so it takes every remaining byte. Any record
    // after it in the same receipt is swallowed into its raw data.
    default: return Decoded{Unformatted{code, std::vector<uint8_t>(p + 1, p + r.size())}, r.size()};
    }
}

}  // namespace

const char* record_name(uint8_t code)
{
    for (const auto& r : kRecordNames)
        if (r.code == code) return r.name;
    return "unknown";
}

// Gives the byte size of a value of each pflow type. Types 5, 0 and anything above 6 give 0.
std::size_t pflow_value_size(uint8_t type)
{
    switch (type) {
    case 1:  // bit
    case 2:  // byte
        return 1;
    case 3: return 2;  // word
    case 4: return 4;  // double word
    case 6: return 8;  // 64 bits
    default: return 0;
    }
}

// Maps a decoded record back to its code. Unformatted keeps the code it was read with.
uint8_t record_code(const Record& record)
{
    struct Code {
        uint8_t operator()(const NoChange&) const { return kRecNoChange; }
        uint8_t operator()(const StateChange&) const { return kRecStateChg; }
        uint8_t operator()(const ErrorNotice&) const { return kRecError; }
        uint8_t operator()(const PflowData&) const { return kRecPflowData; }
        uint8_t operator()(const WatchId&) const { return kRecWatchID; }
        uint8_t operator()(const WatchData&) const { return kRecWatchData; }
        uint8_t operator()(const ResourceVersion&) const { return kRecResVer; }
        uint8_t operator()(const PlcVersion&) const { return kRecPlcVer; }
        uint8_t operator()(const ErrorInfo&) const { return kRecErrInf; }
        uint8_t operator()(const SegmentInfo&) const { return kRecSegInf; }
        uint8_t operator()(const BreakpointReached&) const { return kRecBreakPointReached; }
        uint8_t operator()(const LockTime&) const { return kRecLockTime; }
        uint8_t operator()(const Dump&) const { return kRecDump; }
        uint8_t operator()(const WatchIdList&) const { return kRecWatchIDList; }
        uint8_t operator()(const Capabilities&) const { return kRecExtCap; }
        uint8_t operator()(const SaveSystemFinished&) const { return kRecSaveSystemCmdFinished; }
        uint8_t operator()(const RemovedWatchId&) const { return kRecRemovedWatchID; }
        uint8_t operator()(const ForceId&) const { return kRecForceID; }
        uint8_t operator()(const Unformatted& u) const { return u.code; }
    };
    return std::visit(Code{}, record);
}

Result<std::vector<Record>> decode_records(std::span<const uint8_t> bytes)
{
    std::vector<Record> records;
    std::size_t at = 0;
    // Every decoded record takes at least one byte, so the loop always moves forward. The first
    // bad record discards the whole list, and the error gives that record's offset.
    while (at < bytes.size()) {
        auto one = decode_one(bytes.subspan(at));
        if (!one) return Error{"record at offset " + std::to_string(at) + ": " + one.error()};
        records.push_back(std::move(one->record));
        at += one->size;
    }
    return records;
}

Result<Receipt> decode_receipt(std::span<const uint8_t> data)
{
    // The head is 3 bytes: byte 0 is kept in the receipt, and bytes 1–2 give the records' length,
    // which must match the rest exactly. Three bytes announcing 0 give a receipt with no records.
    if (data.size() < 3) return Error{"receipt of " + std::to_string(data.size()) + " bytes, at least 3 expected"};
    const std::size_t length = le_get16(data.data() + 1);
    if (length != data.size() - 3)
        return Error{"receipt announces " + std::to_string(length) + " bytes of records, " + std::to_string(data.size() - 3) +
                     " received"};
    auto records = decode_records(data.subspan(3));
    if (!records) return Error{records.error()};
    return Receipt{data[0], std::move(*records)};
}

Result<SegmentInfoAnswer> decode_segment_info_answer(std::span<const uint8_t> data)
{
    // The answer must be exactly 8 bytes: byte 0 becomes the first field, and the rest is read as
    // a segment record would be.
    if (data.size() != kSegInfSize)
        return Error{"segment information answer of " + std::to_string(data.size()) + " bytes, " + std::to_string(kSegInfSize) +
                     " expected"};
    return SegmentInfoAnswer{data[0], segment_info(data.data())};
}

}  // namespace zorv::link
