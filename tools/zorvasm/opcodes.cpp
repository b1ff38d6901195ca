// The mnemonics the assembler accepts: the controller's instruction set, entry by entry.
#include "zorvasm/opcodes.hpp"

#include <string>
#include <unordered_map>
#include <vector>

namespace zorv::zasm {
namespace {

std::vector<OpInfo> build()
{
    std::vector<OpInfo> ops;
    for (const tIpInstr& i : IpInstrSet_g) {
        // EXT2 0 does nothing and has no mnemonic of its own; "EXT2 0" writes it.
        if (i.m_bPrefix == kIpOpExt2 && i.m_bCode == 0) continue;
        ops.push_back({i.m_szMnemonic, i.m_bPrefix, i.m_bCode, i.m_Form, i.m_Width});
    }
    return ops;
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
