// Block tables in entry order (standard and system blocks, typed operator functions,
// controller blocks) and the parameter layouts that the blocks define.
#include "zorvasm/firmware.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorv::zasm {
namespace {

// Table 0's entry numbers are the vector indices: "IecFB_TON" sits at index 9, so its block number
// is 0 << 14 | 9 = 9. Empty strings hold unused entry numbers, and index() skips them, so removing
// or reordering any string renumbers every block after it.
const std::vector<std::string_view> kTable0 = {
    "",  "IecFB_SR", "IecFB_RS", "IecFB_R_TRIG", "IecFB_F_TRIG", "IecFB_CTU", "IecFB_CTD", "IecFB_CTUD",
    "IecFB_TP", "IecFB_TON", "IecFB_TOF", "", "IT_Fun_Time_To_Dint", "IT_Fun_Dint_To_Time", "IT_Fun_GetTime",
    "IT_Fun_GetTimeCS", "IT_FB_String2Int", "IT_FB_GetVarData", "IT_FB_GetVarAddress", "IT_FB_GetTaskInfo", "",
    "IT_FB_GetError", "ExtFB_ETRC", "IT_FB_Resume_RTS", "IT_Fun_Time_To_Real", "", "IT_FB_SET_PFLOW",
};

// Table 2 entries get the number 2 << 14 | index: "com_cfg_fb" at index 1 becomes 32769. As in
// table 0, the leading "" keeps index 0 unnamed.
const std::vector<std::string_view> kTable2 = {
    "", "com_cfg_fb", "com_set_fb", "enron_cfg_fb", "net_cfg_fb", "net_set_fb", "com_read_fb", "com_write_fb",
    "com_send_fb", "ev_sec_cfg_fb", "ev_time_cfg_fb", "ev_calendar_cfg_fb", "ev_clock_cfg_fb", "ev_rtc_set_fb",
    "clock_get_fb", "clock_set_fb", "pid_clear_all_fb", "pid_enable_fb", "pid_addr_cfg_fb", "pid_para_set_fb",
    "pid_auto", "cal_line_n_fb", "cal_line_x_fb", "reg_r_uint_fb", "reg_w_uint_fb", "reg_r_real_fb",
    "reg_w_real_fb", "reg_r_udint_fb", "reg_w_udint_fb", "reg_move_fb", "mod_block_add_fb", "mod_block_clear_fb",
    "mod_all_err_clear_fb", "mod_err_clear_fb", "mod_err_get_fb", "mod_trig_cfg_fb", "mod_trig_state_fb",
    "hart_block_add_fb", "hart_block_clear_fb", "hart_all_err_clear_fb", "hart_err_clear_fb", "hart_err_get_fb",
    "hart_trig_cfg_fb", "hart_trig_state_fb", "standby_fb", "com_enable_fb", "net_enable_fb", "led_enable_fb",
    "sys_state_fb", "sys_err_clear_fb", "sys_err_get_fb", "get_aga3_para_fb", "get_aga7_para_fb", "get_vol_fb",
    "get_vol_all_fb", "get_vol_today_fb", "get_vol_yesterday_fb", "get_run_time_fb", "get_var_input_fb",
    "get_gas_x_fb", "get_cal_para", "flash_to_reg_fb", "reg_to_flash_fb", "fram_to_reg_fb", "reg_to_fram_fb",
    "ram_to_reg_fb", "reg_to_ram_fb", "get_NR400B_state",
};

// Table 1: typed operator and conversion functions, named Wrapper_<Op>_<Type>.
std::vector<std::string> table1()
{
    // The leading "" keeps entry 0 empty, so the first name pushed, Wrapper_Limit_Uint, becomes
    // entry 1. Every push below assigns the next entry number, so the order of the add calls is
    // the numbering.
    std::vector<std::string> t{""};
    // Appends one name per listed type, in list order, for example add("Add", {"Int"}) gives
    // "Wrapper_Add_Int".
    auto add = [&](std::string op, std::initializer_list<const char*> types) {
        for (auto ty : types) t.push_back("Wrapper_" + op + "_" + ty);
    };
    add("Limit", {"Uint"});
    add("Move", {"Int"}), add("Add", {"Int"}), add("Sub", {"Int"}), add("Mul", {"Int"}), add("Div", {"Int"});
    add("Mod", {"Int"}), add("Limit", {"Int"});
    add("Move", {"Uint"}), add("Add", {"Uint"}), add("Sub", {"Uint"}), add("Mul", {"Uint"}), add("Div", {"Uint"});
    add("Mod", {"Uint"});
    // The operation is the outer loop, so the entries run Add_Sint, Add_Dint, Add_Usint,
    // Add_Udint, Add_Real, then Mul_Sint, and so on.
    for (const char* op : {"Add", "Mul", "Sub", "Div"}) add(op, {"Sint", "Dint", "Usint", "Udint", "Real"});
    add("Mod", {"Sint", "Dint", "Usint", "Udint"});
    add("Move", {"Sint", "Dint", "Usint", "Udint", "Real"});
    add("Expt", {"Int", "Sint", "Dint", "Uint", "Usint", "Udint", "Real"});
    for (const char* op : {"Shl", "Shr", "Rol", "Ror"}) add(op, {"Bool", "Byte", "Word", "Dword"});
    for (const char* op : {"Max", "Min"})
        add(op, {"Bool", "Byte", "Word", "Dword", "Int", "Sint", "Dint", "Uint", "Usint", "Udint", "Real", "Time", "String"});
    add("Limit", {"Bool", "Byte", "Word", "Dword", "Sint", "Dint", "Usint", "Udint", "Real", "Time", "String"});
    add("Len", {"String"});
    add("Left", {"Int", "Sint", "Dint", "Uint", "Usint", "Udint"});
    add("Right", {"Int", "Sint", "Dint", "Uint", "Usint", "Udint"});
    add("Concat", {"String"}), add("Find", {"String"}), add("Add", {"Time"}), add("Sub", {"Time"});
    add("Abs", {"Int", "Sint", "Dint", "Real"});
    for (const char* op : {"Sqrt", "Ln", "Log", "Exp", "Sin", "Cos", "Tan", "Asin", "Acos", "Atan"}) add(op, {"Real"});
    static const std::array<const char*, 13> types = {"Bool", "Byte", "Word", "Dword", "Int", "Sint", "Dint",
                                                      "Uint", "Usint", "Udint", "Real", "Time", "String"};
    // Every ordered pair of the 13 types except a type with itself gives 13 × 12 = 156
    // conversions. The source type is the outer loop, so Bool_To_Byte comes first and
    // String_To_Time last.
    for (const char* from : types)
        for (const char* to : types)
            if (std::string_view(from) != to) t.push_back(std::string("Wrapper_") + from + "_To_" + to);
    for (const char* op : {"And", "Or", "Xor"}) add(op, {"Bool", "Byte", "Word", "Dword"});
    add("Move", {"Byte"});
    return t;
}

// Converts through unsigned char so that bytes above 127 never reach toupper as negative values.
// Every lookup key is built with this, which makes block names case-insensitive.
std::string upper(std::string_view s)
{
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

Type ty(Base b, uint16_t capacity = 0)
{
    Type t;
    t.base = b;
    t.capacity = capacity;
    return t;
}

// A type name that elementary() does not resolve is treated as Int instead of failing.
Base base_of(std::string_view type_name)
{
    auto b = elementary(upper(type_name));
    return b ? *b : Base::Int;
}

// Parameters of a Wrapper_ function from its name (instance layout of typed operator functions:
// EN 8, ENO 9, result 12, inputs from 16, or from 48 when the result is a STRING).
std::vector<Member> wrapper_members(std::string_view name)
{
    // Every Wrapper_ function has EN at byte 8 and ENO at byte 9. Only the members after these
    // depend on the name.
    std::vector<Member> m{{"EN", ty(Base::Bool), 8}, {"ENO", ty(Base::Bool), 9}};
    // The 8 characters skipped are "Wrapper_"; find_firmware_block only calls this for names with
    // that prefix. For "Wrapper_Add_Int", op is "Add" and tail is "Int".
    std::string rest(name.substr(8));  // after "Wrapper_"
    auto us = rest.find('_');
    std::string op = rest.substr(0, us);
    std::string tail = rest.substr(us + 1);
    // Conversions: Wrapper_<From>_To_<To>, one input.
    auto to = rest.find("_To_");
    if (to != std::string::npos) {
        Type in = ty(base_of(rest.substr(0, to)), 32), out = ty(base_of(rest.substr(to + 4)), 32);
        m.push_back({"OUT", out, 12});
        // A STRING result fills the slot from 12 to 48, so the input moves to 48; any other result
        // leaves the input at 16.
        m.push_back({"IN", in, static_cast<uint16_t>(out.base == Base::String ? 48 : 16)});
        return m;
    }
    Type t = ty(base_of(tail), 32);
    // s is the distance between consecutive inputs: 36 bytes for a STRING slot, otherwise the
    // type's own size.
    const uint16_t s = t.base == Base::String ? 36 : (t.size() == 8 ? 8 : t.size());
    if (op == "Len") return m.push_back({"OUT", ty(Base::Int), 12}), m.push_back({"IN", t, 16}), m;
    // IN2 starts at 52, which is 16 plus one 36-byte STRING slot after IN1.
    if (op == "Find")
        return m.push_back({"OUT", ty(Base::Int), 12}), m.push_back({"IN1", ty(Base::String, 32), 16}),
               m.push_back({"IN2", ty(Base::String, 32), 52}), m;
    if (op == "Left" || op == "Right") {
        m.push_back({"OUT", ty(Base::String, 32), 12});
        m.push_back({"IN", ty(Base::String, 32), 48});
        // L follows the STRING input that ends at 48 + 36 = 84. A one-byte length type is placed
        // at 83 instead.
        m.push_back({"L", t, static_cast<uint16_t>(t.size() == 1 ? 83 : 84)});
        return m;
    }
    // The base and the result are always Real; only the exponent IN2 takes the type named in the
    // function.
    if (op == "Expt") {
        m.push_back({"OUT", ty(Base::Real), 12});
        m.push_back({"IN1", ty(Base::Real), 16});
        m.push_back({"IN2", t, 20});
        return m;
    }
    m.push_back({"OUT", t, 12});
    // Inputs begin after the result slot: at 48 when the result is a 36-byte STRING, otherwise at
    // 16.
    const uint16_t first = t.base == Base::String ? 48 : 16;
    if (op == "Limit") {
        m.push_back({"MN", t, first});
        // MN, IN and MX are s apart, so for Limit_String they land at 48, 84 and 120.
        m.push_back({"IN", t, static_cast<uint16_t>(first + s)});
        m.push_back({"MX", t, static_cast<uint16_t>(first + 2 * s)});
    } else if (op == "Shl" || op == "Shr" || op == "Rol" || op == "Ror") {
        m.push_back({"IN", t, 16});
        // The Uint shift count follows IN at 20 for 4-byte operands and at 18 for narrower ones.
        m.push_back({"N", ty(Base::Uint), static_cast<uint16_t>(t.size() == 4 ? 20 : 18)});
    } else if (op == "Move" || op == "Abs" || op == "Sqrt" || op == "Ln" || op == "Log" || op == "Exp" || op == "Sin" ||
               op == "Cos" || op == "Tan" || op == "Asin" || op == "Acos" || op == "Atan") {
        m.push_back({"IN", t, 16});
    } else {
        m.push_back({"IN1", t, first});
        m.push_back({"IN2", t, static_cast<uint16_t>(first + s)});
    }
    return m;
}

// A fixed instance layout: the size includes the instance header, and the members are the block's
// parameters with their byte offsets.
struct Layout {
    std::string_view name;
    uint16_t size;
    std::vector<Member> members;
};

// The static is built on the first call only, and later calls return the same vector. A block
// without an entry here keeps kDefaultBlockSize and no members.
const std::vector<Layout>& known_layouts()
{
    const Type B = ty(Base::Bool), I = ty(Base::Int), W = ty(Base::Word), T = ty(Base::Time), D = ty(Base::Dword),
               R = ty(Base::Real), U = ty(Base::Udint), DI = ty(Base::Dint), BY = ty(Base::Byte), S = ty(Base::String, 32);
    // TP, TON and TOF share this one parameter list and the same 36-byte size.
    std::vector<Member> timer{{"Q", B, 8}, {"ET", T, 12}, {"IN", B, 16}, {"PT", T, 20}};
    static const std::vector<Layout> layouts = {
        {"IecFB_SR", 16, {{"Q1", B, 8}, {"S1", B, 12}, {"R", B, 13}}},
        {"IecFB_RS", 16, {{"Q1", B, 8}, {"S", B, 12}, {"R1", B, 13}}},
        {"IecFB_R_TRIG", 20, {{"Q", B, 8}, {"CLK", B, 12}}},
        {"IecFB_F_TRIG", 20, {{"Q", B, 8}, {"CLK", B, 12}}},
        {"IecFB_CTU", 20, {{"Q", B, 8}, {"CV", I, 10}, {"CU", B, 12}, {"R", B, 15}, {"PV", I, 16}}},
        {"IecFB_CTD", 20, {{"Q", B, 8}, {"CV", I, 10}, {"CD", B, 12}, {"LD", B, 15}, {"PV", I, 16}}},
        {"IecFB_CTUD", 24,
         {{"QU", B, 8}, {"QD", B, 9}, {"CV", I, 10}, {"CU", B, 12}, {"CD", B, 15}, {"R", B, 18}, {"LD", B, 19}, {"PV", I, 20}}},
        {"IecFB_TP", 36, timer},
        {"IecFB_TON", 36, timer},
        {"IecFB_TOF", 36, timer},
        {"IT_Fun_Time_To_Dint", 16, {{"OUT", DI, 8}, {"IN", T, 12}}},
        {"IT_Fun_Dint_To_Time", 16, {{"OUT", T, 8}, {"IN", DI, 12}}},
        {"IT_Fun_GetTime", 16, {{"OUT", T, 8}, {"IN", D, 12}}},
        {"IT_Fun_GetTimeCS", 16, {{"OUT", T, 8}, {"IN", D, 12}}},
        // The result lies in the instance header's last word, before the STRING slot.
        {"IT_FB_String2Int", 44, {{"OUT", I, 6}, {"IN", S, 8}}},
        {"IT_FB_GetVarData", 36,
         {{"OK", B, 8}, {"TYP", W, 16}, {"SIZE", W, 18}, {"PROG", W, 20}, {"SEG", W, 22}, {"OFF", W, 24}, {"BIT", W, 26},
          {"SCOPE", W, 28}, {"INST", W, 32}, {"NAME", W, 34}}},
        {"IT_FB_GetVarAddress", 20, {{"OK", B, 8}, {"ADDRESS", D, 12}, {"INST", W, 16}, {"NAME", W, 18}}},
        {"IT_FB_GetTaskInfo", 32,
         {{"COUNT", D, 8}, {"LASTCT", D, 12}, {"AVERAGECT", D, 16}, {"MINCT", D, 20}, {"MAXCT", D, 24}, {"STATE", D, 28}}},
        {"IT_FB_GetError", 12, {{"NUMBER", W, 8}}},
        {"ExtFB_ETRC", 28,
         {{"RUN", B, 8}, {"CODE", BY, 9}, {"ELAPSED", D, 12}, {"CYCLES", D, 16}, {"ERROR", BY, 20}, {"REQUEST", B, 24}}},
        {"IT_FB_Resume_RTS", 12, {{"DONE", B, 8}}},
        {"IT_Fun_Time_To_Real", 16, {{"OUT", R, 8}, {"IN", T, 12}}},
        {"IT_FB_SET_PFLOW", 16, {{"EN", B, 8}, {"ENO", B, 9}, {"ENABLE", B, 12}}},
        {"reg_r_uint_fb", 16, {{"VALUE", W, 8}, {"REGISTER", W, 12}}},
        {"reg_w_uint_fb", 12, {{"REGISTER", W, 8}, {"VALUE", W, 10}}},
        {"reg_r_real_fb", 16, {{"VALUE", R, 8}, {"REGISTER", W, 12}, {"SWAP", B, 14}}},
        {"reg_w_real_fb", 16, {{"REGISTER", W, 8}, {"SWAP", B, 10}, {"VALUE", R, 12}}},
        {"reg_r_udint_fb", 16, {{"VALUE", U, 8}, {"REGISTER", W, 12}, {"SWAP", B, 14}}},
        {"reg_w_udint_fb", 16, {{"REGISTER", W, 8}, {"SWAP", B, 10}, {"VALUE", U, 12}}},
        {"reg_move_fb", 16, {{"DEST", W, 8}, {"SOURCE", W, 10}, {"SWAP", B, 12}, {"COUNT", W, 14}}},
    };
    return layouts;
}

struct Entry {
    // Entry keeps the table's own spelling for display, because the map key is upper case.
    std::string name;  // as the table spells it
    uint16_t number;
};

const std::unordered_map<std::string, Entry>& index()
{
    // Built once. Every key is upper case, so lookups must upper-case the name first.
    static const auto map = [] {
        std::unordered_map<std::string, Entry> m;
        auto put = [&](uint16_t table, size_t entry, std::string_view name) {
            // The table number goes into bits 15-14 and the index into bits 13-0. emplace keeps
            // the first entry stored under a key, so a later duplicate name is ignored.
            if (!name.empty()) m.emplace(upper(name), Entry{std::string(name), static_cast<uint16_t>(table << 14 | entry)});
        };
        for (size_t i = 0; i < kTable0.size(); ++i) put(0, i, kTable0[i]);
        // Table 1 also by its IEC names, without the prefix: ADD_INT, INT_TO_REAL.
        auto t1 = table1();
        for (size_t i = 0; i < t1.size(); ++i) {
            put(1, i, t1[i]);
            // Each typed function is also stored under its name without the 8-character prefix.
            // "Wrapper_Int_To_Real" is found as "INT_TO_REAL" with the same number and display
            // spelling.
            if (!t1[i].empty()) m.emplace(upper(t1[i].substr(8)), Entry{t1[i], static_cast<uint16_t>(1 << 14 | i)});
        }
        for (size_t i = 0; i < kTable2.size(); ++i) put(2, i, kTable2[i]);
        return m;
    }();
    return map;
}

}  // namespace

std::optional<FirmwareBlock> find_firmware_block(std::string_view name)
{
    // Any case is accepted. The returned name is this upper-case key, while display keeps the
    // table's spelling.
    const std::string key = upper(name);
    auto it = index().find(key);
    if (it == index().end()) return std::nullopt;
    FirmwareBlock b;
    b.name = key;
    b.display = it->second.name;
    b.number = it->second.number;
    b.size = kDefaultBlockSize;
    // The loop does not stop at a match. A known layout replaces the default size and members.
    for (const auto& l : known_layouts())
        if (upper(l.name) == key) {
            b.size = l.size;
            b.members = l.members;
        }
    // For a Wrapper_ function, the members come from its name, and the size is the end of the
    // furthest member, at least 16, rounded up to a multiple of 4. A last member ending at 22
    // gives (22 + 3) & ~3 = 24.
    if (it->second.name.rfind("Wrapper_", 0) == 0) {
        b.members = wrapper_members(it->second.name);
        uint16_t end = 16;
        for (const auto& m : b.members) end = std::max<uint16_t>(end, static_cast<uint16_t>(m.offset + m.type.size()));
        b.size = static_cast<uint16_t>((end + 3) & ~3);
    }
    return b;
}

}  // namespace zorv::zasm
