// From the parsed source to segments: layout of every POU's instance data (sections, handle
// bytes), encoding of the code with symbolic operands, instance trees per task, linker tables,
// init segments, the variable table and the task-definition table.
#include "zorvasm/assembler.hpp"

#include "common/le.h"
#include "zorvasm/firmware.hpp"
#include "zorvasm/opcodes.hpp"
#include "zorvasm/source.hpp"

#include "lzs/lzsinfo.h"
#include "lzs/lzstypes.h"
#include "lzs/lzsvar.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

namespace zorv::zasm {

// Compiler-style "file:line:column: error: message".
std::string Diagnostic::text() const
{
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + message;
}

namespace {

// Every check reports by throwing; the loops catch per item, so one mistake does not stop the
// other items from being checked.
[[noreturn]] void fail(Pos pos, std::string message) { throw SourceError{pos, std::move(message)}; }

// The record layouts, segment types and task types are the controller's (lzs/lzstypes.h).
constexpr uint8_t kOpRet = IpOpcode("RET");

// Fields at an offset of a record being built (the record is sized beforehand).
void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) { le_put16(v.data() + at, x); }
// Writes in place: the record must already be large enough for `at` plus 4 bytes.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) { le_put32(v.data() + at, x); }
void put_name(std::vector<uint8_t>& v, size_t at, const std::string& s, size_t width)
{
    // At most width - 1 bytes are copied into a zeroed field, so a zero byte always ends the name;
    // a longer name is cut.
    std::memcpy(v.data() + at, s.data(), std::min(s.size(), width - 1));
}

// A segment of `type` with a header of `header` bytes and the payload after it.
std::vector<uint8_t> make_segment(uint8_t type, uint16_t secundary, uint8_t header, const std::vector<uint8_t>& payload,
                                  Pos pos, const std::string& what)
{
    // The size word counts the header too: a header of 8 and a payload of 100 give 108.
    const size_t size = header + payload.size();
    if (size > 0xFFFF) fail(pos, what + " needs " + std::to_string(size) + " bytes; a segment holds at most 65535");
    // The header starts zeroed; fields this function does not set (the linker count, init section
    // sizes) are written by the callers into the returned bytes afterwards.
    std::vector<uint8_t> s(header, 0);
    put16(s, kSegHeaderOffSegSize, static_cast<uint16_t>(size));
    s[kSegHeaderOffSegType] = type;
    s[kSegHeaderOffHeaderSize] = header;
    put16(s, kSegHeaderOffSecundarySeg, secundary);
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

// The type word of a variable-table record: the type code, and in the high byte 1 for the bit
// strings BYTE, WORD and DWORD, which share their codes with USINT, UINT and UDINT but are shown
// in hex.
uint16_t var_type_word(const Type& t)
{
    // For example a WORD and a UINT have the same code, but only the WORD gets 0x100 added.
    const bool bits = t.base == Base::Byte || t.base == Base::Word || t.base == Base::Dword;
    return static_cast<uint16_t>(t.code() | (bits ? 0x100 : 0));
}

// Rounds up to a multiple of `a`: align_up(13, 4) is 16, align_up(16, 4) stays 16, and an
// alignment of 1 leaves x unchanged. The result is taken to 16 bits.
uint16_t align_up(uint32_t x, uint32_t a) { return static_cast<uint16_t>((x + a - 1) / a * a); }

// A far handle: a segment number with a bit number in its top three bits.
struct Key {
    uint16_t seg;
    // Combined with `seg` into one handle word as seg | bit << 13 when the linker table is
    // written.
    uint8_t bit;
    bool operator==(const Key&) const = default;
};

// A POU type as laid out in instance data: a task or block of the source, or a firmware block.
struct PouType {
    std::string name;
    Pou* pou = nullptr;  // null for firmware blocks and the globals
    bool firmware = false;
    FirmwareBlock fw;
    // Byte sizes of the five sections, each a multiple of 4; init has no entry for the handle
    // section, which is filled from the linker table.
    std::array<uint16_t, 5> sec{};  // in-out, retentive in-out, handles, other, retentive other
    std::array<std::vector<uint8_t>, 4> init;  // the four sections with values
    std::vector<const VarDecl*> children;      // instance variables, declaration order
    std::vector<const PouType*> child_types;
    // Collected in pass 1 by key_slot, in the order first used; each takes 2 bytes after the
    // 4-byte descriptors of the children.
    std::vector<Key> keys;  // far handles after the call descriptors
    uint16_t handle_start = 0;
    std::vector<uint8_t> code;
    std::vector<uint16_t> instr_offsets;  // code offset of each instruction (after pass 1)

    // The 8 bytes of the segment header plus all five sections.
    uint16_t data_size() const { return static_cast<uint16_t>(8 + sec[0] + sec[1] + sec[2] + sec[3] + sec[4]); }
    // Each child instance has a 4-byte descriptor from the start of the handle section: with
    // handle_start 20, child 2 is at 28.
    uint16_t descriptor(size_t child) const { return static_cast<uint16_t>(handle_start + 4 * child); }
};

struct Ref {
    enum Kind { Near, Far, Byref, Instance } kind = Near;
    // Near: offset in this POU's data; Far: handle slot; Byref: offset of the stored reference;
    // Instance: offset of the child's descriptor.
    uint16_t a = 0;  // near offset, far slot, byref slot, descriptor offset
    // Used only by Far references: the offset inside the segment the handle names.
    uint16_t b = 0;  // far offset
    Type type;
    bool stored_ref = false;  // a local inout: its own 4 bytes hold a reference
    std::string name;
};

// Turns the parsed model into segments; run drives every step and is meant to be called once per
// model.
class Assembler {
public:
    Assembler(SourceModel& model, std::vector<Diagnostic>& errors, const std::string& file)
        : m_(model), errors_(errors), file_(file)
    {
    }

    std::optional<Resource> run(std::string& map, std::vector<LineInfo>& lines);

private:
    // Turns a thrown SourceError into a diagnostic of this file.
    void error(const SourceError& e) { errors_.push_back({file_, e.pos.line, e.pos.column, e.message}); }
    void layout_globals();
    void declare_types();
    void check_recursion();
    void layout(PouType& t);
    void encode_pou(PouType& t, bool final);
    void encode(PouType& t, const Instr& in, std::vector<uint8_t>& out, bool final);
    void encode_op(PouType& t, const OpInfo& op, const Instr& in, const std::vector<Ref*>& pre, std::vector<uint8_t>& out,
                   bool final);
    Ref resolve(PouType& t, const Operand& op, bool final);
    uint16_t key_slot(PouType& t, Key k, Pos pos, bool final);
    // An instance below a task's own: its path (TASK.T1), type, program and data segment.
    struct InstanceVars {
        std::string path;
        const PouType* type;
        uint16_t prog;
        uint16_t seg;
    };
    std::vector<uint8_t> build_var_table(const std::vector<std::pair<const Pou*, uint16_t>>& mains,
                                         const std::vector<InstanceVars>& instances);

    SourceModel& m_;
    std::vector<Diagnostic>& errors_;
    std::string file_;
    // Name to declaration; pointers into m_.globals, which must not change size while the
    // assembler runs.
    std::map<std::string, VarDecl*> globals_;
    // The layout of program 0's data segment; only its sections and init values are used.
    PouType globals_type_;
    // Counts image bytes without the segment header; it is raised by each variable placed in the
    // image.
    uint32_t image_end_ = kImageModbusByte;  // image bytes in use (at least up to the Modbus area)
    // User POUs under their own names, firmware blocks under "#" plus their name, so the two never
    // share a key.
    std::map<std::string, PouType> types_;   // user tasks and blocks, firmware blocks
    // Bad initial values found while declaring types; added to the errors only after pass 1, so
    // they appear together with the code's mistakes.
    std::vector<Diagnostic> deferred_;
};

// ---------------------------------------------------------------------------------------------
// Globals and the process image.

// Process-image byte and bit of a variable AT a Modbus number.
void place_in_image(VarDecl& v)
{
    // Size in bytes of the type; a BOOL's may be 0, which is why image_end_ uses at least 1.
    const uint16_t size = v.type.size();
    uint32_t byte = 0;
    uint8_t bit = 0;
    auto bits = [&](uint32_t first, uint32_t last, uint32_t image_base, const char* what) {
        // Zero-based position in the area: coil 1 is index 0, discrete input 10001 is index 0.
        const uint32_t index = v.reg - first;
        if (v.reg_bit >= 0) fail(v.pos, std::string(what) + " are single bits: write AT " + std::to_string(v.reg) + " without '.bit'");
        if (v.type.base != Base::Bool) {
            // A non-BOOL in a bit area must fill whole bytes: coil 9 (index 8) is accepted, coil 5
            // (index 4) is refused.
            if (index % 8 != 0)
                fail(v.pos, v.type.name() + " AT " + std::to_string(v.reg) + ": a " + what +
                                " group must start at a multiple of 8 plus 1 (" + std::to_string(first) + ", " +
                                std::to_string(first + 8) + ", ...)");
            // The value's bits must end inside the area: a WORD at coil 4089 needs index 4088 + 16
            // > 4096 and is refused.
            if (index + size * 8u > last - first + 1)
                fail(v.pos, v.type.name() + " AT " + std::to_string(v.reg) + " reaches past the last of the " + what);
        }
        byte = image_base + index / 8;
        // A BOOL takes one bit of its byte; larger types start at bit 0.
        bit = static_cast<uint8_t>(v.type.base == Base::Bool ? index % 8 : 0);
    };
    auto words = [&](uint32_t first, uint32_t last, uint32_t image_base, const char* what) {
        const uint32_t index = v.reg - first;
        if (v.type.base == Base::Bool) {
            if (v.reg_bit < 0) fail(v.pos, "a BOOL in the " + std::string(what) + " names a bit: AT " + std::to_string(v.reg) + ".0 to .15");
            // Each register is two image bytes; bit 9 of the register at index 3 is byte 6 + 1,
            // bit 1.
            byte = image_base + 2 * index + static_cast<uint32_t>(v.reg_bit) / 8;
            bit = static_cast<uint8_t>(v.reg_bit % 8);
            return;
        }
        if (v.reg_bit >= 0) fail(v.pos, "only a BOOL names a bit of a register");
        if (v.type.base == Base::String) fail(v.pos, "a STRING cannot be placed in the register image");
        // A value takes (size + 1) / 2 registers: a DWORD at 49999 needs index 9998 + 2 > 9999 and
        // is refused.
        if (index + (size + 1u) / 2 > last - first + 1)
            fail(v.pos, v.type.name() + " AT " + std::to_string(v.reg) + " reaches past the last of the " + what);
        byte = image_base + 2 * index;
    };
    // Image byte 248 + i is byte i of the Modbus area: discrete inputs +0, input registers +512,
    // coils +8704, holding registers +9216.
    const uint32_t base = kImageModbusByte;
    // The Modbus number picks the area and with it the base in the image; any number outside the
    // four ranges is refused.
    if (v.reg >= 1 && v.reg <= 4096) bits(1, 4096, base + 8704, "coils");
    else if (v.reg >= 10001 && v.reg <= 14096) bits(10001, 14096, base, "discrete inputs");
    else if (v.reg >= 30001 && v.reg <= 31024) words(30001, 31024, base + 512, "input registers");
    else if (v.reg >= 40001 && v.reg <= 49999) words(40001, 49999, base + 9216, "holding registers");
    else
        fail(v.pos, "Modbus number " + std::to_string(v.reg) +
                        " is not a coil (1-4096), discrete input (10001-14096), input register (30001-31024) or "
                        "holding register (40001-49999)");
    v.offset = static_cast<uint16_t>(8 + byte);  // offsets count from the segment start
    // Non-zero only for a BOOL: its bit within the byte at `offset`.
    v.bit = bit;
}

void Assembler::layout_globals()
{
    globals_type_.name = "globals";
    // Variables start after the 8-byte segment header.
    uint32_t cursor = 8;
    std::array<std::vector<VarDecl*>, 4> by_section;
    for (auto& v : m_.globals) {
        try {
            // The first declaration of a name is kept; a second one is refused but the others are
            // still checked.
            if (!globals_.emplace(v.name, &v).second) fail(v.pos, "global '" + v.name + "' is declared twice");
            if (v.type.base == Base::Instance)
                fail(v.pos, "'" + v.type.pou + "' is not an elementary type: function-block instances belong to a task");
            if (v.in_image) {
                place_in_image(v);
                // offset - 8 turns the segment offset back into an image byte; the variable's end
                // raises the image size if it lies beyond it.
                image_end_ = std::max<uint32_t>(image_end_, v.offset - 8u + std::max<uint16_t>(v.type.size(), 1));
            } else {
                // Grouped by section so that each section is laid out in one run.
                by_section[static_cast<int>(v.section)].push_back(&v);
            }
        } catch (const SourceError& e) {
            error(e);
        }
    }
    // Globals: other and retentive sections only (no parameters, no handles).
    for (int s : {2, 3}) {
        uint32_t start = cursor;
        for (VarDecl* v : by_section[s]) {
            // Each variable is aligned to its type, and the section as a whole to 4.
            cursor = align_up(cursor, v->type.align());
            v->offset = static_cast<uint16_t>(cursor);
            cursor += v->type.size();
        }
        cursor = align_up(cursor, 4);
        // The position of the first global is used because a limit of the whole table has no line
        // of its own.
        if (cursor > 0xFFF0) {
            error({m_.globals.front().pos, "globals need more than 65535 bytes"});
            return;
        }
        auto& buf = globals_type_.init[s];
        // The section starts as zeros, so a variable without an initial value starts at 0.
        buf.assign(cursor - start, 0);
        for (VarDecl* v : by_section[s]) {
            try {
                Type t = v->type;
                std::vector<uint8_t> bytes;
                if (v->init) bytes = encode_value(*v->init, t);
                else if (t.base == Base::String) bytes = encode_value(Value{v->pos, Base::String, false, 0, 0, 0, ""}, t);
                // Offsets count from the segment start, so the section's start is taken off to
                // index the buffer.
                std::copy(bytes.begin(), bytes.end(), buf.begin() + (v->offset - start));
            } catch (const SourceError& e) {
                error(e);
            }
        }
        globals_type_.sec[s + 1] = static_cast<uint16_t>(cursor - start);
    }
}

// ---------------------------------------------------------------------------------------------
// Types: user tasks and blocks, and the firmware blocks their variables name.

void Assembler::declare_types()
{
    // All POUs are registered first, so a variable may name a block declared later in the source.
    for (auto& p : m_.pous) {
        try {
            if (types_.count(p.name)) fail(p.pos, "'" + p.display_name + "' is declared twice");
            // No user POU may take a firmware block's name, so the user types checked first below
            // never hide a firmware block.
            if (find_firmware_block(p.name))
                fail(p.pos, "'" + p.display_name + "' is the name of a firmware block");
            PouType t;
            t.name = p.name;
            t.pou = &p;
            types_.emplace(p.name, std::move(t));
        } catch (const SourceError& e) {
            error(e);
        }
    }
    for (const auto& p : m_.pous) {
        // A POU refused above (a second one of a name, a firmware block's name) has no type of its
        // own; its mistake is reported and its variables are not looked at.
        auto own = types_.find(p.name);
        // Refused POUs are skipped; their variables are not checked.
        if (own == types_.end() || own->second.pou != &p) continue;
        auto& self = own->second;
        std::set<std::string> names;
        for (const auto& v : p.vars) {
            try {
                if (!names.insert(v.name).second) fail(v.pos, "'" + v.name + "' is declared twice in " + p.display_name);
                if (v.init) {
                    // Bad initial values are reported together with the mistakes in the code.
                    try {
                        // Only a check: the bytes are made again when the sections are laid out.
                        encode_value(*v.init, v.type);
                    } catch (const SourceError& e) {
                        deferred_.push_back({file_, e.pos.line, e.pos.column, e.message});
                    }
                }
                // From here on only function-block instances: their types are looked up and
                // recorded as children.
                if (v.type.base != Base::Instance) continue;
                if (v.by_ref) fail(v.pos, "an inout parameter must have an elementary type");
                const PouType* child = nullptr;
                if (auto it = types_.find(v.type.pou); it != types_.end()) {
                    // Firmware entries have a null pou, so only user tasks are refused here.
                    if (it->second.pou && it->second.pou->kind == PouKind::Task)
                        fail(v.pos, "'" + v.type.pou + "' is a task, not a function block");
                    child = &it->second;
                } else if (auto fw = find_firmware_block(v.type.pou)) {
                    auto key = "#" + fw->name;
                    auto found = types_.find(key);
                    if (found == types_.end()) {
                        PouType ft;
                        ft.name = fw->name;
                        ft.firmware = true;
                        ft.fw = *fw;
                        // A 'firmware' section of the source gives the block its members and size,
                        // replacing those of the block tables.
                        if (auto decl = m_.block_layouts.find(fw->name); decl != m_.block_layouts.end()) {
                            ft.fw.members = decl->second.members;
                            // The end of the last member, never below 16.
                            uint16_t end = 16;
                            for (const auto& mem : ft.fw.members)
                                end = std::max<uint16_t>(end, static_cast<uint16_t>(mem.offset + mem.type.size()));
                            // An explicit SIZE wins; otherwise the members' end rounded up to 4,
                            // e.g. an end of 18 gives 20.
                            ft.fw.size = decl->second.size ? decl->second.size : align_up(end, 4);
                            if (ft.fw.size < end)
                                fail(v.pos, "firmware block '" + fw->display + "': SIZE " + std::to_string(ft.fw.size) +
                                                " is smaller than its parameters (" + std::to_string(end) + " bytes)");
                        }
                        // A firmware type is made once and shared by every instance of that block
                        // in every POU.
                        found = types_.emplace(key, std::move(ft)).first;
                    }
                    child = &found->second;
                } else {
                    fail(v.pos, "unknown type '" + v.type.pou + "'");
                }
                // children and child_types are parallel: index i of one belongs to index i of the
                // other.
                self.children.push_back(&v);
                self.child_types.push_back(child);
            } catch (const SourceError& e) {
                error(e);
            }
        }
    }
    for (const auto& [name, fw] : m_.block_layouts)
        if (!find_firmware_block(name))
            errors_.push_back({file_, 0, 0, "firmware block '" + name + "' is not in the controller's block tables"});
}

void Assembler::check_recursion()
{
    // Depth-first search with states: a type reached again while still "visiting" lies on a cycle.
    std::map<const PouType*, int> state;  // 1 visiting, 2 done
    std::function<void(const PouType*, Pos)> visit = [&](const PouType* t, Pos pos) {
        if (state[t] == 2) return;
        // `pos` is the declaration of the instance that closed the cycle.
        if (state[t] == 1) fail(pos, "function block '" + t->name + "' contains an instance of itself");
        state[t] = 1;
        for (size_t i = 0; i < t->children.size(); ++i) visit(t->child_types[i], t->children[i]->pos);
        state[t] = 2;
    };
    for (const auto& p : m_.pous) {
        try {
            // Types are shared, so a type already "done" through an earlier POU is not walked
            // again.
            visit(&types_[p.name], p.pos);
        } catch (const SourceError& e) {
            error(e);
            // The first cycle ends the check; the later POUs would only report the same cycle
            // again.
            return;
        }
    }
}

void Assembler::layout(PouType& t)
{
    if (t.firmware) {
        // A firmware block's data is one section of its size without the 8-byte header.
        t.sec = {static_cast<uint16_t>(t.fw.size - 8), 0, 0, 0, 0};
        t.init[0].assign(t.sec[0], 0);
        // A STRING parameter starts as an empty string with its size word: a store into a
        // string without one is refused by the controller.
        for (const auto& m : t.fw.members) {
            // Members outside the block's data are left out, so the copy below stays inside the
            // buffer.
            if (m.type.base != Base::String || m.offset < 8 || m.offset + m.type.size() > t.fw.size) continue;
            const auto bytes = encode_value(Value{{}, Base::String, false, 0, 0, 0, ""}, m.type);
            std::copy(bytes.begin(), bytes.end(), t.init[0].begin() + (m.offset - 8));
        }
        return;
    }
    Pou& p = *t.pou;
    // Starts after the segment header, like the globals.
    uint32_t cursor = 8;
    // Lays out one section from the cursor and fills init[index]; it returns the section size, a
    // multiple of 4.
    auto place_section = [&](Section s, int index) {
        const uint32_t start = cursor;
        std::vector<VarDecl*> vars;
        for (auto& v : p.vars)
            if (v.section == s && v.type.base != Base::Instance) vars.push_back(&v);
        for (VarDecl* v : vars) {
            // An inout parameter holds a 4-byte reference, aligned to 4, whatever its type.
            const uint16_t size = v->by_ref ? 4 : v->type.size();
            cursor = align_up(cursor, v->by_ref ? 4 : v->type.align());
            v->offset = static_cast<uint16_t>(cursor);
            cursor += size;
        }
        cursor = align_up(cursor, 4);
        if (cursor > 0xFFF0) fail(p.pos, "instance data of '" + p.display_name + "' exceeds 65535 bytes");
        auto& buf = t.init[index];
        buf.assign(cursor - start, 0);
        for (const VarDecl* v : vars) {
            // A reference slot keeps zeros; the value it points to is not part of this data.
            if (v->by_ref) continue;
            std::vector<uint8_t> bytes;
            if (v->init) bytes = encode_value(*v->init, v->type);
            else if (v->type.base == Base::String) bytes = encode_value(Value{v->pos, Base::String, false, 0, 0, 0, ""}, v->type);
            std::copy(bytes.begin(), bytes.end(), buf.begin() + (v->offset - start));
        }
        return static_cast<uint16_t>(cursor - start);
    };
    t.sec[0] = place_section(Section::InOut, 0);
    t.sec[1] = place_section(Section::RetainInOut, 1);
    // The handle section must follow the two in-out sections; the descriptor and key offsets
    // written by the code count from here.
    t.handle_start = static_cast<uint16_t>(cursor);
    // Needs the keys from pass 1: 2 children and 3 keys give 8 + 6 = 14 bytes, rounded up to 16.
    cursor += 4 * t.children.size() + 2 * t.keys.size();
    cursor = align_up(cursor, 4);
    t.sec[2] = static_cast<uint16_t>(cursor - t.handle_start);
    t.sec[3] = place_section(Section::Other, 2);
    t.sec[4] = place_section(Section::RetainOther, 3);
}

// ---------------------------------------------------------------------------------------------
// Operands.

uint16_t Assembler::key_slot(PouType& t, Key k, Pos pos, bool final)
{
    // The same key always gets the same slot, so a POU that uses one global many times needs one
    // handle.
    auto it = std::find(t.keys.begin(), t.keys.end(), k);
    if (it == t.keys.end()) {
        // Pass 2 sees the same operands as pass 1, so every key must already be in the list.
        if (final) fail(pos, "internal error: handle not collected");
        // In pass 1 the slot is not known yet; the placeholder 0 has the same size as the real
        // slot, so the code length does not change.
        t.keys.push_back(k);
        return 0;
    }
    // With handle_start 20, 2 children and key index 1 the slot is 20 + 8 + 2 = 30.
    return static_cast<uint16_t>(t.handle_start + 4 * t.children.size() + 2 * (it - t.keys.begin()));
}

Ref Assembler::resolve(PouType& t, const Operand& op, bool final)
{
    Ref r;
    r.name = op.name;
    // Only called for the POUs of the source, which always have a pou.
    const Pou& p = *t.pou;
    const auto dot = op.name.find('.');
    const std::string head = op.name.substr(0, dot);
    const VarDecl* local = nullptr;
    // The last match wins; duplicate names were already refused.
    for (const auto& v : p.vars)
        if (v.name == head) local = &v;
    if (dot == std::string::npos) {
        if (local) {
            r.type = local->type;
            if (local->type.base == Base::Instance) {
                r.kind = Ref::Instance;
                auto idx = std::find(t.children.begin(), t.children.end(), local) - t.children.begin();
                // The instance's descriptor offset, from its index among the children.
                r.a = t.descriptor(static_cast<size_t>(idx));
            } else if (local->by_ref) {
                r.kind = Ref::Byref;
                r.stored_ref = true;
                r.a = local->offset;
            } else {
                r.kind = Ref::Near;
                r.a = local->offset;
            }
            return r;
        }
        if (auto g = globals_.find(head); g != globals_.end()) {
            const VarDecl& v = *g->second;
            r.kind = Ref::Far;
            r.type = v.type;
            r.b = v.offset;
            // Image globals are keyed by their bit too, so each bit takes its own handle; all
            // other globals share one handle to the data segment.
            r.a = v.in_image ? key_slot(t, {kPgm0ProcImageSeg, v.bit}, op.pos, final)
                             : key_slot(t, {kPgm0DataSeg, 0}, op.pos, final);
            return r;
        }
        if (p.labels.count(head)) fail(op.pos, "'" + head + "' is a label, not a variable");
        fail(op.pos, "unknown variable '" + head + "'");
    }
    const std::string member = op.name.substr(dot + 1);
    // Only one level: a member of a member is not reachable.
    if (member.find('.') != std::string::npos)
        fail(op.pos, "'" + op.name + "': only members of this POU's own instances are reachable");
    if (!local) fail(op.pos, "unknown instance '" + head + "'");
    if (local->type.base != Base::Instance) fail(op.pos, "'" + head + "' is a " + local->type.name() + ", it has no members");
    auto idx = static_cast<size_t>(std::find(t.children.begin(), t.children.end(), local) - t.children.begin());
    const PouType& child = *t.child_types[idx];
    r.kind = Ref::Far;
    // `a` names the child through its descriptor, `b` is the member's offset in the child's data.
    r.a = t.descriptor(idx);
    if (child.firmware) {
        std::string list;
        for (const auto& mem : child.fw.members) {
            if (mem.name == member) {
                r.b = mem.offset;
                r.type = mem.type;
                return r;
            }
            // Collects the parameter names for the message below.
            list += (list.empty() ? "" : ", ") + mem.name;
        }
        fail(op.pos, "firmware block " + child.fw.display + " has no parameter '" + member + "'" +
                         (list.empty() ? " (describe its parameters with a 'firmware' section)" : " (it has " + list + ")"));
    }
    for (const auto& v : child.pou->vars) {
        if (v.name != member) continue;
        if (v.type.base == Base::Instance) fail(op.pos, "'" + op.name + "' is an instance inside another instance");
        r.b = v.offset;
        r.type = v.type;
        if (v.by_ref) {
            // The member's own 4 bytes: the stored reference.
            r.type = Type{Base::Dword, 0, ""};
        }
        return r;
    }
    fail(op.pos, "function block " + child.pou->display_name + " has no variable '" + member + "'");
}

// Whether a variable of `type` may be moved by an instruction of width `w`.
bool width_fits(Width w, const Type& type, bool stored_ref)
{
    // A stored reference counts as 4 bytes.
    const uint16_t size = stored_ref ? 4 : type.size();
    switch (w) {
    case Width::None:
    case Width::Array: return true;
    // A stored reference is never a BOOL, whatever type it refers to.
    case Width::Bit: return type.base == Base::Bool && !stored_ref;
    case Width::B1: return size == 1;
    case Width::B2: return size == 2;
    case Width::B4: return size == 4;
    case Width::B8: return size == 8;
    case Width::Any:
    // Any and String forms take only a STRING.
    case Width::String: return type.base == Base::String && !stored_ref;
    }
    return false;
}

const char* width_text(Width w)
{
    switch (w) {
    case Width::Bit: return "a BOOL";
    case Width::B1: return "a 1-byte";
    case Width::B2: return "a 2-byte";
    case Width::B4: return "a 4-byte";
    case Width::B8: return "an 8-byte";
    case Width::Any:
    case Width::String: return "a STRING";
    default: return "any";
    }
}

int64_t integer_operand(const Operand& op, int64_t lo, int64_t hi, const char* what)
{
    if (op.is_name) fail(op.pos, std::string("expected ") + what + ", found '" + op.name + "'");
    // Typed and real constants are refused; `lo` and `hi` are inclusive.
    if (op.value.type || op.value.is_real) fail(op.pos, std::string("expected ") + what + " (a plain integer)");
    if (op.value.i < lo || op.value.i > hi)
        fail(op.pos, std::string(what) + " must be " + std::to_string(lo) + ".." + std::to_string(hi));
    return op.value.i;
}

// The bytes of a constant operand for a CONST form of `size` bytes.
std::vector<uint8_t> constant_bytes(const Operand& op, size_t size)
{
    if (op.is_name) fail(op.pos, "expected a constant, found '" + op.name + "'");
    const Value& v = op.value;
    if (v.type) {
        Type t = natural_type(v);
        // A typed constant must match the load exactly: an INT constant fits only a 2-byte load.
        if (t.base == Base::String || t.size() != size)
            fail(op.pos, t.name() + " constant does not fit a " + std::to_string(size) + "-byte load");
        return encode_value(v, t);
    }
    if (v.is_real) {
        Type t{size == 8 ? Base::Lreal : Base::Real, 0, ""};
        if (size != 4 && size != 8) fail(op.pos, "a real number needs a 4-byte (REAL) or 8-byte (LREAL) load");
        return encode_value(v, t);
    }
    const unsigned bits = static_cast<unsigned>(size * 8);
    // The range takes both signed and unsigned values: 1 byte accepts -128 to 255, 2 bytes -32768
    // to 65535.
    const int64_t lo = bits >= 64 ? INT64_MIN : -(int64_t{1} << (bits - 1));
    const int64_t hi = bits >= 64 ? INT64_MAX : static_cast<int64_t>((uint64_t{1} << bits) - 1);
    // An 8-byte load takes any value an int64 can hold.
    if (bits < 64 && (v.i < lo || v.i > hi))
        fail(op.pos, "value " + std::to_string(v.i) + " does not fit " + std::to_string(size) + " byte" + (size > 1 ? "s" : ""));
    std::vector<uint8_t> out(size);
    // Lowest byte first, in two's complement: -1 in 2 bytes is FF FF.
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(static_cast<uint64_t>(v.i) >> (8 * i));
    return out;
}

uint8_t type_code_operand(const Operand& op)
{
    // A type name gives its code, a number is taken as the code itself (0 to 255).
    if (op.is_name) {
        auto b = elementary(op.name);
        if (!b) fail(op.pos, "'" + op.name + "' is not an elementary type");
        return Type{*b, 0, ""}.code();
    }
    return static_cast<uint8_t>(integer_operand(op, 0, 255, "a type code"));
}

void Assembler::encode(PouType& t, const Instr& in, std::vector<uint8_t>& out, bool final)
{
    const std::string& mn = in.mnemonic;
    if (mn == "DB") {
        if (in.operands.empty()) fail(in.pos, "DB needs at least one byte");
        // Raw bytes: -128 to 255, a negative byte stored as its two's complement.
        for (const auto& op : in.operands) out.push_back(static_cast<uint8_t>(integer_operand(op, -128, 255, "a byte")));
        return;
    }
    // These mnemonics have no fixed opcode: the instruction follows from the operand's mode and
    // size.
    static const std::set<std::string> generic = {"LD", "LDN", "ST", "STN", "S", "R", "LDS", "LDNS"};
    if (generic.count(mn)) {
        if (in.operands.size() != 1) fail(in.pos, mn + " takes one operand");
        const Operand& op = in.operands[0];
        std::string name;
        if (!op.is_name) {
            // Only loads take a constant.
            if (mn != "LD" && mn != "LDS") fail(op.pos, mn + " needs a variable, not a constant");
            Type ty = natural_type(op.value);
            // An untyped integer outside the 32-bit range takes the 8-byte form; its bytes are
            // still the integer's, as constant_bytes encodes it.
            if (!op.value.type && !op.value.is_real && (op.value.i < INT32_MIN || op.value.i > UINT32_MAX)) ty.base = Base::Lreal;
            // A BOOL constant has an instruction of its own for TRUE and FALSE without operand
            // bytes.
            if (ty.base == Base::Bool) name = mn + (op.value.i ? "_CONST_TRUE" : "_CONST_FALSE");
            else if (ty.base == Base::String) name = mn + "_CONST_ANY";
            else name = mn + "_CONST_" + std::to_string(ty.size());
            const OpInfo* o = find_op(name);
            if (ty.base == Base::Bool) {
                out.push_back(o->code);
                return;
            }
            encode_op(t, *o, in, {}, out, final);
            return;
        }
        Ref r = resolve(t, op, final);
        if (r.kind == Ref::Instance)
            fail(op.pos, "'" + op.name + "' is a function-block instance: name a parameter (" + op.name + ".Q) or CAL it");
        // Instance references were refused above, so Byref is the only other mode left.
        const char* mode = r.kind == Ref::Near ? "NEAR" : r.kind == Ref::Far ? "FAR" : "BYREF";
        std::string size;
        const bool negated = mn == "LDN" || mn == "STN" || mn == "LDNS";
        if (r.type.base == Base::Bool) size = "BIT";
        else if (r.type.base == Base::String) {
            if (negated || mn == "S" || mn == "R") fail(op.pos, mn + " does not take a STRING");
            // A store into a STRING has its own instruction; loads take the ANY form.
            size = (mn == "ST") ? "STRING" : "ANY";
        } else size = std::to_string(r.type.size());
        if ((mn == "S" || mn == "R") && r.type.base != Base::Bool)
            fail(op.pos, mn + " sets or resets a BOOL; '" + op.name + "' is a " + r.type.name());
        // A load of a local INT becomes LD_NEAR_2, a store into a global BOOL ST_FAR_BIT.
        name = mn + "_" + mode + "_" + size;
        if (size == "STRING") name = std::string("ST_") + mode + "_STRING";
        const OpInfo* o = find_op(name);
        if (!o) fail(op.pos, "no instruction " + name + " for '" + op.name + "'");
        // The resolved operand is passed on so encode_op does not resolve it again, which would
        // collect the same key a second time.
        std::vector<Ref*> pre{&r};
        encode_op(t, *o, in, pre, out, final);
        return;
    }
    // Any other mnemonic names its instruction directly.
    const OpInfo* o = find_op(mn);
    if (!o) fail(in.pos, "unknown mnemonic '" + mn + "'");
    encode_op(t, *o, in, {}, out, final);
}

void Assembler::encode_op(PouType& t, const OpInfo& o, const Instr& in, const std::vector<Ref*>& pre,
                          std::vector<uint8_t>& out, bool final)
{
    // Two-byte opcodes write their prefix first.
    if (o.prefix) out.push_back(o.prefix);
    out.push_back(o.code);
    const auto& ops = in.operands;
    const std::string mn(o.name);
    auto count = [&](size_t n, const char* what) {
        if (ops.size() != n) fail(in.pos, mn + " takes " + what);
    };
    auto word = [&](uint16_t w) { le_append16(out, w); };
    // A data operand of mode `kind`: a resolved name of that mode, or numbers.
    auto data = [&](Ref::Kind kind, size_t first) {
        const Operand& op = ops.at(first);
        if (op.is_name) {
            // The reference resolved by encode is used for the first operand.
            Ref r = pre.empty() ? resolve(t, op, final) : *pre[0];
            const char* want = kind == Ref::Near ? "NEAR" : kind == Ref::Far ? "FAR" : "BYREF";
            if (r.kind == Ref::Instance)
                fail(op.pos, "'" + op.name + "' is a function-block instance: name one of its parameters");
            // A NEAR form on an inout parameter addresses its own 4-byte slot, the stored
            // reference, as a DWORD.
            if (r.kind == Ref::Byref && kind == Ref::Near) {
                r.kind = Ref::Near;  // the stored reference itself, 4 bytes
                r.type = Type{Base::Dword, 0, ""};
                r.stored_ref = false;
            }
            if (r.kind != kind) {
                const char* is = r.kind == Ref::Near ? "a variable of this POU (NEAR)"
                                 : r.kind == Ref::Far ? "outside this POU's data (FAR)"
                                                      : "an inout reference (BYREF)";
                fail(op.pos, mn + " is a " + want + " form, but '" + op.name + "' is " + is);
            }
            if (!width_fits(o.width, r.type, false))
                fail(op.pos, mn + " moves " + width_text(o.width) + " value, but '" + op.name + "' is " + r.type.name());
            word(r.a);
            if (kind == Ref::Far) word(r.b);
            return first + 1;
        }
        // With numbers in place of a name: NEAR and BYREF take one offset, FAR a slot and an
        // offset.
        word(static_cast<uint16_t>(integer_operand(op, 0, 0xFFFF, kind == Ref::Far ? "a handle slot" : "an offset")));
        if (kind == Ref::Far) {
            if (ops.size() <= first + 1) fail(in.pos, mn + " takes a FAR variable or two numbers: slot, offset");
            word(static_cast<uint16_t>(integer_operand(ops[first + 1], 0, 0xFFFF, "an offset")));
            return first + 2;
        }
        return first + 1;
    };
    auto instance_operand = [&](const Operand& op) {
        if (!op.is_name) return static_cast<uint16_t>(integer_operand(op, 0, 0xFFFF, "an offset"));
        Ref r = resolve(t, op, final);
        if (r.kind != Ref::Instance) fail(op.pos, "'" + op.name + "' is not a function-block instance");
        return r.a;
    };
    auto bit_operand = [&](size_t i) {
        if (i >= ops.size()) fail(in.pos, mn + " needs a bit number after its address");
        out.push_back(static_cast<uint8_t>(integer_operand(ops[i], 0, 31, "a bit number")));
        if (i + 1 != ops.size()) fail(ops[i + 1].pos, "too many operands for " + mn);
    };
    switch (o.form) {
    case Form::None:
    case Form::Ind: count(0, "no operands"); return;
    case Form::Near:
    case Form::Byref:
        if (ops.size() != 1) fail(in.pos, mn + " takes one operand");
        data(o.form == Form::Near ? Ref::Near : Ref::Byref, 0);
        return;
    case Form::Far:
        if (ops.empty() || ops.size() > 2) fail(in.pos, mn + " takes a FAR variable or two numbers: slot, offset");
        // data returns the index after the address, which must be the end of the operands.
        if (data(Ref::Far, 0) != ops.size()) fail(ops.back().pos, "too many operands for " + mn);
        return;
    case Form::Const1:
    case Form::Const2:
    case Form::Const4:
    case Form::Const8: {
        count(1, "one constant");
        const size_t n = IpOperandBytes(o.form);
        auto bytes = constant_bytes(ops[0], n);
        out.insert(out.end(), bytes.begin(), bytes.end());
        return;
    }
    case Form::ConstAny: {
        count(1, "one STRING constant");
        const Operand& op = ops[0];
        if (op.is_name || op.value.type != Base::String) fail(op.pos, mn + " takes a quoted text");
        if (op.value.s.size() > 1000) fail(op.pos, "text constant is longer than 1000 characters");
        // The word counts itself, the text and the closing zero: "AB" gives 2 + 2 + 1 = 5.
        word(static_cast<uint16_t>(op.value.s.size() + 3));
        out.insert(out.end(), op.value.s.begin(), op.value.s.end());
        out.push_back(0);
        return;
    }
    case Form::Target: {
        count(1, "one jump target");
        const Operand& op = ops[0];
        if (!op.is_name) {
            word(static_cast<uint16_t>(integer_operand(op, 0, 0xFFFF, "a code position")));
            return;
        }
        auto it = t.pou->labels.find(op.name);
        if (it == t.pou->labels.end()) fail(op.pos, "unknown label '" + op.name + "'");
        uint16_t position = 0;
        // Pass 1 writes 0; pass 2 takes the label's instruction from the offsets of pass 1, plus
        // the 8-byte segment header.
        if (final) {
            const size_t idx = it->second.first;
            // A label on instruction 3 at code offset 12 jumps to 20; a label past the last
            // instruction jumps to the end of the code.
            position = static_cast<uint16_t>(8 + (idx < t.instr_offsets.size() ? t.instr_offsets[idx] : t.code.size()));
        }
        word(position);
        return;
    }
    case Form::Call:
    case Form::Handle: count(1, "one function-block instance"); word(instance_operand(ops[0])); return;
    // A word may be written signed or unsigned, -32768 to 65535.
    case Form::Word: count(1, "one number"); word(static_cast<uint16_t>(integer_operand(ops[0], -32768, 0xFFFF, "a word"))); return;
    case Form::TwoTypes:
        count(2, "two types: source, destination");
        out.push_back(type_code_operand(ops[0]));
        out.push_back(type_code_operand(ops[1]));
        return;
    case Form::RefSlot: {
        count(1, "one stored reference");
        const Operand& op = ops[0];
        if (!op.is_name) {
            word(static_cast<uint16_t>(integer_operand(op, 0, 0xFFFF, "an offset")));
            return;
        }
        Ref r = resolve(t, op, final);
        // Only an inout parameter of this POU holds a stored reference.
        if (!r.stored_ref) fail(op.pos, "'" + op.name + "' is not an inout reference of this POU");
        word(r.a);
        return;
    }
    case Form::BitrefNear:
    case Form::BitrefByref:
        if (ops.empty()) fail(in.pos, mn + " takes an address and a bit number");
        // The address first, then the bit number after it.
        bit_operand(data(o.form == Form::BitrefNear ? Ref::Near : Ref::Byref, 0));
        return;
    case Form::BitrefFar: {
        if (ops.empty()) fail(in.pos, mn + " takes a FAR address and a bit number");
        bit_operand(data(Ref::Far, 0));
        return;
    }
    case Form::BitrefInd: count(1, "one bit number"); out.push_back(static_cast<uint8_t>(integer_operand(ops[0], 0, 31, "a bit number"))); return;
    case Form::SubOpcode: count(1, "one sub-opcode"); out.push_back(static_cast<uint8_t>(integer_operand(ops[0], 0, 255, "a sub-opcode"))); return;
    }
}

void Assembler::encode_pou(PouType& t, bool final)
{
    std::vector<uint8_t> code;
    std::vector<uint16_t> offsets;
    for (const auto& in : t.pou->code) {
        // Each instruction's offset is recorded before it is encoded, so an instruction that fails
        // still has one and the indexes stay in step with the code.
        offsets.push_back(static_cast<uint16_t>(std::min<size_t>(code.size(), 0xFFFF)));
        // A failing instruction is reported and the next one still encoded, so one pass reports
        // all bad instructions.
        try {
            encode(t, in, code, final);
        } catch (const SourceError& e) {
            error(e);
        }
        // The code and the 8-byte header must fit one segment.
        if (code.size() > 0xFFFF - 8) {
            error({in.pos, "code of '" + t.pou->display_name + "' exceeds a segment (65527 bytes)"});
            return;
        }
    }
    t.code = std::move(code);
    // Pass 2 jumps use these offsets from pass 1; pass 2 writes the same values because each
    // instruction keeps its size.
    t.instr_offsets = std::move(offsets);
}

// ---------------------------------------------------------------------------------------------
// Variable table: globals, process-image variables and every task's own variables.

std::vector<uint8_t> Assembler::build_var_table(const std::vector<std::pair<const Pou*, uint16_t>>& mains,
                                                const std::vector<InstanceVars>& instances)
{
    // The first two bytes are the record count, written at the end.
    std::vector<uint8_t> payload(2, 0);
    uint16_t count = 0;
    auto record = [&](const std::string& name, const std::string& path, const Type& type, uint16_t prog, uint16_t seg,
                      uint16_t off, uint16_t bit, uint16_t scope) {
        // Each record begins with its own size word, filled in once the record is complete.
        std::vector<uint8_t> r(2, 0);
        le_append16(r, static_cast<uint16_t>(name.size()));
        r.insert(r.end(), name.begin(), name.end());
        le_append16(r, static_cast<uint16_t>(path.size()));
        r.insert(r.end(), path.begin(), path.end());
        // Type word, size, program, segment, offset, bit and scope, in that order.
        for (uint16_t w : {var_type_word(type), type.size(), prog, seg, off, bit, scope}) le_append16(r, w);
        put16(r, 0, static_cast<uint16_t>(r.size()));
        payload.insert(payload.end(), r.begin(), r.end());
        ++count;
    };
    for (const auto& v : m_.globals) {
        // Scope 1 marks image variables, 0 other globals, 2 a task's own variables and 3 members
        // of instances.
        if (v.in_image) record(v.name, m_.resource, v.type, 0, kPgm0ProcImageSeg, v.offset, v.bit, 1);
        else record(v.name, m_.resource, v.type, 0, kPgm0DataSeg, v.offset, 0, 0);
    }
    // Program k + 1 is the k-th task, as numbered in run.
    for (size_t k = 0; k < mains.size(); ++k)
        for (const auto& v : mains[k].first->vars)
            if (v.type.base != Base::Instance && !v.by_ref)
                record(v.name, mains[k].first->name, v.type, static_cast<uint16_t>(k + 1), mains[k].second, v.offset, 0, 2);
    // Members of the instances inside tasks (TASK.T1.ET): the variables of a block of our own,
    // the known parameters of a firmware block.
    for (const auto& inst : instances) {
        if (inst.type->firmware) {
            for (const auto& m : inst.type->fw.members) record(m.name, inst.path, m.type, inst.prog, inst.seg, m.offset, 0, 3);
        } else if (inst.type->pou != nullptr) {
            for (const auto& v : inst.type->pou->vars)
                if (v.type.base != Base::Instance && !v.by_ref) record(v.name, inst.path, v.type, inst.prog, inst.seg, v.offset, 0, 3);
        }
    }
    put16(payload, 0, count);
    return payload;
}

// ---------------------------------------------------------------------------------------------
// The resource.

uint32_t fnv1a(uint32_t h, const std::vector<uint8_t>& bytes)
{
    // FNV-1a with its 32-bit prime; run starts it from the FNV offset basis and chains it over
    // every segment.
    for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
    return h;
}

std::optional<Resource> Assembler::run(std::string& map, std::vector<LineInfo>& lines)
{
    layout_globals();
    declare_types();
    // Checking recursion needs every type, so it waits until declaring them has succeeded.
    if (!errors_.empty()) return std::nullopt;
    check_recursion();
    if (!errors_.empty()) return std::nullopt;

    std::vector<const Pou*> tasks;
    for (const auto& p : m_.pous)
        if (p.kind == PouKind::Task) tasks.push_back(&p);
    if (tasks.empty()) {
        errors_.push_back({file_, 1, 1, "the resource has no task"});
        return std::nullopt;
    }
    // Pass 1 collects the far handles each POU needs and the positions of its instructions.
    for (const auto& p : m_.pous) encode_pou(types_[p.name], false);
    errors_.insert(errors_.end(), deferred_.begin(), deferred_.end());
    if (!errors_.empty()) return std::nullopt;
    // Every type, firmware blocks included, is laid out; a POU whose data is too large is reported
    // and the others still checked.
    for (auto& [name, t] : types_) {
        try {
            layout(t);
        } catch (const SourceError& e) {
            error(e);
        }
    }
    if (!errors_.empty()) return std::nullopt;
    for (const auto& p : m_.pous) {
        auto& t = types_[p.name];
        // Pass 2 with the real offsets and slots; its code is what goes into the segments.
        encode_pou(t, true);
        if (p.code.empty()) {
            errors_.push_back({file_, p.pos.line, p.pos.column, "'" + p.display_name + "' has no code (end it with RET)"});
            continue;
        }
        const std::string& last = p.code.back().mnemonic;
        // A POU must not run off the end of its code.
        if (last != "RET" && last != "JMP")
            errors_.push_back({file_, p.code.back().pos.line, p.code.back().pos.column,
                               "the last instruction of '" + p.display_name + "' must be RET or JMP"});
    }
    if (!errors_.empty()) return std::nullopt;

    Resource res;
    struct Entry {
        std::string name;
        // One task-definition entry: the program's number, task type, priority, highest segment
        // number, segment count and main instance, as written below.
        uint16_t number, type, priority, max_seg, segs, main;
        uint32_t interval;
        uint16_t inst_stack, ae_entries, ae_bytes, ext_ae;
    };
    std::vector<Entry> entries;

    // Program 0: the globals instance (linker table, code, init), the process image (created by
    // the controller) and the variable table.
    Program p0;
    p0.number = 0;
    const Pos nowhere{1, 1};
    {
        // Program 0 has one linker entry: the globals data segment, built from its init segment,
        // with no handles.
        std::vector<uint8_t> linker(kSegLinkerEntryHeadSize, 0);
        // Entry: its size, the data segment to build, its init segment (tSegLinkerTableEntry).
        put16(linker, 0, kSegLinkerEntryHeadSize);
        put16(linker, 2, kPgm0DataSeg);
        put16(linker, 4, kPgm0InitSeg);
        auto seg = make_segment(kPlcSegInstanceTable, 0, 8, linker, nowhere, "linker table");
        // The count sits in the segment header, so it is written after make_segment.
        put16(seg, kSegLinkerOffCount, 1);
        p0.segments.push_back({kPgm0LinkerSeg, seg});
        // The globals' code is a single RET; the code and init segments name each other as their
        // secundary.
        p0.segments.push_back({kPgm0CodeSeg, make_segment(kPlcSegCode, kPgm0InitSeg, 8, {kOpRet}, nowhere, "code")});
        std::vector<uint8_t> values;
        for (int s = 0; s < 4; ++s) values.insert(values.end(), globals_type_.init[s].begin(), globals_type_.init[s].end());
        auto init = make_segment(kPlcSegInit, kPgm0CodeSeg, kSegInitMinHeaderSize, values, nowhere, "globals");
        // The section sizes go into the init header; the values in the payload follow in the same
        // section order.
        for (int s = 0; s < 5; ++s) put16(init, kSegInitOffSections + 2 * s, globals_type_.sec[s]);
        p0.segments.push_back({kPgm0InitSeg, init});
    }
    entries.push_back({m_.resource, 0, kTaskGlobals, 0, kPgm0MaxSeg, 4, kPgm0DataSeg, 0, 4, 8, 32, 32});
    map += "program 0 " + m_.resource + ": linker 1, process image 2 (" + std::to_string(8 + image_end_) +
           " bytes), code 4, init 5, globals 6, variable table 8\n";

    std::vector<std::pair<const Pou*, uint16_t>> mains;
    std::vector<InstanceVars> member_insts;
    std::set<const PouType*> lined;  // POU types whose lines are listed (first instance)
    for (size_t k = 0; k < tasks.size(); ++k) {
        const Pou& task = *tasks[k];
        const uint16_t number = static_cast<uint16_t>(k + 1);
        // Each task numbers its segments from above program 0's highest.
        uint32_t next = kPgm0MaxSeg + 1;
        Program prog;
        prog.number = number;
        const uint16_t linker_seg = static_cast<uint16_t>(next++);
        // POU types in first-use order, each with its code and init segment.
        std::vector<const PouType*> used;
        std::map<const PouType*, std::pair<uint16_t, uint16_t>> segs;
        // Gives each type used in this task one code and one init segment, in first-use order,
        // however many instances it has.
        std::function<void(const PouType*)> collect = [&](const PouType* t) {
            if (segs.count(t)) return;
            segs[t] = {static_cast<uint16_t>(next), static_cast<uint16_t>(next + 1)};
            next += 2;
            used.push_back(t);
            for (const PouType* c : t->child_types) collect(c);
        };
        collect(&types_[task.name]);
        // Instances in depth-first order, the task's own first.
        struct Inst {
            const PouType* type;
            uint16_t seg;
            std::vector<uint16_t> children;
            std::string path;
        };
        std::vector<Inst> insts;
        // Each instance gets its own data segment, numbered after all code and init segments; it
        // returns the instance's index in `insts`.
        std::function<size_t(const PouType*, std::string)> instantiate = [&](const PouType* t, std::string path) {
            size_t me = insts.size();
            insts.push_back({t, static_cast<uint16_t>(next++), {}, path});
            // Segment numbers must stay below the limit checked here.
            if (next > 0xFFF0) fail(task.pos, "task '" + task.display_name + "' has too many instances");
            for (size_t i = 0; i < t->children.size(); ++i) {
                size_t c = instantiate(t->child_types[i], path + "." + t->children[i]->name);
                // The children's segments in declaration order, the order of their descriptors.
                insts[me].children.push_back(insts[c].seg);
            }
            return me;
        };
        try {
            instantiate(&types_[task.name], task.name);
        } catch (const SourceError& e) {
            error(e);
            return std::nullopt;
        }
        // The highest segment number this program uses.
        const uint16_t max_seg = static_cast<uint16_t>(next - 1);
        map += "program " + std::to_string(number) + " " + task.display_name + ": linker " + std::to_string(linker_seg);

        // Linker table: one entry per instance with its handle bytes.
        std::vector<uint8_t> table;
        for (const auto& inst : insts) {
            const PouType& t = *inst.type;
            std::vector<uint8_t> e(kSegLinkerEntryHeadSize, 0);
            put16(e, 2, inst.seg);
            // The instance's own data segment, and the init segment of its type that builds it.
            put16(e, 4, segs[&t].second);
            for (size_t i = 0; i < t.children.size(); ++i) {
                le_append16(e, inst.children[i]);
                // For each child its data segment and, for a firmware block, the block number; 0
                // for a block of the source.
                le_append16(e, t.child_types[i]->firmware ? t.child_types[i]->fw.number : 0);
            }
            // The far handles follow the descriptors, in the order key_slot gave their slots.
            for (const Key& key : t.keys) le_append16(e, static_cast<uint16_t>(key.seg | key.bit << 13));
            // Padded to the handle section's size, so the entry covers all of the instance's
            // handle bytes.
            e.resize(kSegLinkerEntryHeadSize + t.sec[2], 0);
            put16(e, 0, static_cast<uint16_t>(e.size()));
            table.insert(table.end(), e.begin(), e.end());
        }
        std::vector<uint8_t> linker;
        try {
            linker = make_segment(kPlcSegInstanceTable, 0, 8, table, task.pos, "linker table of '" + task.display_name + "'");
        } catch (const SourceError& e) {
            error(e);
            return std::nullopt;
        }
        // One linker entry per instance, the task's own first.
        put16(linker, kSegLinkerOffCount, static_cast<uint16_t>(insts.size()));
        prog.segments.push_back({linker_seg, linker});
        for (const PouType* t : used) {
            auto [code_seg, init_seg] = segs[t];
            // A firmware block gets a code segment holding a single RET.
            std::vector<uint8_t> code = t->firmware ? std::vector<uint8_t>{kOpRet} : t->code;
            std::vector<uint8_t> values;
            for (int s = 0; s < 4; ++s) values.insert(values.end(), t->init[s].begin(), t->init[s].end());
            try {
                prog.segments.push_back({code_seg, make_segment(kPlcSegCode, init_seg, 8, code, task.pos, "code of " + t->name)});
                auto init = make_segment(kPlcSegInit, code_seg, kSegInitMinHeaderSize, values, task.pos, "init values of " + t->name);
                for (int s = 0; s < 5; ++s) put16(init, kSegInitOffSections + 2 * s, t->sec[s]);
                prog.segments.push_back({init_seg, init});
            } catch (const SourceError& e) {
                error(e);
                return std::nullopt;
            }
            // The block number is shown as its top two bits and its low 14 bits.
            map += ", " + (t->firmware ? t->fw.display + " (block " + std::to_string(t->fw.number >> 14) + "/" +
                                             std::to_string(t->fw.number & 0x3FFF) + ")"
                                       : t->pou->display_name) +
                   " code " + std::to_string(code_seg) + " init " + std::to_string(init_seg);
        }
        for (const auto& inst : insts) map += ", instance " + inst.path + " " + std::to_string(inst.seg);
        // The task's own instance is index 0; its variables are listed as the task's, so only the
        // instances below it are added.
        for (size_t i = 1; i < insts.size(); ++i) member_insts.push_back({insts[i].path, insts[i].type, number, insts[i].seg});
        for (const auto& inst : insts) {
            const PouType& t = *inst.type;
            // A type's lines are listed once, with the program and segment of its first instance.
            if (t.firmware || t.pou == nullptr || lined.count(&t)) continue;
            lined.insert(&t);
            for (size_t i = 0; i < t.pou->code.size() && i < t.instr_offsets.size(); ++i)
                lines.push_back({t.pou->code[i].pos.line, t.pou->display_name, static_cast<uint16_t>(8 + t.instr_offsets[i]),
                                 number, inst.seg});
        }
        map += "\n";

        // Defaults by task kind: cyclic 1, timer 10, interrupt and event 5.
        uint16_t type = kTaskCyclic, priority = 1;
        switch (task.task_kind) {
        case TaskKind::Cyclic: type = kTaskCyclic; priority = 1; break;
        case TaskKind::Timer: type = kTaskTimer; priority = 10; break;
        case TaskKind::Interrupt:
        case TaskKind::Event: type = kTaskInterrupt; priority = 5; break;
        }
        // A priority given in the source replaces the default.
        if (task.priority) priority = *task.priority;
        entries.push_back({task.name, number, type, priority, max_seg, static_cast<uint16_t>(prog.segments.size()),
                           insts.front().seg, task.interval, task.inst_stack, task.ae_entries, task.ae_bytes, task.ext_ae});
        mains.push_back({&task, insts.front().seg});
        res.programs.push_back(std::move(prog));
    }
    // Built after every task, when all main instances and member instances are known.
    try {
        p0.segments.push_back({kPgm0VarTableSeg, make_segment(kPlcSegVarTable, kLzsVarTableEnd, 8, build_var_table(mains, member_insts),
                                                              nowhere, "variable table")});
    } catch (const SourceError& e) {
        error(e);
        return std::nullopt;
    }
    // Program 0 comes first, as the task-definition table's entries do.
    res.programs.insert(res.programs.begin(), std::move(p0));

    // Task-definition table: 128-byte header, 106 bytes per program, program 0 first.
    std::vector<uint8_t> tdt(kTdtHeaderSize + size_t{kTdtEntrySize} * entries.size(), 0);
    put_name(tdt, kTdtOffPrjName, m_.project, kTdtNameSize);
    put_name(tdt, kTdtOffResName, m_.resource, kTdtNameSize);
    // The interpreter version the controller reports.
    tdt[kTdtOffIpVer] = kLzsIpVerVariante, tdt[kTdtOffIpVer + 1] = kLzsIpVerOem;
    tdt[kTdtOffIpVer + 2] = kLzsIpVerUmfang, tdt[kTdtOffIpVer + 3] = kLzsIpVerRevision;
    // The hash covers every segment in program order; a version given in the source is used
    // instead.
    uint32_t version = 2166136261u;
    uint16_t total = 0, highest = 0;
    for (const auto& p : res.programs)
        for (const auto& s : p.segments) {
            version = fnv1a(version, s.bytes);
            ++total;
        }
    // The highest segment number over all programs.
    for (const auto& e : entries) highest = std::max(highest, e.max_seg);
    put32(tdt, kTdtOffPlcVer, m_.version.value_or(version));
    put16(tdt, kTdtOffCProgs, static_cast<uint16_t>(entries.size()));
    put16(tdt, kTdtOffCSegs, total);
    put16(tdt, kTdtOffMaxSegNr, highest);
    put16(tdt, kTdtOffPISize, static_cast<uint16_t>(8 + image_end_));  // process image, header included
    put16(tdt, kTdtOffPIStartInput, kImageModbusByte);                  // discrete inputs, input registers
    put16(tdt, kTdtOffPIStartOutput, kImageModbusByte + 8704);          // coils, holding registers
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const size_t at = kTdtHeaderSize + size_t{kTdtEntrySize} * i;
        put_name(tdt, at + kTdtEntOffPgmName, e.name, kTdtNameSize);
        put16(tdt, at + kTdtEntOffPrg, e.number);
        put16(tdt, at + kTdtEntOffTaskType, e.type);
        put32(tdt, at + kTdtEntOffTimeSpec, e.interval);
        put16(tdt, at + kTdtEntOffMainInst, e.main);
        put16(tdt, at + kTdtEntOffInstStackSize, e.inst_stack);
        put16(tdt, at + kTdtEntOffAEStackEntrys, e.ae_entries);
        put16(tdt, at + kTdtEntOffAEStackSize, e.ae_bytes);
        put16(tdt, at + kTdtEntOffExtAESize, e.ext_ae);
        put16(tdt, at + kTdtEntOffPISeg, kPgm0ProcImageSeg);
        put16(tdt, at + kTdtEntOffNISeg, kNetImageSeg);  // no network image: m_NI.m_cSize is 0
        put16(tdt, at + kTdtEntOffCSegs, e.segs);
        put16(tdt, at + kTdtEntOffMaxSegNr, e.max_seg);
        put16(tdt, at + kTdtEntOffPriority, e.priority);
    }
    try {
        // The table must also fit one segment.
        res.task_def = make_segment(kPlcSegTD, 0, 8, tdt, nowhere, "task-definition table");
    } catch (const SourceError& e) {
        error(e);
        return std::nullopt;
    }
    return res;
}

}  // namespace

Assembly assemble(std::string_view source, const std::string& file)
{
    Assembly out;
    try {
        // Assembly runs only when parsing reported nothing.
        std::vector<SourceError> parse_errors;
        SourceModel model = parse_source(source, parse_errors);
        for (const auto& e : parse_errors) out.errors.push_back({file, e.pos.line, e.pos.column, e.message});
        if (out.errors.empty()) {
            Assembler a(model, out.errors, file);
            auto res = a.run(out.map, out.lines);
            // A resource is handed out only if no step reported an error.
            if (out.errors.empty()) out.resource = std::move(res);
        }
    } catch (const std::exception& e) {
        // A mistake the checks did not foresee still ends in a message, never in a crash.
        out.resource.reset();
        out.errors.push_back({file, 0, 0, std::string("internal error: ") + e.what()});
    }
    // Stable, so messages at the same position keep the order they were found in.
    std::stable_sort(out.errors.begin(), out.errors.end(), [](const Diagnostic& x, const Diagnostic& y) {
        return std::tie(x.line, x.column) < std::tie(y.line, y.column);
    });
    return out;
}

}  // namespace zorv::zasm
