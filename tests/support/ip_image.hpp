// Interpreter fixture shared by the unit tests, the fuzz target and the benchmark: a tiny byte-
// code assembler and a program image whose segments each live in a vector of their exact size
// (so that AddressSanitizer sees any access past a segment), installed as the current segment
// table. Header-only: the fuzz target and the benchmark link only the controller library.
#pragma once
#include "lzs/lzsip.h"
#include "lzs/lzsipinstr.h"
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

// Opcodes the tests and benchmarks use, from the instruction set.
namespace op {
inline constexpr uint8_t NOP = IpOpcode("NOP"), JMP = IpOpcode("JMP"), JMPC = IpOpcode("JMPC"),
                         JMPCN = IpOpcode("JMPCN"), CAL = IpOpcode("CAL"), CALC = IpOpcode("CALC"),
                         CALCN = IpOpcode("CALCN"), RET = IpOpcode("RET"), RETC = IpOpcode("RETC"),
                         RETCN = IpOpcode("RETCN");
inline constexpr uint8_t LD_NEAR_BIT = IpOpcode("LD_NEAR_BIT"), LD_NEAR_1 = IpOpcode("LD_NEAR_1"),
                         LD_NEAR_2 = IpOpcode("LD_NEAR_2"), LD_NEAR_4 = IpOpcode("LD_NEAR_4"),
                         LD_NEAR_ANY = IpOpcode("LD_NEAR_ANY");
inline constexpr uint8_t LD_FAR_BIT = IpOpcode("LD_FAR_BIT"), LD_FAR_1 = IpOpcode("LD_FAR_1"),
                         LD_FAR_2 = IpOpcode("LD_FAR_2"), LD_FAR_4 = IpOpcode("LD_FAR_4"),
                         LD_FAR_ANY = IpOpcode("LD_FAR_ANY");
inline constexpr uint8_t LD_BYREF_2 = IpOpcode("LD_BYREF_2"), LD_IND_BIT = IpOpcode("LD_IND_BIT"),
                         LD_IND_1 = IpOpcode("LD_IND_1"), LD_IND_2 = IpOpcode("LD_IND_2"),
                         LD_IND_4 = IpOpcode("LD_IND_4");
inline constexpr uint8_t LD_CONST_TRUE = IpOpcode("LD_CONST_TRUE"), LD_CONST_FALSE = IpOpcode("LD_CONST_FALSE"),
                         LD_CONST_1 = IpOpcode("LD_CONST_1"), LD_CONST_2 = IpOpcode("LD_CONST_2"),
                         LD_CONST_4 = IpOpcode("LD_CONST_4"), LD_CONST_ANY = IpOpcode("LD_CONST_ANY");
inline constexpr uint8_t LDN_NEAR_1 = IpOpcode("LDN_NEAR_1");
inline constexpr uint8_t ST_NEAR_BIT = IpOpcode("ST_NEAR_BIT"), ST_NEAR_1 = IpOpcode("ST_NEAR_1"),
                         ST_NEAR_2 = IpOpcode("ST_NEAR_2"), ST_NEAR_4 = IpOpcode("ST_NEAR_4"),
                         ST_NEAR_ANY = IpOpcode("ST_NEAR_ANY");
inline constexpr uint8_t ST_FAR_BIT = IpOpcode("ST_FAR_BIT"), ST_FAR_1 = IpOpcode("ST_FAR_1"),
                         ST_FAR_2 = IpOpcode("ST_FAR_2"), ST_FAR_4 = IpOpcode("ST_FAR_4");
inline constexpr uint8_t ST_IND_BIT = IpOpcode("ST_IND_BIT"), ST_IND_1 = IpOpcode("ST_IND_1"),
                         ST_IND_2 = IpOpcode("ST_IND_2"), ST_IND_4 = IpOpcode("ST_IND_4");
inline constexpr uint8_t STN_NEAR_1 = IpOpcode("STN_NEAR_1");
inline constexpr uint8_t S_NEAR_BIT = IpOpcode("S_NEAR_BIT"), R_NEAR_BIT = IpOpcode("R_NEAR_BIT");
inline constexpr uint8_t CREATE_REFERENCE = IpOpcode("CREATE_REFERENCE"), LD_REFERENCE = IpOpcode("LD_REFERENCE"),
                         ST_REFERENCE = IpOpcode("ST_REFERENCE"), ADD_OFFSET = IpOpcode("ADD_OFFSET");
inline constexpr uint8_t LDS_NEAR_2 = IpOpcode("LDS_NEAR_2"), LDS_NEAR_4 = IpOpcode("LDS_NEAR_4"),
                         LDS_NEAR_ANY = IpOpcode("LDS_NEAR_ANY");
inline constexpr uint8_t LDS_CONST_1 = IpOpcode("LDS_CONST_1"), LDS_CONST_2 = IpOpcode("LDS_CONST_2"),
                         LDS_CONST_4 = IpOpcode("LDS_CONST_4"), LDS_CONST_ANY = IpOpcode("LDS_CONST_ANY");
inline constexpr uint8_t PUSH_AE = IpOpcode("PUSH_AE"), POP_AE = IpOpcode("POP_AE"),
                         PUSH_REF = IpOpcode("PUSH_REF"), POP_REF = IpOpcode("POP_REF"),
                         PUSH_AE_ANY = IpOpcode("PUSH_AE_ANY"), POP_AE_ANY = IpOpcode("POP_AE_ANY"),
                         RESTORE_DATA = IpOpcode("RESTORE_DATA");
inline constexpr uint8_t ADD_2 = IpOpcode("ADD_2"), ADD_4 = IpOpcode("ADD_4"), ADD_FLOAT = IpOpcode("ADD_FLOAT"),
                         SUB_2 = IpOpcode("SUB_2"), MUL_FLOAT = IpOpcode("MUL_FLOAT");
inline constexpr uint8_t DIV_1 = IpOpcode("DIV_1"), DIV_1_SGN = IpOpcode("DIV_1_SGN"), DIV_2 = IpOpcode("DIV_2"),
                         DIV_2_SGN = IpOpcode("DIV_2_SGN"), DIV_4 = IpOpcode("DIV_4"),
                         DIV_4_SGN = IpOpcode("DIV_4_SGN"), DIV_FLOAT = IpOpcode("DIV_FLOAT");
inline constexpr uint8_t GT_1 = IpOpcode("GT_1"), GT_1_SGN = IpOpcode("GT_1_SGN"), GT_2 = IpOpcode("GT_2"),
                         GT_2_SGN = IpOpcode("GT_2_SGN"), GT_4_SGN = IpOpcode("GT_4_SGN"),
                         GT_FLOAT = IpOpcode("GT_FLOAT");
inline constexpr uint8_t LT_2 = IpOpcode("LT_2");
inline constexpr uint8_t TYPECAST = IpOpcode("TYPECAST"), EQ_ANY = IpOpcode("EQ_ANY"), GT_ANY = IpOpcode("GT_ANY"),
                         SELCT_ARRAY_IND = IpOpcode("SELCT_ARRAY_IND"), TRUNC = IpOpcode("TRUNC");
inline constexpr uint8_t CREATE_BITREF_NEAR = IpOpcode("CREATE_BITREF_NEAR"),
                         CREATE_BITREF_IND = IpOpcode("CREATE_BITREF_IND"), ST_NEAR_STRING = IpOpcode("ST_NEAR_STRING"),
                         CREATE_REFERENCE_FAR = IpOpcode("CREATE_REFERENCE_FAR");
inline constexpr uint8_t EXT1 = IpOpcode("EXT1"), EXT2 = IpOpcode("EXT2"), BREAK = IpOpcode("BREAK");
}  // namespace op

// EXT1 sub-opcodes the tests use.
namespace ex {
inline constexpr uint8_t SHL_2 = IpExt1Code("SHL_2"), SHR_4 = IpExt1Code("SHR_4"), ROL_1 = IpExt1Code("ROL_1"),
                         ROR_2 = IpExt1Code("ROR_2"), ABS_2_SGN = IpExt1Code("ABS_2_SGN"),
                         MOD_4_SGN = IpExt1Code("MOD_4_SGN"), MOD_4 = IpExt1Code("MOD_4");
inline constexpr uint8_t LEN = IpExt1Code("LEN"), LEFT = IpExt1Code("LEFT"), RIGHT = IpExt1Code("RIGHT"),
                         CONCAT = IpExt1Code("CONCAT"), FIND = IpExt1Code("FIND");
inline constexpr uint8_t LD_NEAR_8 = IpExt1Code("LD_NEAR_8"), LD_CONST_8 = IpExt1Code("LD_CONST_8"),
                         LDS_CONST_8 = IpExt1Code("LDS_CONST_8"), ST_NEAR_8 = IpExt1Code("ST_NEAR_8"),
                         PUSH_AE_8 = IpExt1Code("PUSH_AE_8"), POP_AE_8 = IpExt1Code("POP_AE_8"),
                         DIV_DOUBLE = IpExt1Code("DIV_DOUBLE"), EQ_8 = IpExt1Code("EQ_8"),
                         NEG_4 = IpExt1Code("NEG_4");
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
