// zorvasm: assemble a resource source into the file that zorvctl downloads.
#include "zorvasm/assembler.hpp"
#include "zorvasm/resource_file.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

const char* const kUsage =
    "usage: zorvasm SOURCE [-o OUTPUT] [--map]\n"
    "  Assembles one resource. OUTPUT defaults to SOURCE with the extension .zres.\n"
    "  --map      print the programs, POUs and instances with their segment numbers\n"
    "  --help     this text\n"
    "  --version  the version of this program\n";

// A bad command line exits with 2, kept apart from the 1 returned when reading, assembling or
// writing fails.
int usage()
{
    std::cerr << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string source, output;
    bool map = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A trailing "-o" with no value falls through to the option check below and prints the
        // usage. Only one source is accepted; a second positional argument is also a usage error.
        if (a == "-o" && i + 1 < argc) output = argv[++i];
        else if (a == "--map") map = true;
        else if (a == "-h" || a == "--help") return std::cout << kUsage, 0;
        else if (a == "--version") return std::cout << "zorvasm " << ZORV_VERSION << "\n", 0;
        else if (!a.empty() && a[0] == '-') return usage();
        else if (source.empty()) source = a;
        else return usage();
    }
    if (source.empty()) return usage();
    // The source is read in binary mode, so its bytes reach the assembler unchanged.
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::cerr << "zorvasm: cannot read " << source << "\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto result = zorv::zasm::assemble(text.str(), source);
    for (const auto& e : result.errors) std::cerr << e.text() << "\n";
    // The resource is absent exactly when there were errors. All the errors are printed first,
    // then their count.
    if (!result.resource) {
        std::cerr << "zorvasm: " << result.errors.size() << " error" << (result.errors.size() == 1 ? "" : "s") << "\n";
        return 1;
    }
    if (output.empty()) output = zorv::zasm::default_resource_path(source);
    if (const std::string failed = zorv::zasm::save_resource_file(*result.resource, output); !failed.empty()) {
        std::cerr << "zorvasm: cannot write " << failed << "\n";
        return 1;
    }
    // The map is printed only after the file has been written successfully.
    if (map) std::cout << result.map;
    size_t segs = 0;
    for (const auto& p : result.resource->programs) segs += p.segments.size();
    std::cout << "zorvasm: wrote " << output << " (" << result.resource->programs.size() << " programs, " << segs
              << " segments, " << std::filesystem::file_size(output) << " bytes)\n";
    return 0;
}
