// The link client's wire format: command packages, blocks, frame headers, and receipts with
// every record type decoded from golden bytes.
#include "linkclient/protocol.hpp"
#include "linkclient/records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zorv::link {
namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts end to end in the order given, so a golden record or a whole receipt can be
// built from its fields.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds a zero-filled field of fixed width and copies at most width - 1 bytes of text into it, so
// the last byte is always NUL; "Plant" in 32 gives 5 letters and 27 zeros.
Bytes text_field(const std::string& text, std::size_t width)
{
    Bytes f(width, 0);
    std::memcpy(f.data(), text.data(), std::min(text.size(), width - 1));
    return f;
}

// Frames records the way a receipt arrives: the result byte, then the records' byte count as 16
// bits little-endian (300 bytes would give 0x2C 0x01), then the records.
Bytes receipt(uint8_t result, const Bytes& records)
{
    return cat({{result, static_cast<uint8_t>(records.size()), static_cast<uint8_t>(records.size() >> 8)}, records});
}

// Golden records, one of each layout.
const Bytes kStateChg = {1, 0x21, 0x00, 0x01, 0x80};
// An error notice is its code alone, with no payload.
const Bytes kError = {2};
// Power flow: instance 0x1234; an entry with a bit AE and a word AEs, one with a double-word
// AE, one without values; the end mark.
const Bytes kPflow = {3, 0x14, 0x00, 0x34, 0x12,
                      0x10, 0x00, 0x31, 0xFF, 0xAA, 0xBB,
                      0x20, 0x00, 0x04, 1, 2, 3, 4,
                      0x30, 0x00, 0x00,
                      0x00, 0x00};
// Code 5, then the watch id 7 as a little-endian 16-bit value.
const Bytes kWatchId = {5, 0x07, 0x00};
// The length 4 counts the 2-byte id and the value, which leaves 2 value bytes, 0xCD 0xAB.
const Bytes kWatchData = {6, 0x04, 0x00, 0x07, 0x00, 0xCD, 0xAB};
// Two 32-byte NUL-padded names, then three 32-bit little-endian values 1, 2 and 3.
const Bytes kResVer = cat({{7}, text_field("Plant", 32), text_field("Res1", 32), {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}});
// The 16-bit fields are little-endian, so 0x00 0x02 reads as hardware 0x0200; the four kernel
// bytes follow, then the 62-byte name, then 0x73 0x02, which reads as build 0x0273 = 627.
const Bytes kPlcVer = cat({{8, 0x00, 0x02, 0x00, 0x03, 7, 42, 2, 3}, text_field("Tamrel32_RTU/PLC", 62), {0x73, 0x02}});
// Error number 0x03EE = 1006 as 32 bits, then NUL-terminated text.
const Bytes kErrInf = cat({{9, 0xEE, 0x03, 0, 0}, {'N', 'o', ' ', 'v', 'a', 'l', 'i', 'd', ' ', 'p', 'r', 'o', 'g', 'r', 'a', 'm', 0}});
// Type 5 is one byte; number 3, size 0x0140 and program 1 are 16-bit little-endian values.
const Bytes kSegInf = {10, 0x05, 0x03, 0x00, 0x40, 0x01, 0x01, 0x00};
// Id 1 and offset 0x20 take 16 bits each, count 5 takes 32 bits, time 0x2710 = 10000 takes 32
// bits, then program 2, instance 9 and type 1 take 16 bits each.
const Bytes kBreak = {11, 1, 0, 0x20, 0, 5, 0, 0, 0, 0x10, 0x27, 0, 0, 2, 0, 9, 0, 1, 0};
// 0x03E8 = 1000 milliseconds.
const Bytes kLock = {14, 0xE8, 0x03, 0, 0};
// The dump length 16 counts its own 2 bytes and the 10 bytes of fields: error code, program,
// instance, position and call count 1. It also counts 4 bytes for each call, here instance 3 and
// return position 0x40.
const Bytes kDump = {15, 16, 0, 0xFB, 0, 1, 0, 4, 0, 0x22, 0, 1, 0, 3, 0, 0x40, 0};
// Count 2, then the ids 0 and 1, each 16 bits.
const Bytes kIdList = {16, 2, 0, 0, 0, 1, 0};
// Ten little-endian 32-bit words follow the code, 40 bytes in all: words 0 to 2, five zero words,
// word 8 = 0x1FA000 and word 9 = 16.
const Bytes kExtCap = cat({{17, 0xBF, 0x01, 0x15, 0xC4, 0x01, 0x92, 0, 0, 0x40, 0, 0, 0}, Bytes(20, 0), {0, 0xA0, 0x1F, 0}, {0x10, 0, 0, 0}});
const Bytes kSaved = {20, 0};
const Bytes kRemoved = {165, 3, 0};
const Bytes kForce = {167, 0x80, 0};

// Seventeen golden records plus a trailing code 0 must decode to 18 typed values, in the order
// they were sent.
TEST(LinkRecords, EveryRecordTypeDecodesToItsTypedValue)
{
    const Bytes all = cat({kStateChg, kError, kPflow, kWatchId, kWatchData, kResVer, kPlcVer, kErrInf, kSegInf, kBreak, kLock,
                           kDump, kIdList, kExtCap, kSaved, kRemoved, kForce, {0}});
    auto r = decode_receipt(receipt(0, all));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->result, 0);
    ASSERT_EQ(r->records.size(), 18u);

    // The bytes 21 00 01 80 read as a little-endian 32-bit value.
    EXPECT_EQ(r->find<StateChange>()->mode, 0x80010021u);
    EXPECT_NE(r->find<ErrorNotice>(), nullptr);

    // Length 0x14 = 20 bytes: 2 for the instance, 6, 7 and 3 for the three entries and 2 for the
    // end mark. The type byte 0x31 splits into type_ae 1 (low nibble) and type_aes 3 (high
    // nibble).
    const auto* pf = r->find<PflowData>();
    ASSERT_NE(pf, nullptr);
    EXPECT_EQ(pf->instance, 0x1234);
    ASSERT_EQ(pf->entries.size(), 3u);
    EXPECT_EQ(pf->entries[0].position, 0x10);
    EXPECT_EQ(pf->entries[0].type_ae, 1);
    EXPECT_EQ(pf->entries[0].ae, 0xFFu);
    EXPECT_EQ(pf->entries[0].type_aes, 3);
    EXPECT_EQ(pf->entries[0].aes, 0xBBAAu);
    EXPECT_EQ(pf->entries[1].ae, 0x04030201u);
    EXPECT_EQ(pf->entries[2].type_ae, 0);

    EXPECT_EQ(r->find<WatchId>()->id, 7);
    EXPECT_EQ(r->find<WatchData>()->id, 7);
    EXPECT_EQ(r->find<WatchData>()->value, (Bytes{0xCD, 0xAB}));

    const auto* rv = r->find<ResourceVersion>();
    EXPECT_EQ(rv->project, "Plant");
    EXPECT_EQ(rv->resource, "Res1");
    EXPECT_EQ(rv->version_stamp, 1u);
    EXPECT_EQ(rv->build_date, 2u);
    EXPECT_EQ(rv->load_date, 3u);

    const auto* pv = r->find<PlcVersion>();
    EXPECT_EQ(pv->hardware, 0x0200);
    EXPECT_EQ(pv->firmware, 0x0300);
    EXPECT_EQ(pv->kernel, (std::array<uint8_t, 4>{7, 42, 2, 3}));
    EXPECT_EQ(pv->hardware_name, "Tamrel32_RTU/PLC");
    EXPECT_EQ(pv->build, 627);

    EXPECT_EQ(r->find<ErrorInfo>()->number, 1006u);
    EXPECT_EQ(r->find<ErrorInfo>()->text, "No valid program");

    const auto* si = r->find<SegmentInfo>();
    EXPECT_EQ(si->type, 5);
    EXPECT_EQ(si->number, 3);
    EXPECT_EQ(si->size, 0x140);
    EXPECT_EQ(si->program, 1);

    const auto* bp = r->find<BreakpointReached>();
    EXPECT_EQ(bp->id, 1);
    EXPECT_EQ(bp->ip_offset, 0x20);
    EXPECT_EQ(bp->count, 5u);
    EXPECT_EQ(bp->time, 10000u);
    EXPECT_EQ(bp->program, 2);
    EXPECT_EQ(bp->instance, 9);
    EXPECT_EQ(bp->type, 1);

    EXPECT_EQ(r->find<LockTime>()->milliseconds, 1000u);

    const auto* d = r->find<Dump>();
    EXPECT_EQ(d->error_code, 0xFB);
    EXPECT_EQ(d->program, 1);
    EXPECT_EQ(d->instance, 4);
    EXPECT_EQ(d->position, 0x22);
    ASSERT_EQ(d->calls.size(), 1u);
    EXPECT_EQ(d->calls[0].instance, 3);
    EXPECT_EQ(d->calls[0].return_position, 0x40);

    EXPECT_EQ(r->find<WatchIdList>()->ids, (std::vector<uint16_t>{0, 1}));
    const auto* caps = r->find<Capabilities>();
    EXPECT_EQ(caps->words[0], 0xC41501BFu);
    EXPECT_EQ(caps->words[1], 0x9201u);
    EXPECT_EQ(caps->words[2], 0x40u);
    EXPECT_EQ(caps->words[8], 0x1FA000u);
    EXPECT_EQ(caps->words[9], 16u);
    EXPECT_EQ(r->find<SaveSystemFinished>()->result, 0);
    EXPECT_EQ(r->find<RemovedWatchId>()->id, 3);
    EXPECT_EQ(r->find<ForceId>()->id, 128);
    EXPECT_NE(r->find<NoChange>(), nullptr);

    // record_code maps each decoded value back to its wire code, so this also checks that the
    // decoder kept the order.
    std::vector<uint8_t> codes;
    for (const auto& rec : r->records) codes.push_back(record_code(rec));
    EXPECT_EQ(codes, (std::vector<uint8_t>{1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 17, 20, 165, 167, 0}));
}

// Codes with no known layout, and codes with no name at all such as 4 and 99, take every remaining
// byte of the receipt into one Unformatted record.
TEST(LinkRecords, RecordsWithoutALayoutKeepTheRestOfTheReceiptAsBytes)
{
    for (uint8_t code : {12, 13, 18, 19, 160, 166, 4, 99}) {
        auto r = decode_receipt(receipt(0, cat({kError, {code, 1, 2, 3}})));
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->records.size(), 2u);
        const auto* u = std::get_if<Unformatted>(&r->records[1]);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->code, code);
        EXPECT_EQ(u->bytes, (Bytes{1, 2, 3}));
    }
    EXPECT_STREQ(record_name(166), "kLzsRawFileInf");
    EXPECT_STREQ(record_name(99), "unknown");
}

// A code 9 record that stops right after its number is accepted and its text is empty. A text that
// is present but has no NUL is refused, as a case below shows.
TEST(LinkRecords, ErrorInformationWithoutItsTextEndsTheReceipt)
{
    auto r = decode_receipt(receipt(0, {9, 0, 0, 0, 0}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->find<ErrorInfo>()->number, 0u);
    EXPECT_TRUE(r->find<ErrorInfo>()->text.empty());
}

// Result 250 with a record length of zero decodes to an empty record list.
TEST(LinkRecords, ReceiptOfAControllerNotLoggedIn)
{
    auto r = decode_receipt(Bytes{250, 0, 0});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->result, 250);
    EXPECT_TRUE(r->records.empty());
}

TEST(LinkRecords, InconsistentReceiptsAreRefusedWithTheReason)
{
    struct Case {
        Bytes data;
        const char* reason;
    };
    // Each case must fail with an error that contains its reason. For example, the watch data
    // length 9 plus the 3-byte head needs 12 bytes, and a count of 3 ids needs 1 + 2 + 6 = 9. In
    // the last case, {2, 8, 1}, the error notice ends at offset 1 and the code 8 record after it
    // is cut short.
    const Case cases[] = {
        {{0, 0}, "at least 3"},
        {{0, 5, 0, 2}, "announces 5 bytes"},
        {receipt(0, {1, 0, 0}), "kLzsStateChg: needs 5 bytes"},
        {receipt(0, {6, 1, 0, 0}), "kLzsWatchData: length 1 below 2"},
        {receipt(0, {6, 9, 0, 1, 0}), "kLzsWatchData: needs 12 bytes"},
        {receipt(0, {16, 3, 0, 1, 0}), "kLzsWatchIDList: needs 9 bytes"},
        {receipt(0, {3, 3, 0, 1, 2, 3}), "kLzsPflowData: data length 3 below 4"},
        {receipt(0, {3, 4, 0, 1, 2, 1, 0}), "kLzsPflowData: no end mark"},
        {receipt(0, {3, 6, 0, 1, 2, 5, 0, 0, 0}), "kLzsPflowData: entry at 5 cut short"},
        {receipt(0, {3, 7, 0, 1, 2, 5, 0, 0x06, 0, 0}), "kLzsPflowData: entry at 5 cut short"},
        {receipt(0, {15, 4, 0, 0, 0}), "kLzsDump: dump length 4 below 12"},
        {receipt(0, {15, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}), "kLzsDump: 1 calls do not fit"},
        {receipt(0, {9, 1, 0, 0, 0, 'a'}), "kLzsErrInf: text without its terminating NUL"},
        {receipt(0, {17, 1}), "kLzsExtCap: needs 41 bytes"},
        {receipt(0, {2, 8, 1}), "record at offset 1: kLzsPlcVer"},
    };
    for (const auto& c : cases) {
        auto r = decode_receipt(c.data);
        ASSERT_FALSE(r) << c.reason;
        EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
    }
}

// When cut after its number, kErrInf still decodes, as the earlier test shows, so it cannot follow
// the boundary rule checked here.
TEST(LinkRecords, EveryTruncationOfValidRecordsDecodesOnlyAtARecordBoundary)
{
    const std::vector<Bytes> parts = {kStateChg, kPflow, kWatchData, kResVer, kPlcVer, kSegInf, kBreak, kLock, kDump, kIdList, kExtCap};
    Bytes all;
    std::vector<std::size_t> boundaries = {0};
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
        boundaries.push_back(all.size());
    }
    for (std::size_t n = 0; n <= all.size(); ++n) {
        // An exact copy on the heap, so a read beyond it is caught by the address checker.
        const Bytes records(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        auto r = decode_records(records);
        const auto at = std::find(boundaries.begin(), boundaries.end(), n);
        if (at != boundaries.end()) {
            ASSERT_TRUE(r) << n << ": " << r.error();
            // A boundary's index equals the number of records that are complete before it.
            EXPECT_EQ(r->size(), static_cast<std::size_t>(at - boundaries.begin()));
        } else {
            EXPECT_FALSE(r) << "cut at " << n;
        }
    }
}

// The answer is a result byte followed by the 7-byte segment info layout without its code. Here
// that is type 255, number 3, size 0 and program 1, and three bytes are too few.
TEST(LinkRecords, SegmentInformationAnswerOfCommand42)
{
    auto a = decode_segment_info_answer(Bytes{253, 255, 3, 0, 0, 0, 1, 0});
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->result, 253);
    EXPECT_EQ(a->info.type, 255);
    EXPECT_EQ(a->info.number, 3);
    EXPECT_EQ(a->info.program, 1);
    EXPECT_FALSE(decode_segment_info_answer(Bytes{0, 1, 2}));
}

TEST(LinkProtocol, CommandPackagesHaveCodeLengthAndParameters)
{
    // The code byte comes first, then the parameter length. The long form uses 16 bits for the
    // length, so 509 parameters plus 3 header bytes fill the 512-byte buffer.
    EXPECT_EQ(*command_package(kCmdGetPlcVer, {}), (Bytes{9, 0}));
    const Bytes p = {1, 2, 3};
    EXPECT_EQ(*command_package(kCmdSetVariable, p), (Bytes{13, 3, 1, 2, 3}));
    EXPECT_EQ(*command_package(kCmdSetVariableLong, p), (Bytes{177, 3, 0, 1, 2, 3}));
    EXPECT_TRUE(command_package(kCmdSetVariable, Bytes(255)));
    EXPECT_FALSE(command_package(kCmdSetVariable, Bytes(256)));
    EXPECT_TRUE(command_package(kCmdSetVariableLong, Bytes(509)));
    EXPECT_FALSE(command_package(kCmdSetVariableLong, Bytes(510))) << "the controller's command buffer holds 512 bytes";
}

// Each block starts with the package length in 32 bits and a 16-bit count of the bytes after the
// flag byte. The flag is 0xFF for a single block, 0xF0 for the first, 0x00 for a middle block and
// 0x0F for the last. The package kind byte goes only into the first block.
TEST(LinkProtocol, PackagesAreSplitIntoFlaggedBlocks)
{
    auto one = split_blocks(Bytes{9, 0}, kPackageCommand);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (std::vector<Bytes>{{2, 0, 0, 0, 3, 0, 0xFF, 1, 9, 0}}));

    // With a block size of 12, the 7 header bytes leave 5 payload bytes, and the first block gives
    // one of them to the kind byte.
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    auto three = split_blocks(data, kPackageData, 12);  // 4 data bytes in the first block, 5 after
    ASSERT_TRUE(three);
    ASSERT_EQ(three->size(), 3u);
    EXPECT_EQ((*three)[0], (Bytes{10, 0, 0, 0, 5, 0, 0xF0, 2, 1, 2, 3, 4}));
    EXPECT_EQ((*three)[1], (Bytes{10, 0, 0, 0, 5, 0, 0x00, 5, 6, 7, 8, 9}));
    EXPECT_EQ((*three)[2], (Bytes{10, 0, 0, 0, 1, 0, 0x0F, 10}));

    EXPECT_EQ(*split_blocks({}, kPackageData), (std::vector<Bytes>{{0, 0, 0, 0, 1, 0, 0xFF, 2}}));
    EXPECT_FALSE(split_blocks(data, kPackageData, kMaxBlockSize + 1));
}

// The data length is the first 32-bit field minus one, so 0x0B gives 10 and 0xFFFB gives 65530. A
// field of 0 or of 0xFFFC is refused.
TEST(LinkProtocol, FrameLengthsOutsideWhatTheControllerSendsAreRefused)
{
    EXPECT_EQ(*frame_data_length(std::array<uint8_t, 5>{0x0B, 0, 0, 0, 3}), 10u);
    EXPECT_FALSE(frame_data_length(std::array<uint8_t, 5>{0, 0, 0, 0, 3}));
    EXPECT_EQ(*frame_data_length(std::array<uint8_t, 5>{0xFB, 0xFF, 0, 0, 2}), 65530u);
    EXPECT_FALSE(frame_data_length(std::array<uint8_t, 5>{0xFC, 0xFF, 0, 0, 2}));
}

}  // namespace
}  // namespace zorv::link
