// Block link to the programming system, on the byte-stream adapter (oem/v24/ser). Main thread
// only: the command step polls it, it never waits.
#include "lzs/v24/netv24.h"

#include "common/le.h"
#include "oem/lzsenv.h"
#include "oem/v24/ser.h"

#include <algorithm>
#include <array>

namespace {

constexpr uint8_t kNetSuccess = 0;
constexpr uint8_t kNetNotComplete = 253;  // kLzsModeErr
constexpr uint8_t kNetRecSizeError = 250; // kLzsNetRecSizeError

// Block waiting for its rest: the read position it starts at and the tick it was first seen.
bool fBlockWaiting_l = false;
uint32_t dwBlockPos_l = 0;
uint32_t dwBlockSince_l = 0;
uint32_t (*pfnTick_l)() = LzsEnvGetTickCount;

// Room left in the buffer given to NetRecData.
uint32_t dwRecBuffRoom_l = 0;

// A package whose first chunks have been taken and acknowledged: the read position after them.
bool fPackageOpen_l = false;
uint32_t dwPackagePos_l = 0;

// Drop a broken block (as much of it as is in the ring) and report it.
uint8_t NetDropBlock(int cBytes_p)
{
    zorv_rx_skip(cBytes_p);
    fBlockWaiting_l = false;
    fPackageOpen_l = false;
    return kNetRecSizeError;
}

}  // namespace

int iComDev_g = 0;
uint8_t* pRecDataBuff_g = nullptr;
uint32_t dwRecBuffSize_g = 0;
int nRepeat_g = 0;

uint8_t NetInitialize(uint8_t bInitMode_p, void*)
{
    if (bInitMode_p > 2) return kNetSuccess;
    nRepeat_g = 0;
    fBlockWaiting_l = false;
    fPackageOpen_l = false;
    iComDev_g = SerOpenComm(1);
    return kNetSuccess;
}

uint8_t NetShutDown(uint8_t)
{
    SerCloseComm(iComDev_g);
    return kNetSuccess;
}

uint8_t NetRecData(uint8_t* pData_p, uint32_t dwDataSize_p, uint8_t, uint32_t)
{
    pRecDataBuff_g = pData_p;
    dwRecBuffSize_g = pData_p ? dwDataSize_p : 0;
    dwRecBuffRoom_l = dwRecBuffSize_g;
    fBlockWaiting_l = false;
    fPackageOpen_l = false;
    return kNetSuccess;
}

uint32_t NetGetRecDataSize() { return dwRecBuffSize_g - dwRecBuffRoom_l; }

uint8_t NetGetRxStatus()
{
    // 0. A package whose connection ended between two of its chunks can never be completed;
    //    the next connection's blocks must not be appended to it.
    if (fPackageOpen_l && zorv_rx_ended_since(dwPackagePos_l)) {
        fPackageOpen_l = false;
        return kNetRecSizeError;
    }

    // 1. The bytes of the current stream; none: nothing to do and no acknowledge.
    bool fStreamEnds = false;
    const int cStream = zorv_rx_stream(fStreamEnds);
    if (cStream == 0) {
        fBlockWaiting_l = false;
        return kNetNotComplete;
    }

    // 2. The header, if it is there: the block's length is then known.
    std::array<uint8_t, kNetBlockHeadSize> bHead{};
    const int cHead = zorv_rx_peek(bHead.data(), std::min<int>(cStream, kNetBlockHeadSize));
    const bool fHeadKnown = cHead == kNetBlockHeadSize;
    const uint16_t wChunkSize = fHeadKnown ? le_get16(bHead.data() + 4) : 0;
    const bool fFirstChunk = fHeadKnown && (bHead[6] & 0xF0) != 0;
    const bool fLastChunk = fHeadKnown && (bHead[6] & 0x0F) == 0x0F;
    const int cBlock = kNetBlockHeadSize + wChunkSize;

    // 3. A block longer than the ring can hold never arrives whole.
    if (fHeadKnown && cBlock > ZORV_RX_CAPACITY) return NetDropBlock(std::min(cStream, cBlock));

    // 4. Not all there yet: wait for the rest while its connection lasts, but not for ever.
    if (!fHeadKnown || cStream < cBlock) {
        if (fStreamEnds) return NetDropBlock(cStream);
        const uint32_t dwNow = pfnTick_l();
        if (!fBlockWaiting_l || dwBlockPos_l != zorv_rx_position()) {
            fBlockWaiting_l = true;
            dwBlockPos_l = zorv_rx_position();
            dwBlockSince_l = dwNow;
            return kNetNotComplete;
        }
        if (dwNow - dwBlockSince_l > kNetBlockWaitMs) return NetDropBlock(cStream);
        return kNetNotComplete;
    }
    fBlockWaiting_l = false;

    // 5. A whole block. A first chunk carries the package type (counted in the chunk size,
    //    skipped); the data must fit into what is left of the armed buffer.
    if (fFirstChunk && wChunkSize == 0) return NetDropBlock(cBlock);
    const uint32_t dwDataLen = fFirstChunk ? wChunkSize - 1u : wChunkSize;
    if (dwDataLen > dwRecBuffRoom_l) return NetDropBlock(cBlock);
    zorv_rx_skip(fFirstChunk ? kNetBlockHeadSize + 1 : kNetBlockHeadSize);
    if (dwDataLen > 0) {
        zorv_read(pRecDataBuff_g, static_cast<int>(dwDataLen));
        pRecDataBuff_g += dwDataLen;
        dwRecBuffRoom_l -= dwDataLen;
    }

    // 6. Acknowledge; the package is complete with its last chunk.
    fPackageOpen_l = !fLastChunk;
    dwPackagePos_l = zorv_rx_position();
    if (NetSendAck() != kNetSuccess) {
        fPackageOpen_l = false;
        return kNetRecSizeError;
    }
    return fLastChunk ? kNetSuccess : kNetNotComplete;
}

uint8_t NetSendData(const uint8_t* pData_p, uint16_t wDataSize_p, uint8_t bDataType_p, uint32_t)
{
    if (wDataSize_p > kNetMaxFrameData) return kNetRecSizeError;
    if (!pData_p && wDataSize_p > 0) return kNetRecSizeError;
    std::array<uint8_t, kNetFrameHeadSize> bHead{};
    le_put32(bHead.data(), wDataSize_p + 1u);
    bHead[4] = bDataType_p;
    // Header and data leave in one write, so a frame is never interleaved with another.
    const int iWritten = zorv_net_send(bHead.data(), kNetFrameHeadSize, pData_p, wDataSize_p);
    if (iWritten < 0) return kNetRecSizeError;
    // A frame cut short leaves the programming system out of step: a failure, not a success.
    if (iWritten > 0 && iWritten != kNetFrameHeadSize + wDataSize_p) return kNetRecSizeError;
    return kNetSuccess;
}

uint8_t NetSendAck()
{
    const uint8_t bAck = kNetAck;
    return SerWriteComm(iComDev_g, &bAck, 1) == 1 ? kNetSuccess : kNetRecSizeError;
}

void NetSetTickSource(uint32_t (*pfnTick_p)())
{
    pfnTick_l = pfnTick_p ? pfnTick_p : LzsEnvGetTickCount;
    fBlockWaiting_l = false;
}
