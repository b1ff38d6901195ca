// Persistence image: the byte layout, the round trip, refusal of damaged images (every single
// flipped byte) and of sound-looking images whose contents do not fit together, and the file on
// flash replaced only as a whole.
#include "lzs/lzspers.h"

#include "lzs/lzsdsv.h"
#include "lzs/lzsdwl.h"
#include "lzs/lzsmem.h"
#include "lzs/lzspimg.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "oem/lzsenv.h"
#include "oem/lzsenvpers.h"
#include "platform/platform.hpp"
#include "support/lzs_resource.hpp"
#include "support/tmp_root.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using zorv::test::Bytes;
using zorv::test::KernelEnv;
using zorv::test::small_resource;

// An image in memory behind the stream hooks.
struct MemImage {
    // The hooks are plain function pointers, so the lambdas cannot capture anything. All their
    // state therefore lives in these static members, and `written` holds only the most recent save
    // because each SaveOpen clears it.
    static inline Bytes written;
    static inline Bytes image;
    static inline std::size_t pos = 0;
    static inline bool at_end = false;
    static inline bool opens = true;
    static inline bool closes = true;

    // Resets `written` and both flags, but not `image`; restore() sets that before every
    // LzsRestoreSystem.
    static void install()
    {
        written.clear();
        opens = closes = true;
        LzsPersSaveOpen = [](const char*, uint32_t) -> uint8_t {
            written.clear();
            // 255 reports that the open succeeded and 0 that it failed; `opens` and `closes` let a
            // test force the failure.
            return opens ? 255 : 0;
        };
        LzsPersSaveByte = [](uint8_t b) { written.push_back(b); };
        LzsPersSaveClose = []() -> uint8_t { return closes ? 255 : 0; };
        LzsPersRestoreOpen = [](const char*) -> uint8_t {
            pos = 0;
            at_end = false;
            return opens ? 255 : 0;
        };
        LzsPersRestoreByte = []() -> uint8_t {
            // Reading past the end returns 0 and sets `at_end`. A truncated image is therefore
            // read as zero bytes rather than as out-of-range memory.
            if (pos >= image.size()) {
                at_end = true;
                return 0;
            }
            return image[pos++];
        };
        LzsPersRestoreClose = [] {};
        LzsPersRestoreAtEnd = []() -> uint8_t { return at_end ? 255 : 0; };
    }
};

// Reads a little-endian word.
uint16_t word_at(const Bytes& b, std::size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// A changed image with a CRC that matches again: sound to the check, wrong in content.
Bytes resealed(Bytes img)
{
    // The CRC covers every byte except the last two, and is stored in those two bytes low byte
    // first, which is the same framing the layout test checks.
    const uint16_t crc = LzsPersCRC16(img.data(), static_cast<uint32_t>(img.size() - 2));
    img[img.size() - 2] = static_cast<uint8_t>(crc);
    img[img.size() - 1] = static_cast<uint8_t>(crc >> 8);
    return img;
}

// SetUp installs the memory hooks and records the pool counter. TearDown deletes the resource,
// binds the file stream again so the memory hooks do not outlive the test, and requires the pool
// to be back where it started.
class Pers : public testing::Test {
protected:
    KernelEnv env;
    uint32_t start = 0;
    void SetUp() override
    {
        MemImage::install();
        start = KernelEnv::used();
    }
    void TearDown() override
    {
        LzsTdtDelTaskDefSeg();
        LzsPersBindFileStream();
        EXPECT_EQ(KernelEnv::used(), start) << "pool back to its starting counter";
        EXPECT_EQ(LzsEnvMemGetBadFrees(), 0u);
        EXPECT_EQ(LzsEnvMemCheckPool(), 0xFF);
    }
    // The small resource loaded as download does, saved to memory.
    Bytes saved_small()
    {
        // Uses download_resource, unlike the load_resource calls elsewhere, so the image is saved
        // from a resource built the way a download builds it.
        EXPECT_EQ(zorv::test::download_resource(small_resource()), 0);
        EXPECT_EQ(LzsSaveSystem("image"), 0);
        return MemImage::written;
    }
    uint8_t restore(const Bytes& img)
    {
        MemImage::image = img;
        // Setting `image` first matters: RestoreOpen resets the read position, and every later
        // byte comes from this buffer.
        return LzsRestoreSystem("image");
    }
    // Returns the primary block of segment n in the table of program index i.
    static uint8_t* slot(uint16_t i, tPlcSegNr n) { return pSegmentTables_l[i].pSegTable[n].m_pPrimarySeg; }
};

TEST(PersCrc, IsXmodem)
{
    const std::string check = "123456789";
    // 0x31C3 is the standard check value of CRC-16/XMODEM for the ASCII digits one to nine.
    EXPECT_EQ(LzsPersCRC16(reinterpret_cast<const uint8_t*>(check.data()), 9), 0x31C3);
}

TEST_F(Pers, OneProgramImageHasTheDocumentedFrame)
{
    zorv::test::ResourceSpec res;
    zorv::test::ProgramSpec p0;
    p0.name = "Globals";
    p0.max_seg_nr = 1;
    p0.pi_seg = 1;
    p0.ni_seg = 1;
    p0.segments = {{0, zorv::test::make_segment(kPlcSegParameter, 0, {1, 2, 3})}};
    res.programs = {p0};
    ASSERT_EQ(zorv::test::download_resource(res), 0);
    ASSERT_EQ(LzsSaveSystem("image"), 0);
    const Bytes& img = MemImage::written;

    ASSERT_GT(img.size(), 8u);
    // The image starts with a two-byte start delimiter and the length of the task-definition
    // segment. That length is 242: an 8-byte segment header, the 128-byte table header and one
    // 106-byte entry.
    EXPECT_EQ(Bytes(img.begin(), img.begin() + 4), (Bytes{0xE2, 0xCA, 0xF2, 0x00})) << "8 + 128 + 106 = 242";
    const std::size_t n = img.size();
    // The image ends with the same delimiter, then the version word 2 at n - 4, then the CRC.
    EXPECT_EQ(Bytes(img.begin() + n - 6, img.begin() + n - 2), (Bytes{0xE2, 0xCA, 0x02, 0x00}));
    EXPECT_EQ(word_at(img, n - 2), LzsPersCRC16(img.data(), static_cast<uint32_t>(n - 2)));
    EXPECT_EQ(LzsGetPersistenceLength(), n);
    // Program block: stacks 2..5, 6 slots, program 0, main instance 0; slot 0 the segment, slot
    // 1 the process image and 2 to 5 stacks or reserved: no record.
    const std::size_t block = 4 + 242;
    // The block header is seven words: the four stack numbers, the slot count, the program number
    // and the main instance. The slot count is 6, which is slots 0 and 1 plus kernel slots 2 to 5.
    EXPECT_EQ(Bytes(img.begin() + block, img.begin() + block + 14),
              (Bytes{2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 0, 0, 0, 0}));
    // A record is a flag byte followed by a size dword. The size 11 is the 8-byte header plus the
    // three payload bytes, and the last six bytes of the image are the delimiter, the version word
    // and the CRC.
    EXPECT_EQ(Bytes(img.begin() + block + 14, img.begin() + block + 19), (Bytes{1, 11, 0, 0, 0}));
    EXPECT_EQ(block + 19 + 11 + 6, n) << "nothing else is written";
}

TEST_F(Pers, RoundTripRebuildsTheSameResource)
{
    const Bytes img = saved_small();
    // Program 1's main instance data carries values of its own by now.
    uint8_t* data = slot(1, 9);
    data[8] = 0x77;
    // A second save captures the changed byte, so `changed` differs from the first image; the
    // check at the end relies on that.
    ASSERT_EQ(LzsSaveSystem("image"), 0);
    const Bytes changed = MemImage::written;

    ASSERT_EQ(restore(changed), 0);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagResourceValid));
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagRestore));
    EXPECT_EQ(slot(1, 9)[8], 0x77) << "instance data come from the image, not from the init segment";
    EXPECT_EQ(slot(1, 9)[8 + 4], 0xAB) << "handle bytes kept";
    EXPECT_EQ(slot(0, 3), nullptr) << "slots 2 and 3 have no record";
    EXPECT_EQ(slot(0, 2), ResourceGlobalData_g.m_pProcImage) << "process image placed again";
    EXPECT_EQ(slot(1, 1), slot(0, 1)) << "global instance attached again";
    EXPECT_EQ(slot(1, 5), nullptr) << "program 0's source stays private";
    EXPECT_EQ(pSegmentTables_l[1].pSegTable[11].m_pSecundarySeg != nullptr, true) << "type stack created";
    EXPECT_EQ(pSegmentTables_l[1].pSegTable[9].m_pSecundarySeg, slot(1, 6)) << "secondary pointers resolved";
    EXPECT_EQ(pSegmentTables_l[0].wTaskState, kTaskStateWait) << "program 0 waits after a restore";

    // Saving straight after the restore must reproduce the restored image exactly. This shows that
    // nothing in the table or the data was rebuilt differently.
    ASSERT_EQ(LzsSaveSystem("image"), 0);
    EXPECT_EQ(MemImage::written, changed) << "saving the restored resource gives the same image";
    EXPECT_NE(img, changed);
}

TEST_F(Pers, EveryFlippedByteIsRefused)
{
    const Bytes img = saved_small();
    // The version word sits just before the CRC.
    const std::size_t version = img.size() - 4;
    for (std::size_t i = 0; i < img.size(); ++i) {
        Bytes bad = img;
        bad[i] ^= 0xFF;
        const uint8_t r = restore(bad);
        // A flipped version byte is reported as a version mismatch even though the CRC no longer
        // matches either. The version is therefore checked before the CRC.
        const uint8_t want = (i == version || i == version + 1) ? kLzsPersVersionMismatch : kLzsPersCRCFailed;
        ASSERT_EQ(r, want) << "byte " << i;
        // A foreign start delimiter is refused before the loaded resource is touched.
        EXPECT_EQ(LzsSysGetStatus(kLzsSysFlagResourceValid) != 0, i < 2) << "byte " << i;
    }
}

TEST_F(Pers, ForeignStartKeepsTheLoadedResourceAndShortImagesAreDamaged)
{
    const Bytes img = saved_small();
    // A successful restore first, so a resource is loaded when the foreign image arrives.
    ASSERT_EQ(restore(img), 0);
    EXPECT_EQ(restore(Bytes{0x12, 0x34, 0x00}), kLzsPersCRCFailed);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagResourceValid)) << "refused before the resource is touched";
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagError));

    // Each length cuts the image somewhere past the start delimiter. Once the start has passed,
    // the loaded resource is dropped, as the check after the loop shows.
    for (std::size_t len : {std::size_t{2}, std::size_t{40}, img.size() / 2, img.size() - 1}) {
        EXPECT_EQ(restore(Bytes(img.begin(), img.begin() + static_cast<std::ptrdiff_t>(len))), kLzsPersCRCFailed) << len;
    }
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagResourceValid));
    MemImage::opens = false;
    // When the image cannot be opened, the result is kLzsInvalidPgm, not a CRC failure.
    EXPECT_EQ(restore(img), kLzsInvalidPgm) << "no image";
}

TEST_F(Pers, SoundCrcWithContentsThatDoNotFitIsRefused)
{
    const Bytes img = saved_small();
    // The frame stores the length of the task-definition segment in bytes 2 and 3. The block of
    // program 0 follows that segment, after the 4-byte frame start.
    const std::size_t td_len = word_at(img, 2);
    const std::size_t block0 = 4 + td_len;
    const std::size_t rec0 = block0 + 14;  // slot 0 of program 0: the linker table
    struct Case {
        const char* what;
        std::size_t at;
        std::vector<uint8_t> bytes;
        uint8_t want;
    };
    // The table offsets add 4 for the frame and 8 for the segment header. Inside a record, the
    // segment begins 5 bytes in, after the flag and the size dword, so rec0 + 5 + 2 is its type
    // byte and rec0 + 5 + 3 its header size.
    const std::vector<Case> cases = {
        {"table length one more", 2, {static_cast<uint8_t>(td_len + 1)}, kLzsDwnldError},
        {"program count beyond the table", 4 + 8 + kTdtOffCProgs, {50}, kLzsDwnldError},
        {"program 0 not first", 4 + 8 + kTdtHeaderSize + kTdtEntOffPrg, {1}, kLzsDwnldError},
        {"slot count not the entry's", block0 + 8, {3}, kLzsDwnldError},
        {"program number not the entry's", block0 + 10, {7}, kLzsDwnldError},
        {"stack number moved", block0, {1}, kLzsDwnldError},
        {"record flag 2", rec0, {2}, kLzsDwnldError},
        {"record size not the segment's", rec0 + 1, {static_cast<uint8_t>(img[rec0 + 1] - 1)}, kLzsDwnldError},
        {"record size beyond the image", rec0 + 1, {0xF0}, kLzsPersCRCFailed},
        {"record size beyond any pool", rec0 + 1, {0xF0, 0xFF, 0xFF, 0xFF}, kLzsNoMem},
        {"segment claims more than its record", rec0 + 5, {0xFF}, kLzsDwnldError},
        {"header longer than the segment", rec0 + 5 + 3, {0xF0}, kLzsDwnldError},
        {"a process image from the file", rec0 + 5 + 2, {kPlcSegPI}, kLzsDwnldError},
    };
    for (const Case& c : cases) {
        Bytes bad = img;
        // Only the listed bytes are changed. resealed() then fixes the CRC, so the refusal must
        // come from the content checks.
        for (std::size_t k = 0; k < c.bytes.size(); ++k) bad[c.at + k] = c.bytes[k];
        // A record size that points past the image makes the reads run off the end, so it shows as
        // a CRC failure. A size no pool can hold fails with kLzsNoMem.
        EXPECT_EQ(restore(resealed(bad)), c.want) << c.what;
        EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagResourceValid)) << c.what;
        EXPECT_EQ(LzsTdtSegGetAddr(), nullptr) << c.what << ": nothing half-built stays";
    }
    // The failed attempts left nothing behind that blocks a good restore.
    EXPECT_EQ(restore(img), 0) << "the unchanged image still restores";
}

TEST_F(Pers, SavingWithoutResourceOrFileFails)
{
    // With no resource loaded there is nothing to save.
    EXPECT_EQ(LzsSaveSystem("image"), kLzsInvalidPgm);
    ASSERT_EQ(zorv::test::download_resource(small_resource()), 0);
    MemImage::opens = false;
    EXPECT_EQ(LzsSaveSystem("image"), kLzsPersSaveError);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagError));
    MemImage::opens = true;
    MemImage::closes = false;
    // Clears the error flag so the next check shows that the failed close sets it on its own.
    LzsSysSetStatus(kLzsSysFlagError, 0);
    EXPECT_EQ(LzsSaveSystem("image"), kLzsPersSaveError) << "an image that could not be completed is not reported saved";
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagError));
}

TEST_F(Pers, SaveCommandQueuesItsRecordWithoutWriting)
{
    KernelEnv::open_receipt();
    EXPECT_EQ(LzsEnvSaveSystemCmd(), 0);
    std::vector<uint8_t> rec(8);
    // Fills at most 8 bytes of the queued event record and returns its length. Here that is the
    // finished code and a result of 0.
    const uint16_t n = LzsDsvExecEventHdlr(0, rec.data(), static_cast<uint16_t>(rec.size()), 0);
    rec.resize(n);
    EXPECT_EQ(rec, (std::vector<uint8_t>{kLzsSaveSystemCmdFinished, 0}));
    // The command only queues its answer; none of the save hooks has been called.
    EXPECT_TRUE(MemImage::written.empty());
}

// The file on flash.
class PersFile : public Pers {
protected:
    // The temporary root replaces "/" for platform paths, so the storage file of each test lives
    // in its own directory.
    zorv::test::TmpRoot root;
    std::string image;
    void SetUp() override
    {
        Pers::SetUp();
        LzsPersBindFileStream();
        zorv::platform::set_root(root.dir().string());
        image = zorv::platform::path(LzsEnvGetStorageName());
        // Creates the directory that will hold the image, so the save can create its file there.
        std::filesystem::create_directories(std::filesystem::path(image).parent_path());
    }
    void TearDown() override
    {
        // Resets the root before Pers::TearDown runs the shared checks.
        zorv::platform::set_root("/");
        Pers::TearDown();
    }
};

TEST_F(PersFile, ImageReplacesTheFileWholeAndReadsBack)
{
    // Old contents must be replaced completely; the size check below would see any bytes left
    // over.
    zorv::test::write_file(image, "old image");
    ASSERT_EQ(zorv::test::download_resource(small_resource()), 0);
    ASSERT_EQ(LzsSaveSystem(LzsEnvGetStorageName()), 0);
    EXPECT_FALSE(std::filesystem::exists(image + ".new")) << "the temporary file was renamed";
    // The whole image is on disk: the file is exactly as long as the persistence length.
    const std::string stored = zorv::test::read_file(image);
    EXPECT_EQ(stored.size(), LzsGetPersistenceLength());
    EXPECT_EQ(LzsRestoreSystem(LzsEnvGetStorageName()), 0);
    EXPECT_TRUE(LzsSysGetStatus(kLzsSysFlagResourceValid));
}

TEST_F(PersFile, ASaveThatCannotCompleteLeavesTheOldImage)
{
    ASSERT_EQ(zorv::test::download_resource(small_resource()), 0);
    ASSERT_EQ(LzsSaveSystem(LzsEnvGetStorageName()), 0);
    const std::string before = zorv::test::read_file(image);
    // A directory with the temporary file's name stops the temporary file from being created, so
    // the save must fail before the old file is touched.
    std::filesystem::create_directory(image + ".new");  // the temporary file cannot be created
    EXPECT_EQ(LzsSaveSystem(LzsEnvGetStorageName()), kLzsPersSaveError);
    EXPECT_EQ(zorv::test::read_file(image), before);
    std::filesystem::remove(image + ".new");
    // A temporary file left by a save that was cut off is simply replaced.
    zorv::test::write_file(image + ".new", "half");
    // With the same resource still loaded, the new save writes the same bytes. That is why the
    // file must equal `before` again.
    EXPECT_EQ(LzsSaveSystem(LzsEnvGetStorageName()), 0);
    EXPECT_EQ(zorv::test::read_file(image), before);
    EXPECT_FALSE(std::filesystem::exists(image + ".new"));
}

TEST_F(PersFile, MissingImageIs238AndLeavesNoResource)
{
    // With no file at all, the result is kLzsInvalidPgm. The checks below show it leaves neither
    // the resource flag nor the restore flag set.
    EXPECT_EQ(LzsRestoreSystem(LzsEnvGetStorageName()), kLzsInvalidPgm);
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagResourceValid));
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagRestore));
}

}  // namespace
