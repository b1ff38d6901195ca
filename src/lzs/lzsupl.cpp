// Upload of segment information and segment data.
#include "lzs/lzsupl.h"

#include "lzs/lzserr.h"
#include "lzs/lzsmem.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "lzs/v24/netv24.h"
#include "oem/lzsenv.h"

#include <array>

namespace {

// Frame code that NetSendData gets both for the immediate segment-info record and for the segment
// data.
constexpr uint8_t kUploadFrame = 2;
// Sent for a segment that is not there: size 6, type 255, header size 6, no secondary segment.
constexpr std::array<uint8_t, 6> kSubstituteHeader{0x06, 0x00, 0xFF, 0x06, 0x00, 0x00};

// Parameters of an upload command in their received order: the type byte at offset 0, the segment
// number word at 1 and the program word at 3.
struct Request {
    tPlcSegType bType;
    tPlcSegNr nSeg;
    tPlcPgmNr nPrg;
};

// Does no length check of its own, so every caller tests request_fits first.
Request read_request(const tLzsPSCmd* pCmd)
{
    const uint8_t* p = pCmd->m_pParamLst;
    return {LzsMemAbsGetByte(p), LzsMemAbsGetWord(p + 1), LzsMemAbsGetWord(p + 3)};
}

// The parameter list must hold at least kLzsUplParamSize bytes; a longer list is accepted and its
// extra bytes are ignored.
bool request_fits(const tLzsPSCmd* pCmd) { return pCmd->m_pParamLst != nullptr && pCmd->m_wParamSize >= kLzsUplParamSize; }

}  // namespace

void LzsUplInitUpload() {}

uint8_t LzsUplGetSegInfo(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p, uint8_t fFailOnError_p)
{
    uint8_t bResult = kLzsSuccess;
    // These defaults stay in the record when a check of step 1 fails, so the record then carries
    // type kPlcSegUndef, number 0, size 0 and program 0.
    Request r{kPlcSegUndef, 0, 0};
    uint16_t wSize = 0;
    // 1.
    if (!LzsSysGetStatus(kLzsSysFlagLoggedIn)) {
        bResult = kLzsModeErr;
    } else if (!LzsSysGetStatus(kLzsSysFlagSegTables)) {
        bResult = kLzsInvalidPgm;
    } else if (!request_fits(pLzsPSCmd_p)) {
        bResult = kLzsParamValueError;
    } else {
        // 2. A segment given by number is looked up in the table of the program asked for.
        r = read_request(pLzsPSCmd_p);
        // The type is taken from the header of the found segment; a missing segment leaves
        // kPlcSegUndef, and then step 3 or step 4 gives the error.
        if (r.bType == kLzsUplByNumber) {
            const uint8_t* pSeg = LzsSegGetSegFromPrgAndNum(r.nPrg, r.nSeg);
            r.bType = pSeg != nullptr ? LzsMemAbsGetByte(pSeg + kSegHeaderOffSegType) : kPlcSegUndef;
        } else if (r.bType == kPlcSegTD) {
            // The task-definition table has no segment number: it is reported as 0 and skips the
            // program check below.
            r.nSeg = 0;
        } else {
            r.nSeg = LzsSegGetSegFromPrgAndType(r.nPrg, r.bType);
        }
        // 3. and 4.
        if (r.bType != kPlcSegTD && !LzsSegCheckSegNumInPrg(r.nSeg, r.nPrg)) {
            bResult = kLzsUplErrorNotEnabled;
        } else if (r.bType == kPlcSegUndef) {
            bResult = kLzsInvalidSegType;
        } else {
            // 5.
            const uint8_t* pSeg = r.bType == kPlcSegTD ? LzsTdtSegGetAddr() : LzsSegGetSegFromPrgAndNum(r.nPrg, r.nSeg);
            // A segment that cannot be found here reports size 0 without an error.
            wSize = pSeg != nullptr ? LzsGetSegSegmentSize(pSeg) : 0;
        }
    }

    // Record layout: byte 0 is the code or the result, byte 1 the type, and the words at 2, 4 and
    // 6 are number, size and program.
    std::array<uint8_t, kLzsUplSegInfSize> abRec{};
    abRec[1] = r.bType;
    LzsMemAbsSetWord(&abRec[2], r.nSeg);
    LzsMemAbsSetWord(&abRec[4], wSize);
    LzsMemAbsSetWord(&abRec[6], r.nPrg);
    // An error returns as the command result with no record; on success the record is appended to
    // the receipt, and false from LzsCsvSetExtRetCode means it did not fit.
    if (fFailOnError_p != 0) {
        // 6.
        if (bResult != kLzsSuccess) return bResult;
        abRec[0] = kLzsSegInf;
        return LzsCsvSetExtRetCode(bConnectionId_p, abRec.data(), kLzsUplSegInfSize) ? kLzsSuccess : kLzsNetRecSizeError;
    }
    // 7.
    abRec[0] = bResult;
    // No receipt follows, so the record itself is the answer and carries the result even on
    // errors.
    pLzsPSCmd_p->m_fSendRec = 0;
    if (NetSendData(abRec.data(), kLzsUplSegInfSize, kUploadFrame, 0) != kLzsSuccess) {
        LzsRestartNetAndSetNetError(bConnectionId_p, kLzsNetRecSizeError);
        return kLzsNetError;
    }
    return kLzsSuccess;
}

uint8_t LzsUplGetSegData(uint8_t bConnectionId_p, tLzsPSCmd* pLzsPSCmd_p)
{
    // 1.
    const uint8_t* pSeg = nullptr;
    // Any failed check leaves pSeg null, so the answer is the substitute header and not an error.
    if (LzsSysGetStatus(kLzsSysFlagLoggedIn) && LzsSysGetStatus(kLzsSysFlagSegTables) && request_fits(pLzsPSCmd_p)) {
        const Request r = read_request(pLzsPSCmd_p);
        if (r.bType == kPlcSegTD) {
            pSeg = LzsTdtSegGetAddr();
        } else if (LzsSegCheckSegNumInPrg(r.nSeg, r.nPrg)) {
            pSeg = LzsSegGetSegFromPrgAndNum(r.nPrg, r.nSeg);
        }
    }
    // 2. and 3.
    const uint8_t* pData = pSeg != nullptr ? pSeg : kSubstituteHeader.data();
    const uint16_t wSize = pSeg != nullptr ? LzsGetSegSegmentSize(pSeg) : static_cast<uint16_t>(kSubstituteHeader.size());
    pLzsPSCmd_p->m_fSendRec = 0;
    // Nothing is sent while a network error is pending; in that case and after a failed send the
    // command still returns kLzsSuccess.
    if (!LzsSysGetStatus(kLzsSysFlagNetError) && NetSendData(pData, wSize, kUploadFrame, 0) != kLzsSuccess) {
        LzsRestartNetAndSetNetError(bConnectionId_p, kLzsNetRecSizeError);
    }
    return kLzsSuccess;
}
