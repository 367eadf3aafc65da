#include "Console.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kx::cli {

namespace {

// At most ten redraws a second for gauge changes: a block reply every few milliseconds on
// eight channels would otherwise keep the terminal busy with nothing a person can read.
constexpr std::chrono::milliseconds kRedrawInterval{100};

#ifdef _WIN32
bool IsTerminal(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

// Both streams on a console are on the same one: a process has at most one.
bool SameTerminal() { return IsTerminal(stdout) && IsTerminal(stderr); }

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns >= 20) return columns;
    }
    return 80;
}

// The console shows the UTF-8 log lines (Chinese among them) as text, and draws the bars
// with the same escape sequences as a terminal once asked to. Without that mode (older
// consoles) there are no bars.
bool PrepareConsole() {
    ::SetConsoleOutputCP(CP_UTF8);
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return ::GetConsoleMode(err, &mode) &&
           ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}
#else
bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool SameTerminal() {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(STDOUT_FILENO, &sa) == 0 && ::fstat(STDERR_FILENO, &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}

int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
    return 80;
}

bool PrepareConsole() { return true; }
#endif

void Put(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

Console::Console(bool events) : events_(events) {
    SetClock([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    });
    const char* term = std::getenv("TERM");
    // Always and first: on a Windows console it also switches the output to UTF-8, which
    // stdout needs even when stderr is no console.
    const bool canDraw = PrepareConsole();
    barsEnabled_ =
        canDraw && IsTerminal(stderr) && !(term != nullptr && std::strcmp(term, "dumb") == 0);
    stdoutSharesTerminal_ = barsEnabled_ && IsTerminal(stdout) && SameTerminal();
}

Console::~Console() { EndBars(); }

bool Console::StdoutIsTerminal() { return IsTerminal(stdout); }
bool Console::StderrIsTerminal() { return IsTerminal(stderr); }

void Console::Write(std::FILE* stream, bool sharesTerminal, const std::string& text) {
    if (holdMark_ > released_ || !held_.empty()) {
        held_.push_back({stream, sharesTerminal, text, holdMark_});
        return;
    }
    WriteNow(stream, sharesTerminal, text);
}

void Console::Release(std::uint64_t settled) {
    if (settled > released_) released_ = settled;
    while (!held_.empty() && held_.front().mark <= released_) {
        const Held& h = held_.front();
        WriteNow(h.stream, h.sharesTerminal, h.text);
        held_.pop_front();
    }
}

void Console::WriteNow(std::FILE* stream, bool sharesTerminal, const std::string& text) {
    const bool moveBars = sharesTerminal && drawnLines_ > 0;
    if (moveBars) Erase();
    Put(stream, text);
    std::fflush(stream);
    if (moveBars) Draw();
}

void Console::Line(const std::string& text) { Write(stdout, stdoutSharesTerminal_, text + "\n"); }

void Console::SetClock(std::function<std::int64_t()> clockMs) {
    clockMs_ = std::move(clockMs);
    startMs_ = clockMs_();
}

void Console::Event(const JsonObject& event) {
    std::string text = event.Str();
    const std::int64_t ms = std::max<std::int64_t>(0, clockMs_() - startMs_);
    char t[48];
    std::snprintf(t, sizeof t, "\"t\": %lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    // Every event begins with its "event" field, whose value (a plain word) holds no quote.
    const std::size_t name = text.find('"', text.find(':') + 3);
    if (name != std::string::npos) text.insert(name + 1, std::string(", ") + t);
    Write(stdout, stdoutSharesTerminal_, text + "\n");
}

void Console::Diagnostic(const std::string& text) { Write(stderr, true, "kxcli: " + text + "\n"); }

void Console::BeginBars(const std::vector<int>& channels, const std::vector<std::string>& labels) {
    EndBars();
    if (!barsEnabled_) return;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        Bar bar;
        bar.channel = channels[i];
        bar.label = i < labels.size() ? labels[i] : std::string();
        bar.gauge.position = 0;
        bars_.push_back(std::move(bar));
    }
    dirty_ = false;
}

void Console::UpdateBar(int channel, const Gauge& gauge) {
    for (Bar& bar : bars_) {
        if (bar.channel != channel) continue;
        bar.gauge = gauge;
        dirty_ = true;
    }
    Tick();
}

void Console::Tick() {
    if (!dirty_ || bars_.empty()) return;
    if (std::chrono::steady_clock::now() - lastDraw_ < kRedrawInterval) return;
    Draw();
}

void Console::EndBars() {
    if (!bars_.empty() && (dirty_ || drawnLines_ > 0)) Draw();
    bars_.clear();
    drawnLines_ = 0;
    dirty_ = false;
}

void Console::Erase() {
    if (drawnLines_ == 0) return;
    // Up to the first bar, then clear to the end of the screen.
    Put(stderr, "\x1b[" + std::to_string(drawnLines_) + "A\r\x1b[J");
    std::fflush(stderr);
    drawnLines_ = 0;
}

void Console::Draw() {
    const int columns = TerminalColumns();
    std::string out;
    if (drawnLines_ > 0) out += "\x1b[" + std::to_string(drawnLines_) + "A";
    // No automatic wrap while drawing: a line that wrapped would throw the count of lines to
    // move up next time.
    out += "\x1b[?7l";
    for (const Bar& bar : bars_) out += "\r\x1b[2K" + BarLine(bar, columns) + "\n";
    out += "\x1b[?7h";
    Put(stderr, out);
    std::fflush(stderr);
    drawnLines_ = static_cast<int>(bars_.size());
    dirty_ = false;
    lastDraw_ = std::chrono::steady_clock::now();
}

std::string Console::BarLine(const Bar& bar, int columns) const {
    const Gauge& g = bar.gauge;
    const std::uint64_t position = std::min<std::uint64_t>(g.position, g.maximum);
    const int percent = g.maximum == 0 ? 0 : static_cast<int>(position * 100 / g.maximum);
    const int width = std::clamp(columns - 40, 10, 40);
    const int filled = width * percent / 100;
    const bool red = g.colour == GaugeColour::Red;
    const bool paint = red && color_;

    char head[32];
    std::snprintf(head, sizeof head, "ch%d [", bar.channel);
    char tail[16];
    std::snprintf(tail, sizeof tail, "] %3d%% ", percent);
    std::string line = head;
    if (paint) line += "\x1b[31m";
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(width - filled), '-');
    if (paint) line += "\x1b[0m";
    line += tail;
    const bool grey = g.colour == GaugeColour::Grey;
    std::string label = bar.label + (red ? " failed" : grey ? " unit lost" : "");
    const std::size_t used =
        std::strlen(head) + static_cast<std::size_t>(width) + std::strlen(tail);
    const std::size_t room = static_cast<std::size_t>(columns) > used + 1
                                 ? static_cast<std::size_t>(columns) - used - 1
                                 : 0;
    if (label.size() > room) label.resize(room);
    return line + label;
}

}  // namespace kx::cli
