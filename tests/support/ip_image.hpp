// Interpreter fixture shared by the unit tests, the fuzz target and the benchmark: a tiny byte-
// code assembler and a program image whose segments each live in a vector of their exact size
// (so that AddressSanitizer sees any access past a segment), installed as the current segment
// table. Header-only: the fuzz target and the benchmark link only the controller library.
#pragma once
#include "lzs/lzsip.h"
#include "lzs/lzsmem.h"
#include "lzs/lzsmemreg.h"
#include "lzs/lzsseg.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace zorv::test {

// Opcodes the tests and benchmarks use.
namespace op {
inline constexpr uint8_t NOP = 0, JMP = 1, JMPC = 2, JMPCN = 3, CAL = 4, CALC = 5, CALCN = 6, RET = 7, RETC = 8, RETCN = 9;
inline constexpr uint8_t LD_NEAR_BIT = 10, LD_NEAR_1 = 11, LD_NEAR_2 = 12, LD_NEAR_4 = 13, LD_NEAR_ANY = 14;
inline constexpr uint8_t LD_FAR_BIT = 15, LD_FAR_1 = 16, LD_FAR_2 = 17, LD_FAR_4 = 18, LD_FAR_ANY = 19;
inline constexpr uint8_t LD_BYREF_2 = 22, LD_IND_BIT = 25, LD_IND_1 = 26, LD_IND_2 = 27, LD_IND_4 = 28;
inline constexpr uint8_t LD_CONST_TRUE = 30, LD_CONST_FALSE = 31, LD_CONST_1 = 32, LD_CONST_2 = 33, LD_CONST_4 = 34,
                         LD_CONST_ANY = 35;
inline constexpr uint8_t LDN_NEAR_1 = 37;
inline constexpr uint8_t ST_NEAR_BIT = 52, ST_NEAR_1 = 53, ST_NEAR_2 = 54, ST_NEAR_4 = 55, ST_NEAR_ANY = 56;
inline constexpr uint8_t ST_FAR_BIT = 57, ST_FAR_1 = 58, ST_FAR_2 = 59, ST_FAR_4 = 60;
inline constexpr uint8_t ST_IND_BIT = 67, ST_IND_1 = 68, ST_IND_2 = 69, ST_IND_4 = 70;
inline constexpr uint8_t STN_NEAR_1 = 73;
inline constexpr uint8_t S_NEAR_BIT = 88, R_NEAR_BIT = 92;
inline constexpr uint8_t CREATE_REFERENCE = 96, LD_REFERENCE = 97, ST_REFERENCE = 98, ADD_OFFSET = 99;
inline constexpr uint8_t LDS_NEAR_2 = 104, LDS_NEAR_4 = 105, LDS_NEAR_ANY = 106;
inline constexpr uint8_t LDS_CONST_1 = 124, LDS_CONST_2 = 125, LDS_CONST_4 = 126, LDS_CONST_ANY = 127;
inline constexpr uint8_t PUSH_AE = 144, POP_AE = 145, PUSH_REF = 146, POP_REF = 147, PUSH_AE_ANY = 148,
                         POP_AE_ANY = 149, RESTORE_DATA = 150;
inline constexpr uint8_t ADD_2 = 165, ADD_4 = 167, ADD_FLOAT = 169, SUB_2 = 172, MUL_FLOAT = 183;
inline constexpr uint8_t DIV_1 = 184, DIV_1_SGN = 185, DIV_2 = 186, DIV_2_SGN = 187, DIV_4 = 188, DIV_4_SGN = 189,
                         DIV_FLOAT = 190;
inline constexpr uint8_t GT_1 = 192, GT_1_SGN = 193, GT_2 = 194, GT_2_SGN = 195, GT_4_SGN = 197, GT_FLOAT = 198;
inline constexpr uint8_t LT_2 = 217;
inline constexpr uint8_t TYPECAST = 231, EQ_ANY = 232, GT_ANY = 234, SELCT_ARRAY_IND = 235, TRUNC = 239;
inline constexpr uint8_t CREATE_BITREF_NEAR = 240, ST_NEAR_STRING = 244, CREATE_REFERENCE_FAR = 248;
inline constexpr uint8_t EXT1 = 252, EXT2 = 253, BREAK = 254;
}  // namespace op

// EXT1 sub-opcodes the tests use.
namespace ex {
inline constexpr uint8_t SHL_2 = 6, SHR_4 = 10, ROL_1 = 11, ROR_2 = 15, ABS_2_SGN = 18, MOD_4_SGN = 44, MOD_4 = 43;
inline constexpr uint8_t LEN = 70, LEFT = 71, RIGHT = 72, CONCAT = 74, FIND = 78;
inline constexpr uint8_t LD_NEAR_8 = 90, LD_CONST_8 = 94, LDS_CONST_8 = 103, ST_NEAR_8 = 108, PUSH_AE_8 = 116,
                         POP_AE_8 = 117, DIV_DOUBLE = 132, EQ_8 = 145, NEG_4 = 187;
}  // namespace ex

// Byte-code assembler. Positions count from the code segment start (header of kCodeHeader bytes).
class Asm {
public:
    static constexpr uint8_t kCodeHeader = 8;

    Asm& b(uint8_t v)
    {
        code_.push_back(v);
        return *this;
    }
    Asm& w(uint16_t v) { return b(static_cast<uint8_t>(v)).b(static_cast<uint8_t>(v >> 8)); }
    Asm& d(uint32_t v) { return w(static_cast<uint16_t>(v)).w(static_cast<uint16_t>(v >> 16)); }
    Asm& q(uint64_t v) { return d(static_cast<uint32_t>(v)).d(static_cast<uint32_t>(v >> 32)); }
    Asm& bytes(std::initializer_list<uint8_t> v)
    {
        code_.insert(code_.end(), v);
        return *this;
    }
    // An instruction with one word operand (near offset, jump target, call descriptor).
    Asm& o(uint8_t opc, uint16_t operand) { return b(opc).w(operand); }
    Asm& o(uint8_t opc) { return b(opc); }
    Asm& x1(uint8_t sub) { return b(op::EXT1).b(sub); }
    Asm& x2(uint8_t sub) { return b(op::EXT2).b(sub); }
    // ANY constant: size word (counting itself) and the bytes.
    Asm& any(const std::vector<uint8_t>& v)
    {
        w(static_cast<uint16_t>(v.size() + 2));
        code_.insert(code_.end(), v.begin(), v.end());
        return *this;
    }
    // A STRING constant as an ANY value: characters, NUL; size = length + 3.
    Asm& str(const std::string& s)
    {
        std::vector<uint8_t> v(s.begin(), s.end());
        v.push_back(0);
        return any(v);
    }
    uint16_t pos() const { return static_cast<uint16_t>(kCodeHeader + code_.size()); }
    // A jump whose target is set later by patch(); returns the operand's index.
    std::size_t jump(uint8_t opc)
    {
        b(opc);
        const std::size_t at = code_.size();
        w(0);
        return at;
    }
    void patch(std::size_t at, uint16_t target)
    {
        code_[at] = static_cast<uint8_t>(target);
        code_[at + 1] = static_cast<uint8_t>(target >> 8);
    }
    const std::vector<uint8_t>& code() const { return code_; }

private:
    std::vector<uint8_t> code_;
};

// A program image: slots 1 to 4 the task's stacks, then per POU a code slot and an instance
// data slot (its handle). The image installs itself as the current segment table.
class IpImage {
public:
    static constexpr tPlcSegNr kInstStack = 1, kAEStack = 2, kExtAE = 3, kExtAEs = 4, kFirstPou = 6;
    static constexpr std::size_t kSlots = 64;

    explicit IpImage(uint16_t inst_entries = 8, uint16_t ae_bytes = 64, uint16_t ext_bytes = 64, uint16_t type_entries = 16)
    {
        table_.assign(kSlots, tLzsSegTabEntry{nullptr, nullptr});
        set_slot(kInstStack, kernel(kPlcSegInstStack, 12u * inst_entries));
        set_slot(kAEStack, kernel(kPlcSegAEStack, ae_bytes));
        types_ = kernel(kPlcSegAETypeStck, 2u + type_entries);
        table_[kAEStack].m_pSecundarySeg = types_->data();
        set_slot(kExtAE, kernel(kPlcSegExtAE, ext_bytes));
        set_slot(kExtAEs, kernel(kPlcSegExtAEs, ext_bytes));
        task_.m_SegInstStack = kInstStack;
        task_.m_SegAEStack = kAEStack;
        task_.m_SegExtAE = kExtAE;
        task_.m_SegExtAEs = kExtAEs;
        task_.m_PgmNr = 1;
    }
    ~IpImage()
    {
        if (pSegTab_l == table_.data()) {
            pSegTab_l = nullptr;
            cSegTabEntrys_l = 0;
        }
    }
    IpImage(const IpImage&) = delete;
    IpImage& operator=(const IpImage&) = delete;

    // A POU with its code and an instance of data_size payload bytes (zeroed); returns the
    // instance handle. The first POU added is the main instance.
    tPlchInst add_pou(const Asm& a, uint16_t data_size = 64) { return add_pou(a.code(), data_size); }
    tPlchInst add_pou(const std::vector<uint8_t>& code, uint16_t data_size = 64)
    {
        const auto code_slot = next_;
        const auto data_slot = static_cast<tPlcSegNr>(next_ + 1);
        next_ = static_cast<tPlcSegNr>(next_ + 2);
        auto c = segment(kPlcSegCode, Asm::kCodeHeader, code);
        auto d = segment(kPlcSegData, 8, std::vector<uint8_t>(data_size, 0));
        LzsMemAbsSetWord(c->data() + kSegHeaderOffSecundarySeg, data_slot);
        LzsMemAbsSetWord(d->data() + kSegHeaderOffSecundarySeg, code_slot);
        table_[code_slot].m_pPrimarySeg = c->data();
        table_[data_slot].m_pPrimarySeg = d->data();
        table_[data_slot].m_pSecundarySeg = c->data();
        owned_.push_back(std::move(c));
        owned_.push_back(std::move(d));
        if (task_.m_MainInst == 0) task_.m_MainInst = data_slot;
        return data_slot;
    }
    // A plain data segment in a slot of its own (globals, far data).
    tPlcSegNr add_data(uint16_t data_size)
    {
        const auto slot = next_++;
        auto d = segment(kPlcSegData, 8, std::vector<uint8_t>(data_size, 0));
        table_[slot].m_pPrimarySeg = d->data();
        owned_.push_back(std::move(d));
        return slot;
    }

    uint8_t* seg(tPlcSegNr n) { return table_[n].m_pPrimarySeg; }
    uint16_t seg_size(tPlcSegNr n) { return LzsMemAbsGetWord(seg(n)); }
    tIpTaskData& task() { return task_; }
    // The type byte on top of the accumulator type stack (0 when it is empty).
    tIpAEType type_stack_top()
    {
        const uint8_t* p = types_->data() + 8;
        const uint16_t n = LzsMemAbsGetWord(p);
        return n == 0 ? 0 : p[2 + n - 1];
    }

    void install()
    {
        pSegTab_l = table_.data();
        cSegTabEntrys_l = static_cast<uint16_t>(table_.size());
        nPgmNum_g = task_.m_PgmNr;
    }
    // Installs the table and initialises the task.
    uint8_t init()
    {
        install();
        return IpCycle(&task_, kIpInitTask);
    }
    uint8_t run() { return IpCycle(&task_, kIpRunTask); }

private:
    using Seg = std::unique_ptr<std::vector<uint8_t>>;

    static Seg segment(tPlcSegType type, uint8_t header, const std::vector<uint8_t>& payload)
    {
        auto s = std::make_unique<std::vector<uint8_t>>(header + payload.size(), 0);
        const tSegHeader h{static_cast<uint16_t>(s->size()), type, header, 0};
        LzsMemSetSegHeader(s->data(), &h);
        std::copy(payload.begin(), payload.end(), s->begin() + header);
        return s;
    }
    static Seg kernel(tPlcSegType type, uint32_t payload) { return segment(type, 8, std::vector<uint8_t>(payload, 0)); }
    void set_slot(tPlcSegNr n, Seg s)
    {
        table_[n].m_pPrimarySeg = s->data();
        owned_.push_back(std::move(s));
    }

    std::vector<tLzsSegTabEntry> table_;
    std::vector<Seg> owned_;
    Seg types_;
    tIpTaskData task_{};
    tPlcSegNr next_ = kFirstPou;
};

}  // namespace zorv::test
