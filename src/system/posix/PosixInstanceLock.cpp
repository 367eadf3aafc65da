// The instance lock on POSIX systems: flock on the lock file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "system/Files.h"
#include "system/InstanceLock.h"

namespace kx::system {

InstanceLock::~InstanceLock() { Release(); }

InstanceLock::State InstanceLock::Acquire(const std::filesystem::path& dir) {
    Release();
    why_.clear();
    holder_ = 0;
    const std::filesystem::path path = dir / kInstanceLockFileName;
    // Close-on-exec: a program started from here must not inherit the lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        why_ = std::generic_category().message(errno);
        return state_ = State::Failed;
    }
    // flock, not fcntl: an fcntl lock would be dropped by any close of the file within this
    // process, and would not keep out a second lock object of the same process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            char text[32] = {};
            const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
            if (n > 0) holder_ = std::strtoul(text, nullptr, 10);
            ::close(fd);
            return state_ = State::Taken;
        }
        why_ = std::generic_category().message(error);
        ::close(fd);
        return state_ = State::Failed;
    }
    fd_ = fd;
    // The id is a note for the program that is refused; the lock does not depend on it.
    const std::string id = std::to_string(sys::ProcessId()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, id.data(), id.size(), 0);
    }
    return state_ = State::Held;
}

void InstanceLock::Release() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor drops the lock
    fd_ = -1;
    if (state_ == State::Held) state_ = State::Unlocked;
}

}  // namespace kx::system
