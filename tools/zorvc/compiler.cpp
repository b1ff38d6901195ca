// The compiler's driver: tokens and syntax per file, then code for all of them together, then the
// assembler library for layout and encoding. Messages carry the source line and a caret.
#include "zorvc/compiler.hpp"

#include "zorvc/ast.hpp"
#include "zorvc/codegen.hpp"

#include <algorithm>
#include <exception>
#include <tuple>

namespace zorv::zorvc {

std::string Diagnostic::text() const
{
    std::string s = file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + message;
    if (!source_line.empty()) {
        s += "\n" + source_line + "\n";
        // The caret lines up under tabs as the line above does.
        for (int i = 1; i < column && static_cast<size_t>(i - 1) < source_line.size(); ++i)
            s += source_line[static_cast<size_t>(i - 1)] == '\t' ? '\t' : ' ';
        s += "^";
    }
    return s;
}

namespace {

std::string line_of(const std::string& text, int line)
{
    if (line < 1) return {};
    size_t start = 0;
    for (int l = 1; l < line; ++l) {
        start = text.find('\n', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    size_t end = text.find('\n', start);
    std::string s = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!s.empty() && s.back() == '\r') s.pop_back();
    // Keep messages printable whatever the input held.
    for (auto& c : s)
        if ((static_cast<unsigned char>(c) < 32 && c != '\t') || c == 127) c = ' ';
    if (s.size() > 300) s.resize(300);
    return s;
}

}  // namespace

Compilation compile(const std::vector<SourceFile>& files)
{
    Compilation out;
    std::vector<CompileError> errors;
    auto diag = [&](const CompileError& e) {
        Diagnostic d;
        const size_t f = static_cast<size_t>(e.pos.file);
        d.file = f < files.size() ? files[f].name : (files.empty() ? "<input>" : files[0].name);
        d.line = e.pos.line;
        d.column = e.pos.column;
        d.message = e.message;
        if (f < files.size()) d.source_line = line_of(files[f].text, e.pos.line);
        return d;
    };
    try {
        std::vector<Unit> units(files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            auto tokens = tokenize(files[i].text, static_cast<int>(i), errors);
            parse(tokens, units[i], errors);
        }
        // Declarations and statements the parser skipped are left out; the rest is still checked,
        // so that one run reports the mistakes of every statement.
        const bool parsed = errors.empty();
        {
            auto lines = generate(units, errors);
            for (const auto& l : lines) out.assembly += l.text + "\n";
            if (parsed && errors.empty()) {
                auto a = zasm::assemble(out.assembly, "<generated>");
                // A mistake the checks above let through is reported at the statement that made
                // the code, in the assembler's words.
                for (const auto& e : a.errors) {
                    Pos p{0, 0, 0};
                    if (e.line >= 1 && static_cast<size_t>(e.line) <= lines.size()) p = lines[static_cast<size_t>(e.line - 1)].pos;
                    errors.push_back({p, e.message});
                }
                if (a.errors.empty()) {
                    out.resource = std::move(a.resource);
                    for (const auto& l : a.lines) {
                        if (l.line < 1 || static_cast<size_t>(l.line) > lines.size()) continue;
                        const Pos& p = lines[static_cast<size_t>(l.line - 1)].pos;
                        if (p.line < 1 || p.file < 0 || static_cast<size_t>(p.file) >= files.size()) continue;
                        out.lines.push_back({files[static_cast<size_t>(p.file)].name, p.line, l.pou, l.position, l.program, l.instance});
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        // A case the checks did not foresee still ends in a message, never in a crash.
        errors.push_back({{0, 0, 0}, std::string("internal error: ") + e.what()});
    }
    for (const auto& e : errors) out.errors.push_back(diag(e));
    std::stable_sort(out.errors.begin(), out.errors.end(), [](const Diagnostic& x, const Diagnostic& y) {
        return std::tie(x.file, x.line, x.column) < std::tie(y.file, y.line, y.column);
    });
    if (!out.errors.empty()) out.resource.reset();
    return out;
}

const SourceLine* find_line(const Compilation& c, const std::string& file, int line)
{
    auto same_file = [&](const std::string& name) {
        if (name == file) return true;
        const auto slash = name.rfind('/');
        const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
        return base == file || (file.rfind('/') != std::string::npos && base == file.substr(file.rfind('/') + 1));
    };
    const SourceLine* best = nullptr;
    for (const auto& l : c.lines) {
        if (l.line != line || !same_file(l.file)) continue;
        // Code is listed block by block; the lowest position of the line's own block is where it starts.
        if (!best) best = &l;
        else if (l.pou == best->pou && l.position < best->position) best = &l;
    }
    return best;
}

}  // namespace zorv::zorvc
