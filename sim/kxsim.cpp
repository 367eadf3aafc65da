// kxsim: up to eight simulated programmer units on pseudo-terminals.
//
// Each unit gets a pseudo-terminal; the program opens its slave path like any serial device.
// kxsim prints the slave paths, one per line in channel order, then serves all units from one
// poll() loop with a 10 ms tick from the monotonic clock. Paced, the loop sleeps until the
// next frame of some unit has had its time on the line (or the next tick), not at a fixed rate.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimOptions.h"
#include "sim/SimUnit.h"
#include "wire/FrameCodec.h"

namespace {

using Clock = std::chrono::steady_clock;

// 1,000,000 baud with 8 data bits, no parity and 2 stop bits: 11 bits a byte.
constexpr double kLineBytesPerSecond = 1000000.0 / 11.0;
// A busy paced direction may catch up this many bytes after a late wake-up.
constexpr double kPaceBurst = 2048;

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// A byte budget that fills at the line rate while the direction has bytes to carry. An idle
// direction saves nothing: its budget starts from zero when bytes become pending, so a
// message never travels faster than the line would carry it.
struct Pace {
    double tokens = 0;
    bool idle = true;
    Clock::time_point last{};
    void Start(Clock::time_point now) {
        if (!idle) return;
        idle = false;
        tokens = 0;
        last = now;
    }
    // The budget may grow to cap bytes: the burst after a late wake-up, or the whole piece the
    // direction waits to hand over at once.
    void Refill(Clock::time_point now, double cap) {
        // Bytes read after the loop took its time start their budget later than that time.
        if (now <= last) return;
        tokens += std::chrono::duration<double>(now - last).count() * kLineBytesPerSecond;
        if (tokens > cap) tokens = cap;
        last = now;
    }
    // When the budget holds n bytes.
    Clock::time_point When(std::size_t n) const {
        const double missing = static_cast<double>(n) - tokens;
        if (missing <= 0) return last;
        return last +
               std::chrono::duration_cast<Clock::duration>(
                   std::chrono::duration<double>(missing / kLineBytesPerSecond)) +
               Clock::duration(1);
    }
};

// How many of the n bytes at p make the next piece a direction hands over at once: up to the
// end of the first whole frame and the fill bytes behind it, or all of them when no frame
// ends there. The far side acts on whole frames only, so handing over a frame in one piece
// when its last byte has had its time on the line changes nothing it sees but the number of
// wake-ups; fill bytes go with their frame, so the other direction starts no earlier than a
// line carrying the fill would let it.
std::size_t PieceLength(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && (p[i] == kx::frame::kEnd || p[i] == kx::frame::kTrailer)) ++i;
    const void* end = i < n ? std::memchr(p + i, kx::frame::kEnd, n - i) : nullptr;
    if (end == nullptr) return n;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - p) + 1;
    while (i < n && p[i] == kx::frame::kTrailer) ++i;
    return i;
}

struct PtyUnit {
    std::unique_ptr<kxsim::SimUnit> unit;
    int master = -1;
    int slave = -1;  // held open so the pty survives the program closing its port
    std::string path;
    // Received, not yet fed (pacing): input[inputAt …]. Fed straight from here, a chunk at a
    // time; the fed part is dropped when everything was fed or it outgrows what is left.
    std::vector<std::uint8_t> input;
    std::size_t inputAt = 0;
    std::size_t InputPending() const { return input.size() - inputAt; }
    Pace in, out;
    // The device took only part of the last write: wait until it takes more.
    bool outputBlocked = false;
    bool gone = false;
    bool firmwareWritten = false;
    std::uint64_t received = 0;  // bytes the program wrote to the unit
    std::uint64_t sent = 0;      // bytes the unit wrote to the program
};

// The firmware the unit received, unmasked, up to the end of its last block (the fourth byte
// of every group of four does not travel and reads 0).
void WriteFirmware(const std::string& dir, const kxsim::SimUnit& unit) {
    const std::string path = dir + "/unit" + std::to_string(unit.Number()) + ".fw";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(unit.Firmware().data()),
              static_cast<std::streamsize>(unit.FirmwareExtent()));
    if (!out) std::fprintf(stderr, "kxsim: cannot write %s\n", path.c_str());
}

bool OpenPty(PtyUnit& u) {
    u.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (u.master < 0 || ::grantpt(u.master) != 0 || ::unlockpt(u.master) != 0) return false;
    const char* name = ::ptsname(u.master);
    if (name == nullptr) return false;
    u.path = name;
    u.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (u.slave < 0) return false;
    // Raw: no echo (the unit would read its own replies back), no line editing, no CR/LF
    // translation of binary frames.
    termios tio{};
    if (::tcgetattr(u.slave, &tio) != 0) return false;
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B1000000);
    ::cfsetospeed(&tio, B1000000);
    tio.c_cflag |= CSTOPB | CLOCAL | CREAD;
    if (::tcsetattr(u.slave, TCSANOW, &tio) != 0) return false;
    ::fcntl(u.master, F_SETFL, ::fcntl(u.master, F_GETFL) | O_NONBLOCK);
    return true;
}

void Close(PtyUnit& u) {
    if (u.master >= 0) ::close(u.master);
    if (u.slave >= 0) ::close(u.slave);
    u.master = u.slave = -1;
    u.gone = true;
}

bool WriteIni(const std::string& dir, const std::vector<PtyUnit>& units) {
    std::ofstream f(dir + "/ConfigKxg.ini", std::ios::binary | std::ios::trunc);
    f << "; kxsim units\n[Connection]\nTOTDEV=" << units.size() << "\n";
    for (std::size_t i = 0; i < units.size(); ++i)
        f << "DEV" << (i + 1) << "=" << units[i].path << "\n";
    return static_cast<bool>(f.flush());
}

// Reads what the program wrote. EIO means no one has the slave open (the program is not
// connected); that is not an error for a unit waiting to be used.
void ReadInput(PtyUnit& u, bool pace) {
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::read(u.master, buffer, sizeof buffer);
        if (n > 0) {
            u.received += static_cast<std::uint64_t>(n);
            if (pace) {
                u.in.Start(Clock::now());
                if (u.inputAt > 0 && u.inputAt >= u.InputPending()) {
                    u.input.erase(u.input.begin(), u.input.begin() + static_cast<long>(u.inputAt));
                    u.inputAt = 0;
                }
                u.input.insert(u.input.end(), buffer, buffer + n);
            } else {
                u.unit->Feed(buffer, static_cast<std::size_t>(n));
            }
            continue;
        }
        return;  // 0, EAGAIN or EIO
    }
}

// When the next piece of a direction is due: the pending bytes' first frame, with its fill,
// has had its time on the line.
Clock::time_point InputDue(const PtyUnit& u) {
    return u.in.When(PieceLength(u.input.data() + u.inputAt, u.InputPending()));
}
Clock::time_point OutputDue(const PtyUnit& u) {
    return u.out.When(PieceLength(u.unit->OutputData(), u.unit->OutputSize()));
}

// Feeds the unit what the line has carried by now, once its next piece is due.
void FeedPaced(PtyUnit& u, Clock::time_point now) {
    if (u.InputPending() == 0) {
        u.in.idle = true;
        return;
    }
    const std::size_t piece = PieceLength(u.input.data() + u.inputAt, u.InputPending());
    u.in.Refill(now, std::max(kPaceBurst, static_cast<double>(piece)));
    if (u.in.tokens < static_cast<double>(piece)) return;
    const std::size_t n =
        std::min<std::size_t>(u.InputPending(), static_cast<std::size_t>(u.in.tokens));
    const std::size_t at = u.inputAt;
    u.inputAt += n;
    u.in.tokens -= static_cast<double>(n);
    u.unit->Feed(u.input.data() + at, n);
    if (u.inputAt == u.input.size()) {
        u.input.clear();
        u.inputAt = 0;
    }
}

void WriteOutput(PtyUnit& u, bool pace, Clock::time_point now) {
    std::size_t n = u.unit->OutputSize();
    if (n == 0) {
        u.out.idle = true;
        u.outputBlocked = false;
        return;
    }
    if (pace) {
        // Paced, the bytes the line has carried go out once the next piece is due, all
        // together: one write and one wake-up of the program per piece.
        u.out.Start(now);
        const std::size_t piece = PieceLength(u.unit->OutputData(), n);
        u.out.Refill(now, std::max(kPaceBurst, static_cast<double>(piece)));
        if (u.out.tokens < static_cast<double>(piece)) return;
        n = std::min<std::size_t>(n, static_cast<std::size_t>(u.out.tokens));
    }
    const ssize_t w = ::write(u.master, u.unit->OutputData(), n);
    u.outputBlocked = w < static_cast<ssize_t>(n);
    if (w > 0) {
        u.sent += static_cast<std::uint64_t>(w);
        u.unit->Consume(static_cast<std::size_t>(w));
        if (pace) u.out.tokens -= static_cast<double>(w);
    }
}

// Sleeps in poll() until a descriptor is ready or until the time given.
void PollUntil(std::vector<pollfd>& fds, Clock::time_point until) {
    const auto wait = std::max(Clock::duration::zero(), until - Clock::now());
#ifdef __linux__
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    const timespec timeout{static_cast<time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
    ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
#else
    // Whole milliseconds, rounded up: a wake-up never comes before the time.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    ::poll(fds.data(), fds.size(), static_cast<int>(ms));
#endif
}

}  // namespace

int main(int argc, char** argv) {
    kxsim::SimOptions options;
    const std::string error =
        kxsim::ParseSimArgs(std::vector<std::string>(argv + 1, argv + argc), options);
    if (!error.empty()) {
        // One line, not the whole help.
        std::fprintf(stderr, "kxsim: %s (try kxsim --help)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(kxsim::kSimUsage, stdout);
        return 0;
    }
    if (options.version) {
        // The same form as the other programs' --version; kxsim stands apart from the core.
        std::fputs("kxsim (Korvex200QTS) " KX_PROGRAM_VERSION "\n", stdout);
        return 0;
    }

    std::vector<PtyUnit> units(static_cast<std::size_t>(options.units));
    for (int i = 0; i < options.units; ++i) {
        PtyUnit& u = units[static_cast<std::size_t>(i)];
        kxsim::UnitConfig config = options.configs[static_cast<std::size_t>(i)];
        if (config.serial == 0) config.serial = static_cast<std::uint32_t>(0x4B580000 + i + 1);
        u.unit = std::make_unique<kxsim::SimUnit>(std::move(config), i + 1);
        if (!OpenPty(u)) {
            std::fprintf(stderr, "kxsim: cannot create a pseudo-terminal: %s\n",
                         std::strerror(errno));
            return 1;
        }
    }
    // The settings file first: once the paths are printed, everything is in place.
    if (!options.iniDir.empty() && !WriteIni(options.iniDir, units)) {
        std::fprintf(stderr, "kxsim: cannot write %s/ConfigKxg.ini\n", options.iniDir.c_str());
        return 1;
    }
    std::string env = "KORVEX_EXTRA_PORTS=";
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::printf("%s\n", units[i].path.c_str());
        env += (i ? ":" : "") + units[i].path;
    }
    if (options.printEnv) std::printf("%s\n", env.c_str());
    std::fflush(stdout);

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

#ifdef __linux__
    // A paced wake-up is meant for the microsecond a frame has had its time on the line; the
    // default slack of a sleeping timer (50 us) would add to every frame.
    if (options.pace) ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
#endif

    const auto start = Clock::now();
    const auto tickLength = std::chrono::milliseconds(10);
    auto nextTick = start + tickLength;
    const auto deadline = options.seconds > 0
                              ? start + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(options.seconds))
                              : Clock::time_point::max();

    std::vector<pollfd> fds;
    std::vector<PtyUnit*> polled;
    while (!g_stop) {
        auto now = Clock::now();
        if (now >= deadline) break;
        fds.clear();
        polled.clear();
        // Asleep until the next tick, the next paced piece that is due, or bytes to read.
        auto wake = std::min(nextTick, deadline);
        for (PtyUnit& u : units) {
            if (u.gone) continue;
            short events = POLLIN;
            if (u.unit->OutputSize() > 0) {
                // Paced, output waits for its time rather than for the device, unless the
                // device took only part of it.
                if (!options.pace || u.outputBlocked) events |= POLLOUT;
                if (options.pace && !u.outputBlocked) wake = std::min(wake, OutputDue(u));
            }
            if (options.pace && u.InputPending() > 0) wake = std::min(wake, InputDue(u));
            fds.push_back({u.master, events, 0});
            polled.push_back(&u);
        }
        PollUntil(fds, wake);

        now = Clock::now();
        for (std::size_t i = 0; i < fds.size(); ++i) {
            PtyUnit& u = *polled[i];
            if (fds[i].revents & POLLIN) ReadInput(u, options.pace);
            if (fds[i].revents & POLLOUT) u.outputBlocked = false;
        }
        if (now >= nextTick) {
            for (PtyUnit& u : units)
                if (!u.gone) u.unit->Tick();
            nextTick += tickLength;
            if (now - nextTick > std::chrono::seconds(1)) nextTick = now + tickLength;
        }
        for (PtyUnit& u : units) {
            if (u.gone) continue;
            if (options.pace) FeedPaced(u, now);
            if (u.unit->TakeHangup()) {
                // Unplugged: the pty disappears and the program's port reports the hang-up.
                if (!options.quiet)
                    std::fprintf(stderr, "kxsim: unit %d hung up\n", u.unit->Number());
                Close(u);
                continue;
            }
            WriteOutput(u, options.pace, now);
            if (!options.firmwareDir.empty() && u.unit->FirmwareClosed() && !u.firmwareWritten) {
                WriteFirmware(options.firmwareDir, *u.unit);
                u.firmwareWritten = true;
            }
        }
    }
    for (PtyUnit& u : units) {
        if (!options.firmwareDir.empty() && u.unit->FirmwareBlocksReceived() > 0)
            WriteFirmware(options.firmwareDir, *u.unit);
        Close(u);
    }
    if (options.stats)
        for (const PtyUnit& u : units)
            std::fprintf(stderr, "kxsim: unit %d received %llu bytes, sent %llu bytes\n",
                         u.unit->Number(), static_cast<unsigned long long>(u.received),
                         static_cast<unsigned long long>(u.sent));
    return 0;
}
