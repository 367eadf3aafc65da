// A pseudo-terminal pair for real-I/O tests: the test holds the master, the code under test
// opens the slave by its path like any serial device.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kx::test {

class Pty {
  public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const char* name = ::ptsname(master_);
        if (name != nullptr) path_ = name;
        // Raw on the master sets the pair raw: no echo of early bytes, no line editing.
        termios tio{};
        if (::tcgetattr(master_, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(master_, TCSANOW, &tio);
        }
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() { CloseMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return master_ >= 0 && !path_.empty(); }
    const std::string& path() const { return path_; }

    bool Write(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                pollfd p{master_, POLLOUT, 0};
                if (::poll(&p, 1, 1000) <= 0) return false;
            }
        }
        return true;
    }

    // Appends whatever is readable now.
    void ReadAvailable(std::vector<std::uint8_t>& into) {
        std::uint8_t buffer[4096];
        ssize_t n;
        while ((n = ::read(master_, buffer, sizeof buffer)) > 0)
            into.insert(into.end(), buffer, buffer + n);
    }

    // Waits up to ms for the far side's bytes without turning any event loop, appending them
    // until there are at least n; false when fewer came.
    bool ReadAtLeast(std::vector<std::uint8_t>& into, std::size_t n, int ms) {
        while (into.size() < n) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0) return false;
            ReadAvailable(into);
        }
        return true;
    }

    void CloseMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

  private:
    int master_ = -1;
    std::string path_;
};

}  // namespace kx::test
