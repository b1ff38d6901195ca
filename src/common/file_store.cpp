// Crash-safe file replacement (see file_store.h).
#include "common/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// stat follows symbolic links, so a link to a regular file counts as regular; only ENOENT means
// missing, while any other failure, and directories and devices, give other.
FileKind file_kind(const std::string& full_path)
{
    struct stat st {};
    if (::stat(full_path.c_str(), &st) != 0) return errno == ENOENT ? FileKind::missing : FileKind::other;
    return S_ISREG(st.st_mode) ? FileKind::regular : FileKind::other;
}

namespace {
// write may accept fewer bytes than offered, so it repeats from the new offset; EINTR retries, any
// other error ends with its errno, and 0 means every byte went out.
int write_all(int fd, std::span<const uint8_t> data)
{
    std::size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        off += static_cast<std::size_t>(n);
    }
    return 0;
}

void sync_directory(const std::string& full_path)
{
    const auto slash = full_path.rfind('/');
    // The parent directory: "a/b.rec" gives "a", "/b.rec" gives "/", a bare "b.rec" gives "."; its
    // fsync makes the rename durable, and a directory that cannot be opened is passed over.
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : full_path.substr(0, slash));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
}  // namespace

int file_replace(const std::string& full_path, std::span<const uint8_t> data, mode_t mode)
{
    const std::string tmp = full_path + ".new";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    int err = write_all(fd, data);
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    // The rename follows only a successful write, fsync and close; the first error met is the one
    // returned.
    if (!err && ::rename(tmp.c_str(), full_path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        return err;
    }
    sync_directory(full_path);
    return 0;
}

long file_read(const std::string& full_path, std::span<uint8_t> out)
{
    int fd = ::open(full_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t off = 0;
    while (off < out.size()) {
        ssize_t n = ::read(fd, out.data() + off, out.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return -1;
        }
        if (n == 0) break;
        off += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return static_cast<long>(off);
}
