// The system seam on POSIX systems (Linux).
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "system/Files.h"
#include "system/LocalTime.h"

namespace kx::sys {

std::tm LocalTime(std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    return local;
}

std::tm LocalNow() { return LocalTime(std::time(nullptr)); }

void SleepMs(int ms) {
    if (ms <= 0) return;
    timespec rest{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // A signal cuts the sleep short; the rest is slept after it.
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
    return std::fopen(utf8Path.c_str(), mode);
}

// rename() replaces the target atomically within one file system.
std::error_code MoveFileReplacing(const std::string& fromUtf8, const std::string& toUtf8) {
    if (::rename(fromUtf8.c_str(), toUtf8.c_str()) == 0) return {};
    return std::error_code(errno, std::generic_category());
}

std::error_code MoveFileNoReplace(const std::string& fromUtf8, const std::string& toUtf8) {
    if (::link(fromUtf8.c_str(), toUtf8.c_str()) == 0) {
        ::unlink(fromUtf8.c_str());
        return {};
    }
    const int error = errno;
    if (error == EEXIST) return std::make_error_code(std::errc::file_exists);
    if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != ENOSYS &&
        error != EMLINK)
        return std::error_code(error, std::generic_category());
    // No hard links here: look, then rename.
    struct stat st {};
    if (::lstat(toUtf8.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
    if (::rename(fromUtf8.c_str(), toUtf8.c_str()) == 0) return {};
    return std::error_code(errno, std::generic_category());
}

namespace {

std::error_code Errno(int error) { return std::error_code(error, std::generic_category()); }

std::error_code WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Errno(errno);
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// A terminal, a FIFO or a device takes the bytes as they are; it is never replaced.
std::error_code WriteDirectly(const std::string& path, std::string_view content) {
    // O_NONBLOCK only for the open: a FIFO without a reader fails (ENXIO) instead of hanging.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Errno(errno);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::error_code ec = WriteAll(fd, content);
    if (::close(fd) != 0 && !ec && errno != EINTR) ec = Errno(errno);
    return ec;
}

// The regular file (or new name) target gets content through a temporary file beside it.
std::error_code ReplaceRegularFile(const std::string& target, std::string_view content,
                                   const struct stat* existing) {
    const std::string temporary = target + ".kxtmp";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return Errno(errno);
    // The file keeps the permissions it had.
    if (existing != nullptr) ::fchmod(fd, existing->st_mode & 07777);
    std::error_code ec = WriteAll(fd, content);
    if (!ec && ::fsync(fd) != 0) ec = Errno(errno);
    if (::close(fd) != 0 && !ec) ec = Errno(errno);
    if (!ec && ::rename(temporary.c_str(), target.c_str()) != 0) ec = Errno(errno);
    if (ec) ::unlink(temporary.c_str());
    return ec;
}

// Where a chain of symbolic links that ends in no file leads: the name to create.
std::error_code FollowDanglingLinks(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return errno == ENOENT ? std::error_code{} : Errno(errno);
        if (!S_ISLNK(st.st_mode)) return {};
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
        if (n < 0) return Errno(errno);
        if (static_cast<std::size_t>(n) >= sizeof buffer) return Errno(ENAMETOOLONG);
        std::string next(buffer, static_cast<std::size_t>(n));
        if (!next.starts_with('/')) {
            const std::size_t slash = path.rfind('/');
            if (slash != std::string::npos) next = path.substr(0, slash + 1) + next;
        }
        path = next;
    }
    return Errno(ELOOP);
}

}  // namespace

std::error_code WriteWholeFile(const std::string& utf8Path, std::string_view content) {
    struct stat st {};
    if (::stat(utf8Path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Errno(EISDIR);
        // Opened by the name given: /dev/stdout and /proc/self/fd/N lead to a pipe that has no
        // other name.
        if (!S_ISREG(st.st_mode)) return WriteDirectly(utf8Path, content);
        // A regular file, perhaps behind links: replaced where it really is.
        char* real = ::realpath(utf8Path.c_str(), nullptr);
        if (real == nullptr) return Errno(errno);
        const std::string target(real);
        std::free(real);
        return ReplaceRegularFile(target, content, &st);
    }
    if (errno != ENOENT) return Errno(errno);
    std::string target = utf8Path;
    if (std::error_code ec = FollowDanglingLinks(target)) return ec;
    return ReplaceRegularFile(target, content, nullptr);
}

std::string MakeTemporaryDirectory(const std::string& prefix, std::error_code& ec) {
    ec.clear();
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    // mkdtemp makes the folder with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ec = std::error_code(errno, std::generic_category());
        return {};
    }
    return pattern;
}

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

}  // namespace kx::sys
