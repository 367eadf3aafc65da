// kxsim over real pseudo-terminals: start it, read its device paths, talk to a unit the way
// the program does, close and reopen the port, stop it with SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/WireFrames.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
const Bytes kSyncFrame = {0xC0, 0xA3, 0xA5, 0x35, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// kxsim as a child process with its standard output on a pipe.
class Kxsim {
  public:
    explicit Kxsim(std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            args.insert(args.begin(), KXSIM_PATH);
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(KXSIM_PATH, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~Kxsim() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    // The next line of its output; empty when none comes within a few seconds.
    std::string Line() {
        while (buffer_.find('\n') == std::string::npos) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return {};
            char chunk[256];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        const std::size_t at = buffer_.find('\n');
        std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        return line;
    }

    // Sends SIGTERM and returns the exit status (-1 when it did not exit normally).
    int Stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Its exit status once it ends by itself.
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

int OpenRaw(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fd;
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// Writes the sync request and returns the first frame that comes back, unescaped.
Bytes SyncAndReadFrame(int fd) {
    if (::write(fd, kSyncFrame.data(), kSyncFrame.size()) !=
        static_cast<ssize_t>(kSyncFrame.size()))
        return {};
    Bytes packet;
    bool inside = false, escape = false;
    for (int waits = 0; waits < 50; ++waits) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        std::uint8_t chunk[512];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        for (ssize_t i = 0; i < n; ++i) {
            const std::uint8_t b = chunk[i];
            if (b == 0xC0) {
                if (inside && !packet.empty()) return packet;
                inside = true;
            } else if (inside && escape) {
                packet.push_back(b == 0xDC ? 0xC0 : 0xDB);
                escape = false;
            } else if (inside && b == 0xDB) {
                escape = true;
            } else if (inside) {
                packet.push_back(b);
            }
        }
    }
    return {};
}

// Writes the sync request and returns the raw bytes that come back, up to and including the
// first run of five 0xFF (a frame's trailer).
Bytes SyncAndReadRaw(int fd) {
    if (::write(fd, kSyncFrame.data(), kSyncFrame.size()) !=
        static_cast<ssize_t>(kSyncFrame.size()))
        return {};
    Bytes raw;
    const Bytes trailer(5, 0xFF);
    for (int waits = 0; waits < 50; ++waits) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        std::uint8_t chunk[512];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) raw.insert(raw.end(), chunk, chunk + n);
        if (raw.size() >= trailer.size() &&
            std::equal(trailer.begin(), trailer.end(), raw.end() - 5))
            return raw;
    }
    return raw;
}

std::string NameOf(const Bytes& packet) {
    std::string name;
    for (std::size_t i = 28; i < packet.size() && packet[i] >= 0x20 && packet[i] < 0x80; ++i)
        name += static_cast<char>(packet[i]);
    return name;
}

TEST(KxsimSmoke, UnitsAnswerOverPseudoTerminalsAndSurviveReopening) {
    std::random_device rd;
    const auto dir = std::filesystem::temp_directory_path() / ("kxsim-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);

    Kxsim sim({"--units", "2", "--name-of", "2=Korvex200QTS V2", "--print-env", "--write-ini",
               dir.string(), "--seconds", "60"});
    const std::string path1 = sim.Line(), path2 = sim.Line(), env = sim.Line();
    ASSERT_FALSE(path1.empty());
    ASSERT_FALSE(path2.empty());
    EXPECT_EQ(env, "KORVEX_EXTRA_PORTS=" + path1 + ":" + path2);

    std::ifstream ini(dir / "ConfigKxg.ini");
    std::stringstream text;
    text << ini.rdbuf();
    const std::string expected = "[Connection]\nTOTDEV=2\nDEV1=" + path1 + "\nDEV2=" + path2 + "\n";
    EXPECT_NE(text.str().find(expected), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find('['), text.str().find('\n') + 1);  // a comment line first

    for (int round = 0; round < 2; ++round) {  // the second round reopens the ports
        const int fd1 = OpenRaw(path1);
        const int fd2 = OpenRaw(path2);
        ASSERT_GE(fd1, 0);
        ASSERT_GE(fd2, 0);
        const Bytes reply2 = SyncAndReadFrame(fd2);
        const Bytes reply1 = SyncAndReadFrame(fd1);
        ASSERT_GE(reply1.size(), 30u) << round;
        ASSERT_GE(reply2.size(), 30u) << round;
        EXPECT_EQ(reply1[0], 0xA3);
        EXPECT_EQ(reply1[1], 0xA5);
        EXPECT_EQ(reply1[2], 0x35);
        EXPECT_EQ(NameOf(reply1), "Korvex200QTS");
        EXPECT_EQ(NameOf(reply2), "Korvex200QTS V2");
        ::close(fd1);
        ::close(fd2);
    }
    EXPECT_EQ(sim.Stop(), 0);
    std::filesystem::remove_all(dir);
}

// A paced unit takes what the program writes at the line's rate, in pieces: a burst of
// requests well beyond one pace burst (2 KiB) is answered once per request, none lost or
// doubled.
TEST(KxsimSmoke, APacedUnitAnswersEveryRequestOfABurst) {
    Kxsim sim({"--units", "1", "--pace", "--seconds", "60"});
    const std::string path = sim.Line();
    ASSERT_FALSE(path.empty());
    const int fd = OpenRaw(path);
    ASSERT_GE(fd, 0);
    constexpr int kRequests = 400;  // 4,000 bytes
    Bytes burst;
    for (int i = 0; i < kRequests; ++i)
        burst.insert(burst.end(), kSyncFrame.begin(), kSyncFrame.end());
    std::size_t written = 0;
    Bytes raw;
    int replies = 0;
    // The wire takes 40 ms for the requests and about 0.2 s for the replies; the wait ends
    // only after two seconds without a byte.
    for (int quiet = 0; quiet < 40 && replies < kRequests;) {
        if (written < burst.size()) {
            const ssize_t w = ::write(fd, burst.data() + written, burst.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            ++quiet;
            continue;
        }
        quiet = 0;
        std::uint8_t chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) raw.insert(raw.end(), chunk, chunk + n);
        replies = 0;
        for (const Bytes& frame : kxtest::SplitFrames(raw)) {
            ASSERT_GE(frame.size(), 30u);
            EXPECT_EQ(NameOf(frame), "Korvex200QTS");
            ++replies;
        }
    }
    EXPECT_EQ(written, burst.size());
    EXPECT_EQ(replies, kRequests);
    // Nothing more comes: no request was answered twice. What follows the last frame (the
    // rest of its reply's tail) may still be on its way, so the frames are counted again
    // once the line has been quiet.
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 200) > 0;) {
        std::uint8_t chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        raw.insert(raw.end(), chunk, chunk + n);
    }
    EXPECT_EQ(kxtest::SplitFrames(raw).size(), static_cast<std::size_t>(kRequests));
    ::close(fd);
    EXPECT_EQ(sim.Stop(), 0);
}

// The line damage options reach the units: unit 1 loses its first delimiter, unit 2 sends its
// second one twice.
TEST(KxsimSmoke, LineDamageOptionsReachTheUnits) {
    Kxsim sim({"--units", "2", "--drop-delimiter", "1:1", "--double-delimiter", "2:2", "--seconds",
               "60"});
    const std::string path1 = sim.Line(), path2 = sim.Line();
    ASSERT_FALSE(path1.empty());
    ASSERT_FALSE(path2.empty());
    const int fd1 = OpenRaw(path1);
    const int fd2 = OpenRaw(path2);
    ASSERT_GE(fd1, 0);
    ASSERT_GE(fd2, 0);
    const Bytes lost = SyncAndReadRaw(fd1);
    const Bytes doubled = SyncAndReadRaw(fd2);
    // The damage is done once: the next replies are whole.
    const Bytes whole1 = SyncAndReadRaw(fd1), whole2 = SyncAndReadRaw(fd2);
    ASSERT_GE(whole1.size(), 40u);
    EXPECT_EQ(whole1.front(), 0xC0);
    EXPECT_EQ(lost, Bytes(whole1.begin() + 1, whole1.end()));
    Bytes expected = whole2;
    expected.insert(expected.end() - 5, 0xC0);
    EXPECT_EQ(doubled, expected);
    ::close(fd1);
    ::close(fd2);
    EXPECT_EQ(sim.Stop(), 0);
}

TEST(KxsimSmoke, BadOptionsExitWithStatusTwo) {
    Kxsim sim({"--units", "12"});
    EXPECT_EQ(sim.Line(), "");  // no paths printed
    EXPECT_EQ(sim.Stop(), 2);
}

}  // namespace

namespace {

// --version and --help answer on stdout and end at once; --quiet is an option like any other.
TEST(KxsimSmoke, VersionHelpAndQuiet) {
    {
        Kxsim sim({"--version"});
        EXPECT_EQ(sim.Line(), "kxsim (Korvex200QTS) 1.2");
        EXPECT_EQ(sim.Line(), "");
        EXPECT_EQ(sim.Wait(), 0);
    }
    {
        Kxsim sim({"--quiet", "--help"});
        EXPECT_EQ(sim.Line(), "usage: kxsim [options]");
        EXPECT_EQ(sim.Wait(), 0);
    }
    {
        Kxsim sim({"-q", "--units", "1", "--seconds", "0.2"});
        EXPECT_TRUE(sim.Line().starts_with("/dev/"));
        EXPECT_EQ(sim.Wait(), 0);
    }
}

}  // namespace
