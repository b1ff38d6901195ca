// Arbitrary text through the Structured Text compiler: it must answer with a resource or with
// messages, never crash, and a resource it builds must survive its own file format.
#include "zorvasm/resource_file.hpp"
#include "zorvc/compiler.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    auto c = zorv::zorvc::compile({{"fuzz.st", text}});
    if (c.resource) {
        if (!c.errors.empty()) std::abort();
        auto bytes = zorv::zasm::write_resource_file(*c.resource);
        if (!std::holds_alternative<zorv::zasm::Resource>(zorv::zasm::read_resource_file(bytes))) std::abort();
    } else if (c.errors.empty()) {
        std::abort();
    }
    for (const auto& e : c.errors) (void)e.text();
    return 0;
}
