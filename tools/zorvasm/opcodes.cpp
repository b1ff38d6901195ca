// The three opcode tables, written group by group in opcode order as the instruction set
// lists them, so that a reader can hold the two side by side.
#include "zorvasm/opcodes.hpp"

#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorv::zasm {
namespace {

struct Builder {
    std::vector<OpInfo> ops;
    uint8_t prefix = 0;

    // Consecutive codes from `first`, one per name, all of one form; widths follow the suffix.
    void group(uint8_t first, Form form, std::initializer_list<std::string_view> names)
    {
        uint8_t code = first;
        for (auto name : names) ops.push_back({name, prefix, code++, form, width_of(name)});
    }
    // Load/store families: MNEM_MODE_SIZE for each size, codes consecutive.
    static Width width_of(std::string_view name)
    {
        auto ends = [&](std::string_view s) { return name.size() >= s.size() && name.substr(name.size() - s.size()) == s; };
        if (ends("_BIT") || name == "LD_CONST_TRUE" || name == "LD_CONST_FALSE" || name == "LDS_CONST_TRUE" ||
            name == "LDS_CONST_FALSE")
            return Width::Bit;
        if (ends("_STRING")) return Width::String;
        if (ends("_ARRAY")) return Width::Array;
        if (ends("_ANY")) return Width::Any;
        if (ends("_1")) return Width::B1;
        if (ends("_2")) return Width::B2;
        if (ends("_4")) return Width::B4;
        if (ends("_8")) return Width::B8;
        return Width::None;
    }
};

std::vector<OpInfo> build()
{
    Builder b;
    using F = Form;
    // Primary table.
    b.group(0, F::None, {"NOP"});
    b.group(1, F::Target, {"JMP", "JMPC", "JMPCN"});
    b.group(4, F::Call, {"CAL", "CALC", "CALCN"});
    b.group(7, F::None, {"RET", "RETC", "RETCN"});
    b.group(10, F::Near, {"LD_NEAR_BIT", "LD_NEAR_1", "LD_NEAR_2", "LD_NEAR_4", "LD_NEAR_ANY"});
    b.group(15, F::Far, {"LD_FAR_BIT", "LD_FAR_1", "LD_FAR_2", "LD_FAR_4", "LD_FAR_ANY"});
    b.group(20, F::Byref, {"LD_BYREF_BIT", "LD_BYREF_1", "LD_BYREF_2", "LD_BYREF_4", "LD_BYREF_ANY"});
    b.group(25, F::Ind, {"LD_IND_BIT", "LD_IND_1", "LD_IND_2", "LD_IND_4", "LD_IND_ANY"});
    b.group(30, F::None, {"LD_CONST_TRUE", "LD_CONST_FALSE"});
    b.group(32, F::Const1, {"LD_CONST_1"});
    b.group(33, F::Const2, {"LD_CONST_2"});
    b.group(34, F::Const4, {"LD_CONST_4"});
    b.group(35, F::ConstAny, {"LD_CONST_ANY"});
    b.group(36, F::Near, {"LDN_NEAR_BIT", "LDN_NEAR_1", "LDN_NEAR_2", "LDN_NEAR_4"});
    b.group(40, F::Far, {"LDN_FAR_BIT", "LDN_FAR_1", "LDN_FAR_2", "LDN_FAR_4"});
    b.group(44, F::Byref, {"LDN_BYREF_BIT", "LDN_BYREF_1", "LDN_BYREF_2", "LDN_BYREF_4"});
    b.group(48, F::Ind, {"LDN_IND_BIT", "LDN_IND_1", "LDN_IND_2", "LDN_IND_4"});
    b.group(52, F::Near, {"ST_NEAR_BIT", "ST_NEAR_1", "ST_NEAR_2", "ST_NEAR_4", "ST_NEAR_ANY"});
    b.group(57, F::Far, {"ST_FAR_BIT", "ST_FAR_1", "ST_FAR_2", "ST_FAR_4", "ST_FAR_ANY"});
    b.group(62, F::Byref, {"ST_BYREF_BIT", "ST_BYREF_1", "ST_BYREF_2", "ST_BYREF_4", "ST_BYREF_ANY"});
    b.group(67, F::Ind, {"ST_IND_BIT", "ST_IND_1", "ST_IND_2", "ST_IND_4", "ST_IND_ANY"});
    b.group(72, F::Near, {"STN_NEAR_BIT", "STN_NEAR_1", "STN_NEAR_2", "STN_NEAR_4"});
    b.group(76, F::Far, {"STN_FAR_BIT", "STN_FAR_1", "STN_FAR_2", "STN_FAR_4"});
    b.group(80, F::Byref, {"STN_BYREF_BIT", "STN_BYREF_1", "STN_BYREF_2", "STN_BYREF_4"});
    b.group(84, F::Ind, {"STN_IND_BIT", "STN_IND_1", "STN_IND_2", "STN_IND_4"});
    b.group(88, F::Near, {"S_NEAR_BIT"});
    b.group(89, F::Far, {"S_FAR_BIT"});
    b.group(90, F::Byref, {"S_BYREF_BIT"});
    b.group(91, F::Ind, {"S_IND_BIT"});
    b.group(92, F::Near, {"R_NEAR_BIT"});
    b.group(93, F::Far, {"R_FAR_BIT"});
    b.group(94, F::Byref, {"R_BYREF_BIT"});
    b.group(95, F::Ind, {"R_IND_BIT"});
    b.group(96, F::Near, {"CREATE_REFERENCE"});
    b.group(97, F::RefSlot, {"LD_REFERENCE"});
    b.group(98, F::Far, {"ST_REFERENCE"});
    b.group(99, F::Word, {"ADD_OFFSET"});
    b.group(102, F::Near, {"LDS_NEAR_BIT", "LDS_NEAR_1", "LDS_NEAR_2", "LDS_NEAR_4", "LDS_NEAR_ANY"});
    b.group(107, F::Far, {"LDS_FAR_BIT", "LDS_FAR_1", "LDS_FAR_2", "LDS_FAR_4", "LDS_FAR_ANY"});
    b.group(112, F::Byref, {"LDS_BYREF_BIT", "LDS_BYREF_1", "LDS_BYREF_2", "LDS_BYREF_4", "LDS_BYREF_ANY"});
    b.group(117, F::Ind, {"LDS_IND_BIT", "LDS_IND_1", "LDS_IND_2", "LDS_IND_4", "LDS_IND_ANY"});
    b.group(122, F::None, {"LDS_CONST_TRUE", "LDS_CONST_FALSE"});
    b.group(124, F::Const1, {"LDS_CONST_1"});
    b.group(125, F::Const2, {"LDS_CONST_2"});
    b.group(126, F::Const4, {"LDS_CONST_4"});
    b.group(127, F::ConstAny, {"LDS_CONST_ANY"});
    b.group(128, F::Near, {"LDNS_NEAR_BIT", "LDNS_NEAR_1", "LDNS_NEAR_2", "LDNS_NEAR_4"});
    b.group(132, F::Far, {"LDNS_FAR_BIT", "LDNS_FAR_1", "LDNS_FAR_2", "LDNS_FAR_4"});
    b.group(136, F::Byref, {"LDNS_BYREF_BIT", "LDNS_BYREF_1", "LDNS_BYREF_2", "LDNS_BYREF_4"});
    b.group(140, F::Ind, {"LDNS_IND_BIT", "LDNS_IND_1", "LDNS_IND_2", "LDNS_IND_4"});
    b.group(144, F::None, {"PUSH_AE", "POP_AE", "PUSH_REF", "POP_REF", "PUSH_AE_ANY", "POP_AE_ANY"});
    b.group(150, F::Handle, {"RESTORE_DATA"});
    b.group(151, F::None, {"AND_BIT", "AND_1", "AND_2", "AND_4", "OR_BIT", "OR_1", "OR_2", "OR_4",
                           "XOR_BIT", "XOR_1", "XOR_2", "XOR_4"});
    b.group(163, F::None, {"ADD_1", "ADD_1_SGN", "ADD_2", "ADD_2_SGN", "ADD_4", "ADD_4_SGN", "ADD_FLOAT",
                           "SUB_1", "SUB_1_SGN", "SUB_2", "SUB_2_SGN", "SUB_4", "SUB_4_SGN", "SUB_FLOAT",
                           "MUL_1", "MUL_1_SGN", "MUL_2", "MUL_2_SGN", "MUL_4", "MUL_4_SGN", "MUL_FLOAT",
                           "DIV_1", "DIV_1_SGN", "DIV_2", "DIV_2_SGN", "DIV_4", "DIV_4_SGN", "DIV_FLOAT"});
    b.group(191, F::None, {"GT_BIT", "GT_1", "GT_1_SGN", "GT_2", "GT_2_SGN", "GT_4", "GT_4_SGN", "GT_FLOAT",
                           "GE_BIT", "GE_1", "GE_1_SGN", "GE_2", "GE_2_SGN", "GE_4", "GE_4_SGN", "GE_FLOAT",
                           "LE_BIT", "LE_1", "LE_1_SGN", "LE_2", "LE_2_SGN", "LE_4", "LE_4_SGN", "LE_FLOAT",
                           "LT_BIT", "LT_1", "LT_1_SGN", "LT_2", "LT_2_SGN", "LT_4", "LT_4_SGN", "LT_FLOAT"});
    b.group(223, F::None, {"EQ_BIT", "EQ_1", "EQ_2", "EQ_4", "NE_BIT", "NE_1", "NE_2", "NE_4"});
    b.group(231, F::TwoTypes, {"TYPECAST"});
    b.group(232, F::None, {"EQ_ANY", "NE_ANY", "GT_ANY", "SELCT_ARRAY_IND", "GE_ANY", "LT_ANY", "LE_ANY"});
    b.group(239, F::TwoTypes, {"TRUNC"});
    b.group(240, F::BitrefNear, {"CREATE_BITREF_NEAR"});
    b.group(241, F::BitrefFar, {"CREATE_BITREF_FAR"});
    b.group(242, F::BitrefByref, {"CREATE_BITREF_BYREF"});
    b.group(243, F::BitrefInd, {"CREATE_BITREF_IND"});
    b.group(244, F::Near, {"ST_NEAR_STRING"});
    b.group(245, F::Far, {"ST_FAR_STRING"});
    b.group(246, F::Byref, {"ST_BYREF_STRING"});
    b.group(247, F::Ind, {"ST_IND_STRING"});
    b.group(248, F::Far, {"CREATE_REFERENCE_FAR"});
    b.group(252, F::SubOpcode, {"EXT1"});
    b.group(253, F::SubOpcode, {"EXT2"});
    b.group(254, F::None, {"BREAK"});

    // First extension table.
    b.prefix = 252;
    b.group(1, F::None, {"NOT_BIT", "NOT_1", "NOT_2", "NOT_4", "SHL_1", "SHL_2", "SHL_4", "SHR_1", "SHR_2", "SHR_4",
                         "ROL_1", "ROL_2", "ROL_4", "ROR_1", "ROR_2", "ROR_4", "ABS_1_SGN", "ABS_2_SGN",
                         "ABS_4_SGN", "ABS_FLOAT", "EXP", "SQRT", "LN", "LOG", "SIN", "COS", "TAN", "ASIN",
                         "ACOS", "ATAN"});
    b.group(32, F::None, {"EXPT_1", "EXPT_1_SGN", "EXPT_2", "EXPT_2_SGN", "EXPT_4", "EXPT_4_SGN", "EXPT_FLOAT",
                          "MOD_1", "MOD_1_SGN", "MOD_2", "MOD_2_SGN", "MOD_4", "MOD_4_SGN", "MOD_FLOAT"});
    b.group(49, F::None, {"MIN_1", "MIN_1_SGN", "MIN_2", "MIN_2_SGN", "MIN_4", "MIN_4_SGN", "MIN_FLOAT",
                          "MAX_1", "MAX_1_SGN", "MAX_2", "MAX_2_SGN", "MAX_4", "MAX_4_SGN", "MAX_FLOAT"});
    b.group(69, F::None, {"LIMIT_FLOAT", "LEN", "LEFT", "RIGHT", "MID", "CONCAT", "INSERT", "DELETE", "REPLACE",
                          "FIND"});
    b.group(81, F::None, {"MIN_ANY", "MAX_ANY"});
    b.group(90, F::Near, {"LD_NEAR_8"});
    b.group(91, F::Far, {"LD_FAR_8"});
    b.group(92, F::Byref, {"LD_BYREF_8"});
    b.group(93, F::Ind, {"LD_IND_8"});
    b.group(94, F::Const8, {"LD_CONST_8"});
    b.group(95, F::Near, {"LDN_NEAR_8"});
    b.group(96, F::Far, {"LDN_FAR_8"});
    b.group(97, F::Byref, {"LDN_BYREF_8"});
    b.group(98, F::Ind, {"LDN_IND_8"});
    b.group(99, F::Near, {"LDS_NEAR_8"});
    b.group(100, F::Far, {"LDS_FAR_8"});
    b.group(101, F::Byref, {"LDS_BYREF_8"});
    b.group(102, F::Ind, {"LDS_IND_8"});
    b.group(103, F::Const8, {"LDS_CONST_8"});
    b.group(104, F::Near, {"LDNS_NEAR_8"});
    b.group(105, F::Far, {"LDNS_FAR_8"});
    b.group(106, F::Byref, {"LDNS_BYREF_8"});
    b.group(107, F::Ind, {"LDNS_IND_8"});
    b.group(108, F::Near, {"ST_NEAR_8"});
    b.group(109, F::Far, {"ST_FAR_8"});
    b.group(110, F::Byref, {"ST_BYREF_8"});
    b.group(111, F::Ind, {"ST_IND_8"});
    b.group(112, F::Near, {"STN_NEAR_8"});
    b.group(113, F::Far, {"STN_FAR_8"});
    b.group(114, F::Byref, {"STN_BYREF_8"});
    b.group(115, F::Ind, {"STN_IND_8"});
    b.group(116, F::None, {"PUSH_AE_8", "POP_AE_8", "AND_8", "OR_8", "XOR_8", "ADD_8", "ADD_8_SGN", "ADD_DOUBLE",
                           "SUB_8", "SUB_8_SGN", "SUB_DOUBLE", "MUL_8", "MUL_8_SGN", "MUL_DOUBLE", "DIV_8",
                           "DIV_8_SGN", "DIV_DOUBLE", "GT_8", "GT_8_SGN", "GT_DOUBLE", "GE_8", "GE_8_SGN",
                           "GE_DOUBLE", "LE_8", "LE_8_SGN", "LE_DOUBLE", "LT_8", "LT_8_SGN", "LT_DOUBLE", "EQ_8",
                           "NE_8", "NOT_8", "SHL_8", "SHR_8", "ROL_8", "ROR_8", "ABS_8", "ABS_8_SGN",
                           "ABS_DOUBLE", "MOD_8", "MOD_8", "MOD_DOUBLE", "EXPT_8", "EXPT_8_SGN", "EXPT_DOUBLE",
                           "MIN_8", "MIN_8", "MIN_8_SGN", "MIN_DOUBLE", "MAX_8", "MAX_8_SGN", "MAX_DOUBLE",
                           "LIMIT_8", "LIMIT_8_SGN", "LIMIT_DOUBLE", "SEL_8", "SEL_8_SGN", "SEL_DOUBLE",
                           "EXP_DOUBLE", "SQRT_DOUBLE", "LN_DOUBLE", "LOG_DOUBLE", "SIN_DOUBLE", "COS_DOUBLE",
                           "TAN_DOUBLE", "ASIN_DOUBLE", "ACOS_DOUBLE", "ATAN_DOUBLE", "NEG_BIT", "NEG_1", "NEG_2",
                           "NEG_4", "NEG_8", "NEG_FLOAT", "NEG_DOUBLE"});
    b.group(220, F::None, {"EXPT_DOUBLE_1_SGN", "EXPT_DOUBLE_1", "EXPT_DOUBLE_2_SGN", "EXPT_DOUBLE_2",
                           "EXPT_DOUBLE_3_SGN", "EXPT_DOUBLE_3", "EXPT_DOUBLE_4_SGN", "EXPT_DOUBLE_4",
                           "EXPT_DOUBLE_8_SGN", "EXPT_DOUBLE_8", "EXPT_DOUBLE_FLOAT", "EXPT_DOUBLE_REAL48",
                           "EXPT_DOUBLE_DOUBLE"});

    // Second extension table.
    b.prefix = 253;
    b.group(240, F::Near, {"ST_NEAR_ARRAY"});
    b.group(241, F::Far, {"ST_FAR_ARRAY"});
    b.group(242, F::Byref, {"ST_BYREF_ARRAY"});
    b.group(243, F::Ind, {"ST_IND_ARRAY"});

    // Arithmetic and comparison mnemonics carry a size in their name but take no operand: the
    // width only matters for operand checks, so clear it where there is no operand.
    for (auto& op : b.ops)
        if (op.form == F::None || op.form == F::SubOpcode || op.form == F::TwoTypes) {
            if (op.name != "LD_CONST_TRUE" && op.name != "LD_CONST_FALSE" && op.name != "LDS_CONST_TRUE" &&
                op.name != "LDS_CONST_FALSE")
                op.width = Width::None;
        }
    return b.ops;
}

const std::vector<OpInfo>& table()
{
    static const std::vector<OpInfo> ops = build();
    return ops;
}

}  // namespace

std::span<const OpInfo> op_table() { return table(); }

const OpInfo* find_op(std::string_view upper_name)
{
    static const auto index = [] {
        std::unordered_map<std::string, const OpInfo*> m;
        for (const auto& op : table()) m.emplace(std::string(op.name), &op);  // first one wins
        return m;
    }();
    auto it = index.find(std::string(upper_name));
    return it == index.end() ? nullptr : it->second;
}

}  // namespace zorv::zasm
