// Arbitrary text through the assembler: it must answer with a resource or with messages, never
// crash, and a resource it builds must survive its own file format. The same bytes also go
// through the resource-file reader that zorvctl uses.
#include "zorvasm/assembler.hpp"
#include "zorvasm/resource_file.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto a = zorv::zasm::assemble(text, "fuzz.zasm");
    if (a.resource) {
        if (!a.errors.empty()) std::abort();
        auto bytes = zorv::zasm::write_resource_file(*a.resource);
        auto back = zorv::zasm::read_resource_file(bytes);
        if (!std::holds_alternative<zorv::zasm::Resource>(back)) std::abort();
    } else if (a.errors.empty()) {
        std::abort();
    }
    (void)zorv::zasm::read_resource_file({data, size});
    return 0;
}
