/*
 * Two questions put to the driver of an already open descriptor, neither of which leaves a trace
 * in errno.
 */
#include "platform/LowLatency.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>

#ifdef __linux__
#include <linux/serial.h>
#endif

namespace kx {

bool RequestLowLatency(int fd) {
#if defined(__linux__) && defined(TIOCGSERIAL) && defined(TIOCSSERIAL)
    const int savedErrno = errno;
    serial_struct info{};
    bool on = ::ioctl(fd, TIOCGSERIAL, &info) == 0;
    if (on && (info.flags & ASYNC_LOW_LATENCY) == 0) {
        // The flag is one of those an unprivileged owner of the device may change.
        info.flags |= ASYNC_LOW_LATENCY;
        on = ::ioctl(fd, TIOCSSERIAL, &info) == 0;
    }
    errno = savedErrno;
    return on;
#else
    (void)fd;
    return false;
#endif
}

bool TakesBytesNow(int fd) {
    const int savedErrno = errno;
    pollfd p{fd, POLLOUT, 0};
    // The zero timeout makes poll return at once. Its count alone is not enough, because POLLERR
    // and POLLHUP are reported unasked and also make it 1.
    const bool ready = ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
    errno = savedErrno;
    return ready;
}

}  // namespace kx
