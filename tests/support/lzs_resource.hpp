// Kernel test fixtures: a freshly started runtime on its own pool with a private FRAM window, and
// a builder that loads a small resource into the segment tables the way download does (task-
// definition table, per-program tables, kernel stacks, instance data from linker tables,
// secondary pointers, process image in FRAM, program 0's globals attached).
#pragma once
#include "lzs/lzstypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zorv::test {

// Starts the runtime cold (LzsEnvInitialize) on a new pool, with every status flag cleared and
// ZORV_IO_ADDR pointing into a zeroed FRAM image of its own; undone by the destructor.
class KernelEnv {
public:
    KernelEnv();
    ~KernelEnv();
    KernelEnv(const KernelEnv&) = delete;
    KernelEnv& operator=(const KernelEnv&) = delete;

    uint8_t* fram() { return fram_.data(); }
    // Pool bytes in use (LzsEnvMemGetInfo).
    static uint32_t used();
    // Bytes appended to connection 0's receipt since the last clear_receipt.
    static std::vector<uint8_t> receipt();
    static void clear_receipt();
    // The receipt as after a log-in (2176 bytes of room), or with room for `bytes` more.
    static void open_receipt(uint16_t bytes = 2173);

private:
    std::vector<uint8_t> fram_;
    uint8_t* saved_io_addr_;
};

// Bytes of one segment, header included.
using Bytes = std::vector<uint8_t>;

// A segment with a header of `header_size` bytes (bytes 6.. of it zero) and the payload after it.
Bytes make_segment(tPlcSegType type, tPlcSegNr secundary, const Bytes& payload, uint8_t header_size = 8);

// An init segment for a POU whose code segment is `code`: the five section sizes in the header
// and `values` (in-out, retentive in-out, other, retentive other, without handle bytes).
Bytes make_init_segment(tPlcSegNr code, const tSegInitSegSections& sections, const Bytes& values);

struct LinkerEntry {
    tPlcSegNr data_seg;
    tPlcSegNr init_seg;
    Bytes handle_bytes;
};
// A linker table (type 20) chaining to `next` (0 at the end).
Bytes make_linker_table(const std::vector<LinkerEntry>& entries, tPlcSegNr next = 0);

struct SegmentSpec {
    tPlcSegNr number;
    Bytes bytes;
};

struct ProgramSpec {
    std::string name;
    tPlcPgmNr number = 0;
    tPlcTaskType task_type = kTaskCyclic;
    uint32_t time_spec = 0;
    tPlchInst main_inst = 0;
    uint16_t max_seg_nr = 0;
    uint16_t priority = 0;
    uint16_t inst_stack_entries = 8;
    uint16_t ae_stack_entries = 16;
    uint16_t ae_stack_bytes = 64;
    uint16_t ext_ae_bytes = 64;
    tPlcSegNr pi_seg = 0;
    tPlcSegNr ni_seg = 0;  // the image keeps no record of this slot, network image or not
    uint32_t version = 0;
    std::vector<SegmentSpec> segments;
};

struct ResourceSpec {
    std::string project = "Project";
    std::string resource = "Resource";
    uint32_t plc_ver = 0x11223344;
    uint32_t build_date = 0x55667788;
    uint32_t load_date = 0x99AABBCC;
    uint16_t pi_size = 8 + 256;  // process-image segment, header included
    std::vector<ProgramSpec> programs;
};

// The task-definition segment (type 5, 8-byte header) of a resource.
Bytes make_task_def_segment(const ResourceSpec& res);

// Loads the resource; every segment is copied into a pool block of its own. Returns the first
// kernel error (0 on success). The resource is left valid and program 0's table current.
uint8_t load_resource(const ResourceSpec& res);

// Downloads the resource as the download commands' data arrive: the task-definition segment,
// then per program its number and its segments one by one (each in a pool block of its own).
// Returns the first error; the completion (persistence image) is left to the caller.
uint8_t download_resource(const ResourceSpec& res);
// The same through multi-segment packages, one per program.
uint8_t download_resource_multi(const ResourceSpec& res);
// A multi-segment package: per segment its number and its bytes.
Bytes make_multi_package(const std::vector<SegmentSpec>& segments);

// A resource of two programs. Program 0 "Globals": linker table 0 that builds the global
// instance 1 from init 4 (code 3), process image 2, source 5; stacks 6 to 9. Program 1 "Main"
// (cyclic): code 6, init 7, linker table 8 that builds the main instance 9 with handle bytes
// AB CD; stacks 10 to 13; program 0's slots 1 to 4 are attached to it (0 and 5 are private).
// No network image; both entries name slot 2 for it.
// Init values: global 2+2+0+2+2 bytes A1 A2 B1 B2 C1 C2 D1 D2, main 2+2+2+2+2 bytes 01..08.
ResourceSpec small_resource();

}  // namespace zorv::test
