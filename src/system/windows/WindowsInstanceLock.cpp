// The instance lock on Windows: LockFileEx on the lock file.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "system/Files.h"
#include "system/InstanceLock.h"

namespace kx::system {

InstanceLock::~InstanceLock() { Release(); }

namespace {

HANDLE Handle(void* h) { return static_cast<HANDLE>(h); }

std::string LastError() { return std::system_category().message(static_cast<int>(GetLastError())); }

// The byte that is locked lies past anything the file holds (at 4 GiB), so that the id at its
// start stays readable for the program that is refused.
OVERLAPPED LockedByte() {
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = 1;
    return at;
}

}  // namespace

InstanceLock::State InstanceLock::Acquire(const std::filesystem::path& dir) {
    Release();
    why_.clear();
    holder_ = 0;
    const std::filesystem::path path = dir / kInstanceLockFileName;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why_ = LastError();
        return state_ = State::Failed;
    }
    OVERLAPPED at = LockedByte();
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
            char text[32] = {};
            DWORD read = 0;
            if (ReadFile(h, text, sizeof text - 1, &read, nullptr))
                holder_ = std::strtoul(text, nullptr, 10);
            CloseHandle(h);
            return state_ = State::Taken;
        }
        why_ = std::system_category().message(static_cast<int>(error));
        CloseHandle(h);
        return state_ = State::Failed;
    }
    handle_ = h;
    // The id is a note for the program that is refused; the lock does not depend on it.
    const std::string id = std::to_string(sys::ProcessId()) + "\r\n";
    LARGE_INTEGER start{};
    DWORD written = 0;
    if (SetFilePointerEx(h, start, nullptr, FILE_BEGIN) && SetEndOfFile(h))
        WriteFile(h, id.data(), static_cast<DWORD>(id.size()), &written, nullptr);
    return state_ = State::Held;
}

void InstanceLock::Release() {
    if (handle_ != nullptr) {
        OVERLAPPED at = LockedByte();
        UnlockFileEx(Handle(handle_), 0, 1, 0, &at);
        CloseHandle(Handle(handle_));
    }
    handle_ = nullptr;
    if (state_ == State::Held) state_ = State::Unlocked;
}

}  // namespace kx::system
