// The system seam on POSIX systems (Linux).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
