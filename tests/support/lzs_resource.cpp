// Kernel test fixtures: runtime environment and an in-memory resource loaded as download does.
#include "support/lzs_resource.hpp"

#include "common/le.h"
#include "init/fram.h"
#include "init/sys_init.h"
#include "lzs/lzscom.h"
#include "lzs/lzsdwl.h"
#include "lzs/lzsglobals.h"
#include "lzs/lzsmem.h"
#include "lzs/lzspimg.h"
#include "lzs/lzsseg.h"
#include "lzs/lzsstate.h"
#include "lzs/lzstdt.h"
#include "oem/lzsenv.h"

#include <algorithm>
#include <cstring>

namespace zorv::test {

// Only the IO region pointer is moved into the zeroed FRAM_SIZE vector, and its old value is kept
// for the destructor. All status flags are cleared (mask 0xFFFF) before the environment is
// initialised.
KernelEnv::KernelEnv() : fram_(FRAM_SIZE, 0), saved_io_addr_(ZORV_IO_ADDR)
{
    ZORV_IO_ADDR = fram_.data() + FRAM_ZORV_IO_OFFSET;
    Zorv_State = 0;
    LzsSysSetStatus(0xFFFF, 0);
    LzsEnvInitialize();
}

// Teardown reverses the constructor: the environment shuts down first, then status and state are
// cleared and the IO pointer is restored.
KernelEnv::~KernelEnv()
{
    LzsEnvShutDown();
    LzsSysSetStatus(0xFFFF, 0);
    Zorv_State = 0;
    ZORV_IO_ADDR = saved_io_addr_;
}

uint32_t KernelEnv::used()
{
    uint32_t max = 0, used = 0;
    LzsEnvMemGetInfo(&max, &used);
    return used;
}

// Returns the reply bytes of command buffer 0 after its header, up to wUsedRecSize. The result is
// empty right after clear_receipt.
std::vector<uint8_t> KernelEnv::receipt()
{
    const tLzsCmdBuffer& b = pCmdBuffers_g[0];
    return {b.bRecBuff.begin() + kLzsRecHeaderSize, b.bRecBuff.begin() + b.wUsedRecSize};
}

void KernelEnv::clear_receipt() { pCmdBuffers_g[0].wUsedRecSize = kLzsRecHeaderSize; }

// The reply may then hold at most `bytes` bytes after the header; for example, 10 gives
// wMaxRecSize = kLzsRecHeaderSize + 10.
void KernelEnv::open_receipt(uint16_t bytes)
{
    clear_receipt();
    pCmdBuffers_g[0].wMaxRecSize = static_cast<uint16_t>(kLzsRecHeaderSize + bytes);
}

// The header's size field counts the whole segment, header included: a 4-byte payload with an
// 8-byte header gives 12.
Bytes make_segment(tPlcSegType type, tPlcSegNr secundary, const Bytes& payload, uint8_t header_size)
{
    Bytes seg(header_size + payload.size(), 0);
    const tSegHeader h{static_cast<uint16_t>(seg.size()), type, header_size, secundary};
    LzsMemSetSegHeader(seg.data(), &h);
    std::copy(payload.begin(), payload.end(), seg.begin() + header_size);
    return seg;
}

// The init segment's secondary number is its code segment. The five section sizes are consecutive
// words at kSegInitOffSections. `values` holds no special bytes, because instantiate takes those
// from the linker entry.
Bytes make_init_segment(tPlcSegNr code, const tSegInitSegSections& s, const Bytes& values)
{
    Bytes seg = make_segment(kPlcSegInit, code, values, kSegInitMinHeaderSize);
    uint8_t* p = seg.data() + kSegInitOffSections;
    LzsMemAbsSetWord(p, s.m_wInOutSize);
    LzsMemAbsSetWord(p + 2, s.m_wRetainInOutSize);
    LzsMemAbsSetWord(p + 4, s.m_wSpecialBytesSize);
    LzsMemAbsSetWord(p + 6, s.m_wOtherBytesSize);
    LzsMemAbsSetWord(p + 8, s.m_wRetainOtherBytesSize);
    return seg;
}

// Each entry is a size word (head plus handle bytes), the data segment number, the init segment
// number, then the handle bytes. `next` becomes the table's secondary number, which load_program
// follows to the next table.
Bytes make_linker_table(const std::vector<LinkerEntry>& entries, tPlcSegNr next)
{
    Bytes payload;
    for (const LinkerEntry& e : entries) {
        const std::size_t at = payload.size();
        payload.resize(at + kSegLinkerEntryHeadSize + e.handle_bytes.size());
        LzsMemAbsSetWord(&payload[at], static_cast<uint16_t>(kSegLinkerEntryHeadSize + e.handle_bytes.size()));
        LzsMemAbsSetWord(&payload[at + 2], e.data_seg);
        LzsMemAbsSetWord(&payload[at + 4], e.init_seg);
        std::copy(e.handle_bytes.begin(), e.handle_bytes.end(), payload.begin() + static_cast<std::ptrdiff_t>(at) + 6);
    }
    Bytes seg = make_segment(kPlcSegInstanceTable, next, payload);
    LzsMemAbsSetWord(seg.data() + kSegLinkerOffCount, static_cast<uint16_t>(entries.size()));
    return seg;
}

Bytes make_task_def_segment(const ResourceSpec& res)
{
    // LzsTdtEntryOffset(count) is the offset just past the last entry, so the zeroed table holds
    // the header and every program entry.
    Bytes tab(LzsTdtEntryOffset(static_cast<uint16_t>(res.programs.size())), 0);
    // At most kTdtNameSize - 1 characters are copied, so the last byte of each zeroed name field
    // stays 0.
    auto put_name = [](uint8_t* p, const std::string& name) {
        std::memcpy(p, name.data(), std::min<std::size_t>(name.size(), kTdtNameSize - 1));
    };
    put_name(&tab[kTdtOffPrjName], res.project);
    put_name(&tab[kTdtOffResName], res.resource);
    LzsMemAbsSetDword(&tab[kTdtOffPlcVer], res.plc_ver);
    LzsMemAbsSetWord(&tab[kTdtOffCProgs], static_cast<uint16_t>(res.programs.size()));
    LzsMemAbsSetWord(&tab[kTdtOffPISize], res.pi_size);
    LzsMemAbsSetDword(&tab[kTdtOffBuildDate], res.build_date);
    LzsMemAbsSetDword(&tab[kTdtOffLoadDate], res.load_date);
    for (std::size_t i = 0; i < res.programs.size(); ++i) {
        const ProgramSpec& p = res.programs[i];
        uint8_t* e = &tab[LzsTdtEntryOffset(static_cast<uint16_t>(i))];
        put_name(e + kTdtEntOffPgmName, p.name);
        LzsMemAbsSetWord(e + kTdtEntOffPrg, p.number);
        LzsMemAbsSetWord(e + kTdtEntOffTaskType, p.task_type);
        LzsMemAbsSetDword(e + kTdtEntOffTimeSpec, p.time_spec);
        LzsMemAbsSetWord(e + kTdtEntOffMainInst, p.main_inst);
        LzsMemAbsSetWord(e + kTdtEntOffInstStackSize, p.inst_stack_entries);
        LzsMemAbsSetWord(e + kTdtEntOffAEStackEntrys, p.ae_stack_entries);
        LzsMemAbsSetWord(e + kTdtEntOffAEStackSize, p.ae_stack_bytes);
        LzsMemAbsSetWord(e + kTdtEntOffExtAESize, p.ext_ae_bytes);
        LzsMemAbsSetWord(e + kTdtEntOffPISeg, p.pi_seg);
        LzsMemAbsSetWord(e + kTdtEntOffNISeg, p.ni_seg);
        LzsMemAbsSetDword(e + kTdtEntOffPrgVersion, p.version);
        LzsMemAbsSetWord(e + kTdtEntOffCSegs, static_cast<uint16_t>(p.segments.size()));
        LzsMemAbsSetWord(e + kTdtEntOffMaxSegNr, p.max_seg_nr);
        LzsMemAbsSetWord(e + kTdtEntOffPriority, p.priority);
    }
    return make_segment(kPlcSegTD, 0, tab);
}

namespace {

// A null return means the pool has no room; callers turn it into kLzsNoMem.
uint8_t* pool_copy(const Bytes& bytes)
{
    uint8_t* p = LzsEnvMemAlloc(static_cast<uint32_t>(bytes.size()));
    if (p != nullptr) std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

// A kernel-created segment: 8-byte header and a zeroed payload.
uint8_t* kernel_segment(tPlcSegType type, uint32_t payload)
{
    const uint32_t size = kSegHeaderKernelSize + payload;
    uint8_t* p = LzsEnvMemAlloc(size);
    if (p == nullptr) return nullptr;
    std::memset(p, 0, size);
    const tSegHeader h{static_cast<uint16_t>(size), type, kSegHeaderKernelSize, 0};
    LzsMemSetSegHeader(p, &h);
    return p;
}

// The instance data segments of one linker table.
uint8_t instantiate(const uint8_t* table)
{
    // A malformed table is rejected before any entry is read. Entries start right after the
    // table's header.
    if (LzsMemCheckLinkerTable(table) != 0) return kLzsDwnldError;
    const uint16_t count = LzsMemAbsGetWord(table + kSegLinkerOffCount);
    const uint8_t* e = table + LzsGetSegHeaderSize(table);
    for (uint16_t i = 0; i < count; ++i) {
        tSegLinkerTableEntry entry;
        LzsMemGetLinkerTableEntry(e, &entry);
        const uint8_t* init = LzsSegReadSegAddr(entry.m_wIniSegNr, kLzsSegKindPrimary);
        // The init segment named by the entry must already be in the table, so segments are loaded
        // before instantiate runs.
        if (init == nullptr) return kLzsDwnldError;
        tSegInitSegSections s;
        LzsMemGetInitSegSections(init, &s);
        // The handle bytes fill the special section, so their count must equal its size. Main's
        // entry has 2 handle bytes for a special size of 2; an entry with no handle bytes needs a
        // special size of 0.
        if (s.m_wSpecialBytesSize != entry.m_wEntrySize - kSegLinkerEntryHeadSize) return kLzsGeneralError;
        // The data size is the 8-byte header plus all five sections; for Main's sections of 2
        // bytes each, that is 18.
        const uint16_t size = static_cast<uint16_t>(8 + s.m_wInOutSize + s.m_wRetainInOutSize + s.m_wSpecialBytesSize +
                                                    s.m_wOtherBytesSize + s.m_wRetainOtherBytesSize);
        uint8_t* data = LzsEnvMemAlloc(size);
        if (data == nullptr) return kLzsNoMem;
        // The data segment's secondary is the init segment's secondary, which is the code segment.
        const tSegHeader h{size, kPlcSegData, 8, LzsMemAbsGetWord(init + kSegHeaderOffSecundarySeg)};
        LzsMemSetSegHeader(data, &h);
        LzsMemAbsSetWord(data + 6, 0);
        const uint8_t* src = init + LzsGetSegHeaderSize(init);
        uint8_t* dst = data + 8;
        // The payload is the init's in-out and retain in-out bytes, then the handle bytes, then
        // the init's remaining bytes. For Main that gives 01 02 03 04 AB CD 05 06 07 08.
        const uint16_t first = static_cast<uint16_t>(s.m_wInOutSize + s.m_wRetainInOutSize);
        std::memcpy(dst, src, first);
        std::memcpy(dst + first, e + kSegLinkerEntryHeadSize, s.m_wSpecialBytesSize);
        std::memcpy(dst + first + s.m_wSpecialBytesSize, src + first, s.m_wOtherBytesSize + s.m_wRetainOtherBytesSize);
        // On failure the new data segment is freed here; on success the table holds it.
        const uint8_t r = LzsSegWriteSegAddr(entry.m_wDataSegNr, kLzsSegKindPrimary, data);
        if (r != 0) {
            LzsEnvMemFree(data);
            return r;
        }
        // Entries vary in length, so the walk advances by each entry's own size word.
        e += entry.m_wEntrySize;
    }
    return 0;
}

uint8_t load_program(uint16_t index, const ProgramSpec& p)
{
    // nPgmNum_g is set before the table is made, and for program 0 so are the task index and last
    // segment number. wPgmCount_g rises even if a later step fails.
    nPgmNum_g = p.number;
    if (p.number == 0) {
        wPgm0TaskIndex_g = index;
        nLastSegPgm0_g = p.max_seg_nr;
    }
    ++wPgmCount_g;
    // The kernel's four stack segments are numbered max_seg_nr + 1 to max_seg_nr + 4; Main, with
    // max_seg_nr 9, gets 10 to 13.
    uint8_t r = LzsSegCreateSegTab(static_cast<uint16_t>(p.max_seg_nr + kLzsExtraSegCount));
    if (r != 0) return r;

    // The record copies pSegTab_l and cSegTabEntrys_l as they stand after the table is created.
    tLzsResourceSegmentTables& rec = pSegmentTables_l[index];
    rec.pSegTable = pSegTab_l;
    rec.cSegTabEntrys = cSegTabEntrys_l;
    rec.TaskData.m_MainInst = p.main_inst;
    rec.TaskData.m_SegInstStack = static_cast<tPlcSegNr>(p.max_seg_nr + 1);
    rec.TaskData.m_SegAEStack = static_cast<tPlcSegNr>(p.max_seg_nr + 2);
    rec.TaskData.m_SegExtAE = static_cast<tPlcSegNr>(p.max_seg_nr + 3);
    rec.TaskData.m_SegExtAEs = static_cast<tPlcSegNr>(p.max_seg_nr + 4);
    rec.TaskData.m_PgmNr = p.number;
    rec.nPgmNum = p.number;
    rec.SegAEStack = rec.TaskData.m_SegAEStack;
    rec.TaskType = p.task_type;
    rec.dTimeSpec = p.time_spec;
    rec.dLastTime = 0;
    rec.wPriority = p.priority;
    rec.wCurrentPrio = p.priority;
    // Timer tasks, interrupt tasks and program 0 start sleeping, and all others wait. Globals
    // sleeps; Main (cyclic, number 1) waits.
    const bool waits = p.task_type != kTaskTimer && p.task_type != kTaskInterrupt && p.number != 0;
    rec.wTaskState = waits ? kTaskStateWait : kTaskStateSleep;

    // The kernel's own segments above m_MaxSegNr.
    uint8_t* inst = kernel_segment(kPlcSegInstStack, 12u * p.inst_stack_entries);
    uint8_t* ae = kernel_segment(kPlcSegAEStack, p.ae_stack_bytes);
    uint8_t* ext = kernel_segment(kPlcSegExtAE, p.ext_ae_bytes);
    uint8_t* exts = kernel_segment(kPlcSegExtAEs, p.ext_ae_bytes);
    uint8_t* types = kernel_segment(kPlcSegAETypeStck, 2u + p.ae_stack_entries);
    // All five addresses are written before the null check, so a failed allocation leaves a null
    // entry while the others stay in the table. The type stack (a count word plus one byte per
    // entry) is the AE stack's secondary.
    LzsSegWriteSegAddr(rec.TaskData.m_SegInstStack, kLzsSegKindPrimary, inst);
    LzsSegWriteSegAddr(rec.TaskData.m_SegAEStack, kLzsSegKindPrimary, ae);
    LzsSegWriteSegAddr(rec.TaskData.m_SegAEStack, kLzsSegKindSecundary, types);
    LzsSegWriteSegAddr(rec.TaskData.m_SegExtAE, kLzsSegKindPrimary, ext);
    LzsSegWriteSegAddr(rec.TaskData.m_SegExtAEs, kLzsSegKindPrimary, exts);
    if (!inst || !ae || !ext || !exts || !types) return kLzsNoMem;

    for (const SegmentSpec& s : p.segments) {
        uint8_t* seg = pool_copy(s.bytes);
        if (seg == nullptr) return kLzsNoMem;
        // If the table refuses a segment number, the copy is freed and the load ends with that
        // code.
        r = LzsSegWriteSegAddr(s.number, kLzsSegKindPrimary, seg);
        if (r != 0) {
            LzsEnvMemFree(seg);
            return r;
        }
    }

    // Instance data from the chain of linker tables.
    tPlcSegNr table = LzsSegGetSegNum(kPlcSegInstanceTable);
    // The chain ends at kLzsNoEntry, at a secondary number of 0, or after as many hops as the
    // table has entries, so a looping chain still stops.
    for (uint32_t hops = 0; table != kLzsNoEntry && hops < cSegTabEntrys_l; ++hops) {
        const uint8_t* t = LzsSegReadSegAddr(table, kLzsSegKindPrimary);
        if (t == nullptr) return kLzsDwlNoLinkerTableError;
        r = instantiate(t);
        if (r != 0) return r;
        table = LzsMemAbsGetWord(t + kSegHeaderOffSecundarySeg);
        if (table == 0) break;
    }

    // Secondary pointers of code, data, init and source segments.
    for (uint32_t n = 0; n < cSegTabEntrys_l; ++n) {
        const auto nr = static_cast<tPlcSegNr>(n);
        const uint8_t* seg = LzsSegReadSegAddr(nr, kLzsSegKindPrimary);
        // Only segments of type up to kPlcSegSource2 are linked, and a secondary number outside
        // the table aborts with kLzsDwnldError. In small_resource, code 6 points to init 7, init 7
        // back to code 6, and data 9 to code 6.
        if (seg == nullptr || LzsSegGetSegType(nr) > kPlcSegSource2) continue;
        const tPlcSegNr sec = LzsMemAbsGetWord(seg + kSegHeaderOffSecundarySeg);
        if (sec == 0) continue;
        if (!LzsSegCheckSegNum(sec)) return kLzsDwnldError;
        LzsSegWriteSegAddr(nr, kLzsSegKindSecundary, LzsSegReadSegAddr(sec, kLzsSegKindPrimary));
    }
    return 0;
}

}  // namespace

// Loads as a download would but without the download commands. It registers the task definition
// table, loads the programs in index order, then sets up the process image. An error returns at
// once, and nothing done before it is undone.
uint8_t load_resource(const ResourceSpec& res)
{
    uint8_t* tdt = pool_copy(make_task_def_segment(res));
    if (tdt == nullptr) return kLzsNoMem;
    // The copy is freed only when the table is refused; once accepted, it stays with the kernel.
    uint8_t r = LzsTdtSetTaskDefSeg(tdt);
    if (r != 0) {
        LzsEnvMemFree(tdt);
        return r;
    }
    for (std::size_t i = 0; i < res.programs.size(); ++i) {
        r = load_program(static_cast<uint16_t>(i), res.programs[i]);
        if (r != 0) return r;
    }

    // The process image lies in the FRAM window, in program 0's table at the first entry's number.
    uint8_t* pi = LzsEnvSpecialMalloc(res.pi_size, kPlcSegPI);
    if (pi == nullptr) return kLzsNoMem;
    // The size field is pi_size itself, so pi_size includes the kernel header.
    const tSegHeader h{res.pi_size, kPlcSegPI, kSegHeaderKernelSize, 0};
    LzsMemSetSegHeader(pi, &h);
    LzsMemAbsSetWord(pi + 6, 0);
    ResourceGlobalData_g.m_pProcImage = pi;
    fDwlIsPIallocated_g = 1;
    const tPlcSegNr pi_seg = res.programs.empty() ? 0 : res.programs[0].pi_seg;
    r = LzsSegWriteSegAddrPrg(pi_seg, kLzsSegKindPrimary, pi, wPgm0TaskIndex_g);
    if (r == 0) r = LzsPImgSetProcImgSeg(pi, pi_seg);
    if (r != 0) return r;

    LzsSegAttachGlobalSegments();
    LzsSysSetStatus(kLzsSysFlagResourceValid, 1);
    LzsSegSetCurrentTable(wPgm0TaskIndex_g);
    return 0;
}

// Each segment is written as a little-endian 16-bit number followed by its bytes, with no padding.
// Segments of 12 and 7 bytes give 2 + 12 + 2 + 7 = 23 bytes.
Bytes make_multi_package(const std::vector<SegmentSpec>& segments)
{
    Bytes package;
    for (const SegmentSpec& s : segments) {
        le_append16(package, s.number);
        package.insert(package.end(), s.bytes.begin(), s.bytes.end());
    }
    return package;
}

namespace {

// The table goes through the download path. On error the copy is freed only if the kernel does not
// hold it as its current table, so a copy the kernel kept is not freed here.
uint8_t download_table(const ResourceSpec& res)
{
    const Bytes tdt = make_task_def_segment(res);
    uint8_t* seg = pool_copy(tdt);
    if (seg == nullptr) return kLzsNoMem;
    const uint8_t r = LzsDwlResourceProcData(seg, static_cast<uint32_t>(tdt.size()));
    if (r != 0 && LzsTdtSegGetAddr() != seg) LzsEnvMemFree(seg);
    return r;
}

}  // namespace

// Each program begins with LzsDwlProgramProcData and then receives its segments one by one in list
// order. The first nonzero code stops everything, and a full pool returns kLzsNoMem directly.
uint8_t download_resource(const ResourceSpec& res)
{
    uint8_t r = download_table(res);
    for (std::size_t i = 0; r == 0 && i < res.programs.size(); ++i) {
        r = LzsDwlProgramProcData(res.programs[i].number);
        for (const SegmentSpec& s : res.programs[i].segments) {
            if (r != 0) break;
            uint8_t* seg = pool_copy(s.bytes);
            if (seg == nullptr) return kLzsNoMem;
            r = LzsDwlSegmentProcData(seg, static_cast<uint32_t>(s.bytes.size()), s.number);
        }
    }
    return r;
}

// Same order as download_resource, but each program's segments travel in one package, passed with
// the segment count and the package length.
uint8_t download_resource_multi(const ResourceSpec& res)
{
    uint8_t r = download_table(res);
    for (std::size_t i = 0; r == 0 && i < res.programs.size(); ++i) {
        r = LzsDwlProgramProcData(res.programs[i].number);
        if (r != 0) break;
        const Bytes package = make_multi_package(res.programs[i].segments);
        uint8_t* data = pool_copy(package);
        if (data == nullptr) return kLzsNoMem;
        r = LzsDwlMultiSegmentsProcData(data, static_cast<uint16_t>(res.programs[i].segments.size()),
                                        static_cast<uint32_t>(package.size()));
    }
    return r;
}

// Globals (program 0) has a linker table at 0 whose one entry builds data segment 1 from init 4,
// with no handle bytes. Main's table at 8 builds data 9, its main instance, from init 7 with
// handle AB CD.
ResourceSpec small_resource()
{
    ResourceSpec res;
    // Both section sets leave 8 non-special bytes, matching the 8 values each init segment gets
    // below.
    const tSegInitSegSections global{2, 2, 0, 2, 2};
    const tSegInitSegSections main{2, 2, 2, 2, 2};

    ProgramSpec p0;
    p0.name = "Globals";
    p0.number = 0;
    p0.task_type = kTaskGlobals;
    p0.max_seg_nr = 5;
    // Segment 2 of program 0's table is where load_resource places the process image.
    p0.pi_seg = 2;
    p0.ni_seg = 2;
    p0.segments = {
        {0, make_linker_table({{1, 4, {}}})},
        {3, make_segment(kPlcSegCode, 4, {0x10, 0x11, 0x12, 0x13})},
        {4, make_init_segment(3, global, {0xA1, 0xA2, 0xB1, 0xB2, 0xC1, 0xC2, 0xD1, 0xD2})},
        {5, make_segment(kPlcSegSource, 0, {'s', 'r', 'c'})},
    };

    ProgramSpec p1;
    p1.name = "Main";
    p1.number = 1;
    p1.task_type = kTaskCyclic;
    p1.main_inst = 9;
    p1.max_seg_nr = 9;
    p1.priority = 1;
    p1.ni_seg = 2;
    p1.segments = {
        {6, make_segment(kPlcSegCode, 7, {0x20, 0x21, 0x22, 0x23})},
        {7, make_init_segment(6, main, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08})},
        {8, make_linker_table({{9, 7, {0xAB, 0xCD}}})},
    };
    res.programs = {p0, p1};
    return res;
}

}  // namespace zorv::test
