// The system seam on Windows: UTF-16 file names, MoveFileExW for replacing a file.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "system/Files.h"
#include "system/LocalTime.h"

namespace kx::sys {

std::tm LocalTime(std::time_t t) {
    std::tm local{};
    ::localtime_s(&local, &t);
    return local;
}

std::tm LocalNow() { return LocalTime(std::time(nullptr)); }

void SleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return ::_wfopen(PathFromUtf8(utf8Path).c_str(), wideMode.c_str());
}

// MoveFileExW with MOVEFILE_REPLACE_EXISTING swaps the target in one step (as rename does
// on POSIX); WRITE_THROUGH returns only once the move has reached the disk.
std::error_code MoveFileReplacing(const std::string& fromUtf8, const std::string& toUtf8) {
    const std::filesystem::path from = PathFromUtf8(fromUtf8);
    const std::filesystem::path to = PathFromUtf8(toUtf8);
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
        return {};
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

std::error_code MoveFileNoReplace(const std::string& fromUtf8, const std::string& toUtf8) {
    const std::filesystem::path from = PathFromUtf8(fromUtf8);
    const std::filesystem::path to = PathFromUtf8(toUtf8);
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0) return {};
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return std::make_error_code(std::errc::file_exists);
    return std::error_code(static_cast<int>(error), std::system_category());
}

namespace {

std::error_code WriteThrough(const std::filesystem::path& path, std::string_view content) {
    std::FILE* f = ::_wfopen(path.c_str(), L"wb");
    if (f == nullptr) return std::error_code(errno, std::generic_category());
    const bool written =
        std::fwrite(content.data(), 1, content.size(), f) == content.size() && std::fflush(f) == 0;
    const int error = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) return std::error_code(error ? error : EIO, std::generic_category());
    return {};
}

}  // namespace

// As on POSIX: a link's target is replaced in its own folder, a device (NUL, CON) is written
// directly, a folder is refused.
std::error_code WriteWholeFile(const std::string& utf8Path, std::string_view content) {
    namespace fs = std::filesystem;
    const fs::path path = PathFromUtf8(utf8Path);
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (fs::is_directory(st)) return std::make_error_code(std::errc::is_a_directory);
    if (fs::exists(st) && !fs::is_regular_file(st)) return WriteThrough(path, content);
    fs::path target = path;
    if (fs::exists(st)) {
        target = fs::canonical(path, ec);
        if (ec) return ec;
    } else {
        for (int hops = 0; fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
            if (hops >= 40) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
            const fs::path next = fs::read_symlink(target, ec);
            if (ec) return ec;
            target = next.is_absolute() ? next : target.parent_path() / next;
        }
    }
    const fs::path temporary = fs::path(target).concat(L".kxtmp");
    if (std::error_code write = WriteThrough(temporary, content)) {
        fs::remove(temporary, ec);
        return write;
    }
    if (std::error_code move = MoveFileReplacing(Utf8FromPath(temporary), Utf8FromPath(target))) {
        fs::remove(temporary, ec);
        return move;
    }
    return {};
}

std::string MakeTemporaryDirectory(const std::string& prefix, std::error_code& ec) {
    ec.clear();
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    // The process id and a tick count make clashes rare; CreateDirectoryW refusing an
    // existing name makes them harmless.
    const unsigned long long seed =
        (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32) ^ ::GetTickCount64();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path dir =
            base / PathFromUtf8(prefix + std::to_string(seed + attempt * 7919ULL));
        // The folder inherits the temporary folder's access list, which is the user's own.
        if (::CreateDirectoryW(dir.c_str(), nullptr) != 0) return Utf8FromPath(dir);
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            ec = std::error_code(static_cast<int>(error), std::system_category());
            return {};
        }
    }
    ec = std::make_error_code(std::errc::file_exists);
    return {};
}

unsigned long ProcessId() { return ::GetCurrentProcessId(); }

}  // namespace kx::sys
