// A temporary controller root for a test, removed afterwards; maps paths into it.
#pragma once
#include <filesystem>
#include <string>

namespace zorv::test {

class TmpRoot {
public:
    TmpRoot();
    ~TmpRoot();
    TmpRoot(const TmpRoot&) = delete;
    TmpRoot& operator=(const TmpRoot&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    // ROOT + absolute path.
    std::string path(const std::string& absolute) const { return dir_.string() + absolute; }

private:
    std::filesystem::path dir_;
};

// Whole file as bytes ("" when missing).
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

}  // namespace zorv::test
