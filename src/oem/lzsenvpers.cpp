// The persistence image's byte stream on the flash file system, written crash-safe through a
// temporary file, and the save command's record.
#include "oem/lzsenvpers.h"

#include "lzs/lzsdsv.h"
#include "lzs/lzstypes.h"
#include "oem/lzsenv.h"
#include "platform/platform.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// Bytes pass one at a time; the file sees them in blocks of this size.
constexpr std::size_t kStreamBufferSize = 4096;

int iFile = 0;  // descriptor of the open image (save or restore), 0 when closed
std::array<uint8_t, kStreamBufferSize> abStream_l{};
std::size_t cStreamUsed_l = 0;  // save: bytes buffered; restore: bytes in the buffer
std::size_t cStreamPos_l = 0;   // restore: next byte to hand out
bool fWriteFailed_l = false;
bool fAtEnd_l = false;
std::string szSaveTmp_l;
std::string szSaveTarget_l;

uint8_t bSaveSystemCmdEventHandle_s = kLzsNoEventHandle;
uint8_t bSaveSystemCmdResult_s = 0;

std::string image_path() { return zorv::platform::path(LzsEnvGetStorageName()); }

void close_file()
{
    if (iFile > 0) ::close(iFile);
    iFile = 0;
}

bool flush_save_buffer()
{
    std::size_t off = 0;
    while (off < cStreamUsed_l) {
        const ssize_t n = ::write(iFile, abStream_l.data() + off, cStreamUsed_l - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            cStreamUsed_l = 0;
            return false;
        }
        off += static_cast<std::size_t>(n);
    }
    cStreamUsed_l = 0;
    return true;
}

void note_write_failure()
{
    if (!fWriteFailed_l) std::printf("write files failed\n");
    fWriteFailed_l = true;
}

void sync_directory_of(const std::string& file)
{
    const auto slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

uint8_t LzsEnvSaveOpen(const char*, uint32_t)
{
    close_file();
    szSaveTarget_l = image_path();
    szSaveTmp_l = szSaveTarget_l + ".new";
    cStreamUsed_l = 0;
    fWriteFailed_l = false;
    const int fd = ::open(szSaveTmp_l.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd <= 0) {
        if (fd == 0) ::close(fd);
        std::printf("open zorv save file failed(%s).\n", LzsEnvGetStorageName());
        return 0;
    }
    iFile = fd;
    return 255;
}

void LzsEnvSaveByte(uint8_t bByte_p)
{
    if (iFile <= 0) {
        note_write_failure();
        return;
    }
    abStream_l[cStreamUsed_l++] = bByte_p;
    if (cStreamUsed_l == abStream_l.size() && !flush_save_buffer()) note_write_failure();
}

uint8_t LzsEnvSaveClose()
{
    if (iFile <= 0) return 0;
    if (!flush_save_buffer()) note_write_failure();
    // The data must be on the medium before the rename makes it the image: otherwise a power
    // loss could leave the new name pointing at blocks never written.
    bool fOk = !fWriteFailed_l && ::fsync(iFile) == 0;
    fOk = (::close(iFile) == 0) && fOk;
    iFile = 0;
    if (fOk) fOk = ::rename(szSaveTmp_l.c_str(), szSaveTarget_l.c_str()) == 0;
    if (!fOk) {
        ::unlink(szSaveTmp_l.c_str());
        return 0;
    }
    sync_directory_of(szSaveTarget_l);
    return 255;
}

uint8_t LzsEnvRestoreOpen(const char*)
{
    close_file();
    cStreamUsed_l = 0;
    cStreamPos_l = 0;
    fAtEnd_l = false;
    const int fd = ::open(image_path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd <= 0) {
        if (fd == 0) ::close(fd);
        std::printf("open zorv restore file failed(%s).\n", LzsEnvGetStorageName());
        return 0;
    }
    iFile = fd;
    return 255;
}

uint8_t LzsEnvRestoreByte()
{
    if (cStreamPos_l == cStreamUsed_l) {
        if (iFile <= 0 || fAtEnd_l) {
            fAtEnd_l = true;
            return 0;
        }
        ssize_t n;
        do {
            n = ::read(iFile, abStream_l.data(), abStream_l.size());
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            fAtEnd_l = true;
            return 0;
        }
        cStreamUsed_l = static_cast<std::size_t>(n);
        cStreamPos_l = 0;
    }
    return abStream_l[cStreamPos_l++];
}

uint8_t LzsEnvRestoreAtEnd() { return fAtEnd_l ? 255 : 0; }

void LzsEnvRestoreClose()
{
    close_file();
    cStreamUsed_l = 0;
    cStreamPos_l = 0;
}

uint8_t LzsEnvSaveSystemCmd()
{
    if (bSaveSystemCmdEventHandle_s == kLzsNoEventHandle) bSaveSystemCmdEventHandle_s = LzsDsvGetEventHandle();
    // A handle from before a cold restart of the runtime is no longer handed out: take a new one.
    if (!LzsDsvSignalEvent(0, LzsEnvSaveSystemCmdCallback, bSaveSystemCmdEventHandle_s)) {
        bSaveSystemCmdEventHandle_s = LzsDsvGetEventHandle();
        LzsDsvSignalEvent(0, LzsEnvSaveSystemCmdCallback, bSaveSystemCmdEventHandle_s);
    }
    return 0;
}

uint16_t LzsEnvSaveSystemCmdCallback(uint8_t, uint8_t* pBuff_p, uint16_t wBuffSize_p, uint8_t)
{
    if (wBuffSize_p < 2) return kLzsEventNoRoom;
    pBuff_p[0] = kLzsSaveSystemCmdFinished;
    pBuff_p[1] = bSaveSystemCmdResult_s;
    return 2;
}
