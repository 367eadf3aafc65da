// One running program per start directory. Two programs on one folder would open the same
// serial ports (the second one only ever sees "Error opening serial port") and write the same
// run log, production log and record files. The lock is a file in the folder held with the
// operating system's file lock (flock on POSIX, LockFileEx on Windows): the system drops it
// when the holder ends in any way, a crash or a kill included, so a lock file left behind
// never blocks the next start. The file itself stays; it holds the holder's process id.
#pragma once

#include <filesystem>
#include <string>

namespace kx::system {

inline constexpr const char* kInstanceLockFileName = "korvex200qts.lock";

class InstanceLock {
  public:
    enum class State {
        Unlocked,  // not tried, or released
        Held,      // this object holds the folder
        Taken,     // another program (or another lock object) holds it
        Failed,    // the lock file could not be made or locked: Why() says why
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock of folder dir without waiting, releasing one held before.
    State Acquire(const std::filesystem::path& dir);
    void Release();

    State Current() const { return state_; }
    // Failed: the system's reason.
    const std::string& Why() const { return why_; }
    // Taken: the process id the holder wrote into the lock file, 0 when it cannot be read.
    unsigned long HolderId() const { return holder_; }

  private:
    State state_ = State::Unlocked;
    std::string why_;
    unsigned long holder_ = 0;
#ifdef _WIN32
    void* handle_ = nullptr;  // HANDLE; INVALID_HANDLE_VALUE is kept as nullptr
#else
    int fd_ = -1;
#endif
};

}  // namespace kx::system
