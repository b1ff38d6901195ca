// Temporary roots for tests.
#include "support/tmp_root.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zorv::test {

TmpRoot::TmpRoot()
{
    // mkdtemp replaces the XXXXXX in place, so afterwards tmpl names the directory it created.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorv-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
}

TmpRoot::~TmpRoot()
{
    std::error_code ec;
    // Uses the error_code overload, so a failed removal is ignored instead of throwing from the
    // destructor.
    std::filesystem::remove_all(dir_, ec);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // For a missing file the stream fails, nothing is inserted and the result is "".
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& data)
{
    // Missing parent directories are created first; trunc replaces any earlier content.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

}  // namespace zorv::test
