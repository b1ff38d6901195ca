// zorvasm: assemble a resource source into the file that zorvctl downloads.
#include "zorvasm/assembler.hpp"
#include "zorvasm/resource_file.hpp"

#include <cstdio>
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
        if (a == "-o" && i + 1 < argc) output = argv[++i];
        else if (a == "--map") map = true;
        else if (a == "-h" || a == "--help") return std::cout << kUsage, 0;
        else if (a == "--version") return std::cout << "zorvasm " << ZORV_VERSION << "\n", 0;
        else if (!a.empty() && a[0] == '-') return usage();
        else if (source.empty()) source = a;
        else return usage();
    }
    if (source.empty()) return usage();
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::cerr << "zorvasm: cannot read " << source << "\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto result = zorv::zasm::assemble(text.str(), source);
    for (const auto& e : result.errors) std::cerr << e.text() << "\n";
    if (!result.resource) {
        std::cerr << "zorvasm: " << result.errors.size() << " error" << (result.errors.size() == 1 ? "" : "s") << "\n";
        return 1;
    }
    if (output.empty()) {
        auto dot = source.find_last_of('.');
        auto slash = source.find_last_of('/');
        output = (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? source.substr(0, dot) : source) + ".zres";
    }
    auto bytes = zorv::zasm::write_resource_file(*result.resource);
    // Write a new file and rename it, so that a failed write never leaves half a resource.
    const std::string tmp = output + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            std::cerr << "zorvasm: cannot write " << tmp << "\n";
            std::remove(tmp.c_str());
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), output.c_str()) != 0) {
        std::cerr << "zorvasm: cannot write " << output << "\n";
        std::remove(tmp.c_str());
        return 1;
    }
    if (map) std::cout << result.map;
    size_t segs = 0;
    for (const auto& p : result.resource->programs) segs += p.segments.size();
    std::cout << "zorvasm: wrote " << output << " (" << result.resource->programs.size() << " programs, " << segs
              << " segments, " << bytes.size() << " bytes)\n";
    return 0;
}
