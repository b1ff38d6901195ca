// Error register (overwrite rules, notification, fetch), entry resolution across the three
// tables, the firmware-block templates and the three identification records byte for byte.
#include "lzs/lzsinfo.h"

#include "lzs/lzsdsv.h"
#include "lzs/lzsexec.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsiptask.h"
#include "lzs/lzsstate.h"
#include "oem/lzsenv.h"
#include "support/lzs_resource.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using zorv::test::KernelEnv;
using Bytes = std::vector<uint8_t>;

// Exercises the kernel's information service. LzsInfRegisterError holds an error and flags an
// event on the info handle, and pending() drains that event through the data-server event handler.
// LzsInfGetError writes the held entry into the receipt that KernelEnv records and then empties
// the register. Each test builds its own fixture and KernelEnv. Tests that read replies call
// log_in first, because the identification calls answer kLzsModeErr without the logged-in flag and
// every reply needs an open receipt. Expected replies are built byte by byte and compared whole
// with the receipt.
constexpr uint8_t kInfHandle = 2;  // third handle taken at the cold start

class Inf : public testing::Test {
protected:
    KernelEnv env;
    // Polls the event handler of connection 0 with a 256-byte buffer and keeps only as many bytes
    // as it reports; a held error shows up as the single byte 2, the info handle.
    static Bytes pending()
    {
        std::array<uint8_t, 256> buf{};
        const uint16_t n = LzsDsvExecEventHdlr(0, buf.data(), buf.size(), 0);
        return {buf.begin(), buf.begin() + n};
    }
    // Sets the logged-in flag before opening a receipt of the default size, which the following
    // fetch or record call fills.
    static void log_in()
    {
        LzsSysSetStatus(kLzsSysFlagLoggedIn, 1);
        KernelEnv::open_receipt();
    }
};

TEST_F(Inf, OnlyNetworkErrorsGiveWayToALaterError)
{
    struct Case {
        uint8_t first, second, held;
    };
    // Each case starts from an emptied register: 251 or 244 held first give way to 233, a held 233
    // keeps out 251 and 252, and 251 gives way to 244. The first nonzero registration answers 255.
    for (const Case c : {Case{251, 233, 233}, Case{244, 233, 233}, Case{233, 251, 233}, Case{233, 252, 233},
                         Case{251, 244, 244}}) {
        LzsInfInitInfoSrv();
        EXPECT_EQ(LzsInfRegisterError(0, c.first), 255);
        LzsInfRegisterError(0, c.second);
        EXPECT_EQ(LzsInfGetLastError(), c.held) << int{c.first} << " then " << int{c.second};
    }
    LzsInfInitInfoSrv();
    // Registering 0 into an empty register answers 0 and holds nothing.
    EXPECT_EQ(LzsInfRegisterError(0, 0), 0);
    EXPECT_EQ(LzsInfGetLastError(), 0);
}

TEST_F(Inf, MissingProgramIsAnErrorOnlyWithAResource)
{
    // Drains any earlier event so the check below sees only what this registration raises.
    pending();
    EXPECT_EQ(LzsInfRegisterError(0, kLzsInvalidPgm), 0);
    EXPECT_EQ(LzsInfGetLastError(), 0);
    EXPECT_FALSE(LzsDsvIsEventPending(0, kInfHandle));
    LzsSysSetStatus(kLzsSysFlagResourceValid, 1);
    EXPECT_EQ(LzsInfRegisterError(0, kLzsInvalidPgm), 255);
    EXPECT_EQ(LzsInfGetLastError(), kLzsInvalidPgm);
    EXPECT_TRUE(LzsDsvIsEventPending(0, kInfHandle));
}

TEST_F(Inf, NotificationRepeatsUntilTheErrorIsFetched)
{
    LzsInfRegisterError(0, kLzsDwnldError);
    EXPECT_EQ(pending(), Bytes{2});
    EXPECT_EQ(pending(), Bytes{2});
    std::array<uint8_t, 1> one{};
    // Registering 0 does not empty a held register: the callback still has a reply, and with a
    // zero-byte buffer it answers 0xFFFF, as the capabilities callback does for a buffer too
    // small.
    LzsInfRegisterError(0, 0);
    EXPECT_EQ(LzsInfErrCallback(0, one.data(), 0, 0), 0xFFFF);
    log_in();
    LzsSysSetStatus(kLzsSysFlagError, 1);
    // The fetch clears the error status flag set just before it and empties the register, so the
    // callback then writes nothing and answers 0.
    EXPECT_EQ(LzsInfGetError(0), 0);
    EXPECT_FALSE(LzsSysGetStatus(kLzsSysFlagError));
    EXPECT_EQ(LzsInfErrCallback(0, one.data(), 1, 0), 0) << "nothing pending: nothing written";
}

TEST_F(Inf, FetchingWithNothingPendingAnswersWorkingNormal)
{
    log_in();
    EXPECT_EQ(LzsInfGetError(0), 0);
    const std::string text = "PLC is working normal";
    // A fetch with nothing held still succeeds: code byte 9, a zero number, then the normal-state
    // text and its NUL.
    Bytes expect{9, 0, 0, 0, 0};
    expect.insert(expect.end(), text.begin(), text.end());
    expect.push_back(0);
    EXPECT_EQ(KernelEnv::receipt(), expect);
}

TEST_F(Inf, FetchedErrorCarriesNumberAndTextAndEmptiesTheRegister)
{
    log_in();
    LzsInfRegisterError(0, kLzsNoMem);
    LzsInfGetError(0);
    const std::string text = "Out of program memory\r\nProgram execution not possible";
    Bytes expect{9, 0xEA, 0x03, 0, 0};  // 1002
    expect.insert(expect.end(), text.begin(), text.end());
    expect.push_back(0);
    EXPECT_EQ(KernelEnv::receipt(), expect);
    EXPECT_EQ(LzsInfGetLastError(), 0);
}

TEST_F(Inf, PiecesThatDoNotFitAreLeftOut)
{
    LzsInfRegisterError(0, kLzsNoMem);
    // Five bytes of code and number fit in six, and one text byte would too, but the text is left
    // out whole rather than cut.
    KernelEnv::open_receipt(6);  // code byte and number fit, the text does not
    EXPECT_EQ(LzsInfGetError(0), 0);
    EXPECT_EQ(KernelEnv::receipt(), (Bytes{9, 0xEA, 0x03, 0, 0}));
}

TEST_F(Inf, EntriesResolveThroughInterpreterAndFirmwareCodes)
{
    struct Case {
        uint8_t plc, ip, fb;
        uint32_t number;
        const char* text;
    };
    const Case cases[] = {
        {kLzsIpExecError, kIpDivisionByZero, 0, 2001, "RUN TIME ERROR: division by zero"},
        {kLzsNcExecError, kIpModuloZero, 0, 2012, "RUN TIME ERROR: modulo zero, result undefined"},
        {kLzsIpExecError, kIpFirmwareExecError, kIecFBNotSupported, 3002,
         "FIRMWARE : called FB not available. Group:"},
        {kLzsIpExecError, kIpFirmwareExecError, 100, 2, "UNSPECIFIED ERROR!"},
        {kLzsIpExecError, 200, 0, 2, "UNSPECIFIED ERROR!"},
        {kLzsIStackError, 0, 0, 1630, "Instance stack overflow"},
        {216, 0, 0, 2, "UNSPECIFIED ERROR!"},
        {kLzsOemError01, 0, 0, 2, "UNSPECIFIED ERROR!"},
        {kLzsRawFileReadError, 0, 0, 1202,
         "Reading of RawFile failed (file does not exist, no permission, etc.) \r\nTry to download again."},
        {kLzsHistNoFreeEntry, 0, 0, 1105, "No free hist ID avaialable"},
        {kLzsIpVerError, 0, 0, 1019, "Wrong kernal version"},
        {0, 0, 0, 0, "PLC is working normal"},
    };
    // Both globals are set before each lookup; for kLzsIpExecError and kLzsNcExecError the entry
    // comes through bLzsIpErr_l, and for kIpFirmwareExecError further through bIecFBErr_l.
    // Sub-codes such as 100 and 200 fall back to number 2.
    for (const Case& c : cases) {
        bLzsIpErr_l = c.ip;
        bIecFBErr_l = c.fb;
        const tLzsErrTabEntry* e = LzsInfGetErrorEntry(c.plc);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_dErrNum, c.number) << int{c.plc} << "/" << int{c.ip};
        // Firmware texts are templates: only their fixed start is compared.
        EXPECT_EQ(std::string(e->m_pErrStr).rfind(c.text, 0), 0u) << e->m_pErrStr;
        // Only entries without a firmware code are compared whole, since firmware texts carry the
        // group and ID fields that LzsInfSetFBErrorIds fills in.
        if (c.fb == 0) {
            EXPECT_STREQ(e->m_pErrStr, c.text);
        }
    }
    // The interpreter table's own text for kIpFirmwareExecError is the fallback text, and kIecOK
    // has no firmware text at all, so its lookup gives nullptr.
    EXPECT_STREQ(LzsGetIpErrorString(kIpFirmwareExecError), "UNSPECIFIED ERROR!");
    EXPECT_STREQ(LzsGetLzsErrorString(kLzsModeErr), "Action not valid.Wrong mode");
    EXPECT_EQ(LzsGetFBErrorString(kIecOK), nullptr);
}

TEST_F(Inf, TablesHoldEveryCodeOnceAndKeepTheirOrder)
{
    EXPECT_EQ(LzsErrTab_l.front().m_bErrCode, kLzsSuccess);
    EXPECT_EQ(LzsErrTab_l.back().m_bErrCode, kLzsDwlPISizeMismatchError);
    std::array<int, 256> seen{};
    // Counts every code in the kernel table so a duplicate shows as a count above 1; the listed
    // codes, 216 among them, must be absent, matching 216 resolving to the fallback above.
    for (const tLzsErrTabEntry& e : LzsErrTab_l) ++seen[e.m_bErrCode];
    for (int code = 0; code < 256; ++code) EXPECT_LE(seen[code], 1) << code;
    for (int code : {212, 214, 215, 216, 217, 108, 127}) EXPECT_EQ(seen[code], 0) << code;
    EXPECT_EQ(StdErr_l.m_dErrNum, 2u);
}

TEST_F(Inf, FirmwareTemplatesTakeGroupAndEntry)
{
    // Group is a one-character field after "Group:" and ID a seven-character field after ",ID:",
    // padded with spaces and blank before any write. Writing 2,7 after 1,123 turns the old digits
    // into spaces, and 16383 takes five of the seven ID places.
    EXPECT_STREQ(LzsGetFBErrorString(kIecHardwareError), "FIRMWARE : error accessing the hardware. Group: ,ID:       ");
    LzsInfSetFBErrorIds(kIecFBNotSupported, 1, 123);
    EXPECT_STREQ(LzsGetFBErrorString(kIecFBNotSupported), "FIRMWARE : called FB not available. Group:1,ID:123    ");
    LzsInfSetFBErrorIds(kIecFBNotSupported, 2, 7);
    EXPECT_STREQ(LzsGetFBErrorString(kIecFBNotSupported), "FIRMWARE : called FB not available. Group:2,ID:7      ");
    LzsInfSetFBErrorIds(kIecOK, 3, 9);  // no text, nothing written
    LzsInfSetFBErrorIds(kIecGeneralError, 0, 16383);
    EXPECT_STREQ(LzsGetFBErrorString(kIecGeneralError), "FIRMWARE : general error. Group:0,ID:16383  ");
}

TEST_F(Inf, IdentificationBeforeLogInAnswersModeErrorAndAppendsNothing)
{
    KernelEnv::open_receipt();
    EXPECT_EQ(LzsInfGetResVersion(0), kLzsModeErr);
    EXPECT_EQ(LzsInfGetPlcVersion(0), kLzsModeErr);
    EXPECT_EQ(LzsInfGetPlcCapabilities(0), kLzsModeErr);
    EXPECT_TRUE(KernelEnv::receipt().empty());
}

TEST_F(Inf, ControllerVersionRecord)
{
    log_in();
    EXPECT_EQ(LzsInfGetPlcVersion(0), 0);
    // Bytes after the record code are compared as given; the controller name follows and zeros pad
    // the record to 71 bytes before the final word.
    Bytes expect{8, 0x00, 0x02, 0x00, 0x03, 7, 42, 2, 3};
    const std::string name = "Tamrel32_RTU/PLC";
    expect.insert(expect.end(), name.begin(), name.end());
    expect.resize(71, 0);
    expect.push_back(0x73);  // 627
    expect.push_back(0x02);
    EXPECT_EQ(KernelEnv::receipt(), expect);
}

TEST_F(Inf, ResourceVersionRecord)
{
    log_in();
    EXPECT_EQ(LzsInfGetResVersion(0), kLzsInvalidPgm);
    ASSERT_EQ(zorv::test::load_resource(zorv::test::small_resource()), 0);
    EXPECT_EQ(LzsInfGetResVersion(0), 0);
    // The 77-byte record is code 7, the project name in a zero-padded field from byte 1, the
    // resource name from byte 33, and three 4-byte words from byte 65 (65 + 12 = 77), each stored
    // low byte first.
    Bytes expect(77, 0);
    expect[0] = 7;
    const std::string prj = "Project", res = "Resource";
    std::copy(prj.begin(), prj.end(), expect.begin() + 1);
    std::copy(res.begin(), res.end(), expect.begin() + 33);
    const Bytes words{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB, 0xAA, 0x99};
    std::copy(words.begin(), words.end(), expect.begin() + 65);
    EXPECT_EQ(KernelEnv::receipt(), expect);
}

TEST_F(Inf, CapabilitiesRecord)
{
    log_in();
    uint32_t max = 0, used = 0;
    EXPECT_EQ(LzsInfGetPlcCapabilities(0), 0);
    LzsEnvMemGetInfo(&max, &used);
    Bytes expect{17, 0xBF, 0x01, 0x15, 0xC4, 0x01, 0x92, 0, 0, 0x40, 0, 0, 0};
    expect.resize(1 + 4 * 6, 0);          // words 3, 4, 5
    expect.insert(expect.end(), {128, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xA0, 0x1F, 0x00});
    // Only the final used-memory count comes from the environment; it goes in low byte first and
    // completes 1 + 24 + 12 + 4 = 41 bytes.
    for (int i = 0; i < 4; ++i) expect.push_back(static_cast<uint8_t>(used >> (8 * i)));
    EXPECT_EQ(KernelEnv::receipt(), expect);

    std::array<uint8_t, 41> buf{};
    // The callback answers 0xFFFF for a 40-byte buffer, one byte short, and with 41 bytes writes
    // the same record and answers its length.
    EXPECT_EQ(LzsInfExtCapCallback(0, buf.data(), 40, 0), 0xFFFF);
    EXPECT_EQ(LzsInfExtCapCallback(0, buf.data(), 41, 0), 41);
    EXPECT_EQ(Bytes(buf.begin(), buf.end()), expect);
}

TEST_F(Inf, RecordThatDoesNotFitAnswersReceiptTooSmall)
{
    log_in();
    // 72 bytes are one short of the 73-byte version record (71 plus its final word), so it answers
    // kLzsNetRecSizeError and writes nothing; the receipt then holds only the 41-byte capabilities
    // record.
    KernelEnv::open_receipt(72);
    EXPECT_EQ(LzsInfGetPlcVersion(0), kLzsNetRecSizeError);
    EXPECT_EQ(LzsInfGetPlcCapabilities(0), 0) << "41 bytes still fit";
    EXPECT_EQ(KernelEnv::receipt().size(), 41u);
}

}  // namespace
