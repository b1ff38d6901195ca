// zorvc: compile Structured Text source files into the resource file that zorvctl downloads.
#include "zorvc/compiler.hpp"
#include "zorvasm/resource_file.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Command-line driver that parses options, reads each named source file whole in binary mode and
// compiles them all together in one compile call. It then prints the assembly, prints the source
// line map, or saves the resource file. Compile errors are printed first, and a compile that
// produced no resource exits with 1, as do read and write failures; usage mistakes exit with 2.
// --asm and --lines only act after a successful compile and write no file; when both are given,
// --asm is the one that applies.
const char* const kUsage =
    "usage: zorvc [-o OUT.zres] [--asm] FILE.st...\n"
    "  Compiles the files as one resource. OUT defaults to the first file with the extension .zres.\n"
    "  --asm      print the generated code in the assembler's language (zorvasm) and write no file\n"
    "  --lines    print where each source line's code starts (FILE:LINE POU:POSITION) and write no file\n"
    "  --help     this text\n"
    "  --version  the version of this program\n";

// Usage mistakes print the help to stderr and give status 2, apart from the status 1 of failed
// reads, compiles and writes.
int usage()
{
    std::cerr << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> sources;
    std::string output;
    bool print_asm = false, print_lines = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A trailing -o with no argument after it falls through to the dash check and is a usage
        // error.
        if (a == "-o" && i + 1 < argc) output = argv[++i];
        else if (a == "--asm") print_asm = true;
        else if (a == "--lines") print_lines = true;
        else if (a == "-h" || a == "--help") return std::cout << kUsage, 0;
        else if (a == "--version") return std::cout << "zorvc " << ZORV_VERSION << "\n", 0;
        else if (!a.empty() && a[0] == '-') return usage();
        else sources.push_back(a);
    }
    if (sources.empty()) return usage();
    std::vector<zorv::zorvc::SourceFile> files;
    for (const auto& s : sources) {
        // Binary mode passes the bytes unchanged, so any '\r' reaches the lexer, which treats it
        // as whitespace.
        std::ifstream in(s, std::ios::binary);
        if (!in) {
            std::cerr << "zorvc: cannot read " << s << "\n";
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        files.push_back({s, text.str()});
    }
    auto result = zorv::zorvc::compile(files);
    for (const auto& e : result.errors) std::cerr << e.text() << "\n";
    if (!result.resource) {
        std::cerr << "zorvc: " << result.errors.size() << " error" << (result.errors.size() == 1 ? "" : "s") << "\n";
        return 1;
    }
    if (print_asm) {
        std::cout << result.assembly;
        return 0;
    }
    if (print_lines) {
        // The positions breakpoints take and stops report, one per line of a block's code.
        const zorv::zorvc::SourceLine* prev = nullptr;
        for (const auto& l : result.lines) {
            // Consecutive entries for the same file, line and block are collapsed into the first,
            // which is where that line's code starts.
            if (!prev || l.line != prev->line || l.file != prev->file || l.pou != prev->pou)
                std::cout << l.file << ":" << l.line << " " << l.pou << ":" << l.position << "\n";
            prev = &l;
        }
        return 0;
    }
    // Without -o, the output path is derived from the first source file only.
    if (output.empty()) output = zorv::zasm::default_resource_path(sources[0]);
    if (const std::string failed = zorv::zasm::save_resource_file(*result.resource, output); !failed.empty()) {
        std::cerr << "zorvc: cannot write " << failed << "\n";
        return 1;
    }
    // The summary counts segments across all programs and reads the written file's size back from
    // disk.
    size_t segs = 0;
    for (const auto& p : result.resource->programs) segs += p.segments.size();
    std::cout << "zorvc: wrote " << output << " (" << result.resource->programs.size() << " programs, " << segs << " segments, "
              << std::filesystem::file_size(output) << " bytes)\n";
    return 0;
}
