// How long the window's event loop goes without running a 10 ms timer while eight paced kxsim
// units program a 32 KiB chip automatically, against the same window sitting idle for a few
// seconds just before (the reference, measured in the same run on the same machine). The goal
// is a longest gap of at most 500 ms: far above what eight units cost, a bound on blocking the
// loop, so that the window keeps redrawing and answering while they talk.
//
//   build/bench/kx_gui_bench        (offscreen unless QT_QPA_PLATFORM says otherwise)
//
// Exit status 0 when the programming ran to verification on every channel, whatever the
// figures; 1 when the run itself failed.
#include <signal.h>
#include <sys/prctl.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "GuiSupport.h"
#include "gui/MainWindow.h"

namespace {

constexpr int kUnits = 8;
constexpr int kSearchMs = 60000;
constexpr int kProgrammingMs = 180000;
constexpr int kIdleMs = 3000;
constexpr qint64 kLongestGapGoalMs = 500;

// The longest time between two runs of a 10 ms timer while the probe runs.
class EventLoopProbe {
  public:
    EventLoopProbe() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { longest_ = std::max(longest_, clock_.restart()); });
    }
    void Resume() {
        clock_.start();
        timer_.start();
    }
    void Pause() { timer_.stop(); }
    qint64 LongestGapMs() const { return longest_; }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

// A 32 KiB image no erased chip holds, the same on every run.
QByteArray PseudoRandomImage() {
    std::mt19937 random(0x4B58u);
    QByteArray bytes(32 * 1024, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
}

std::size_t LinesWith(kx::Core& core, const std::string& text) {
    const auto& lines = core.Log().Lines();
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(),
        [&text](const std::string& line) { return line.find(text) != std::string::npos; }));
}

int Fail(const char* what) {
    std::fprintf(stderr, "kx_gui_bench: %s\n", what);
    return 1;
}

int Run() {
    QTemporaryDir dir;
    if (!dir.isValid()) return Fail("no temporary folder");
    ::unsetenv("KORVEX_EXTRA_PORTS");  // the units come from ConfigKxg.ini alone

    QProcess sim;
    sim.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    sim.start(QStringLiteral(KXSIM_PATH),
              {"--units", QString::number(kUnits), "--pace", "--chip", "all:flash-kb=32",
               "--write-ini", dir.path(), "--seconds", "900"});
    if (!sim.waitForStarted(10000)) return Fail("kxsim did not start");
    QByteArray out;
    QDeadlineTimer started(20000);
    while (out.count('\n') < kUnits && !started.hasExpired() && sim.state() == QProcess::Running) {
        sim.waitForReadyRead(200);
        out += sim.readAllStandardOutput();
    }
    if (out.count('\n') < kUnits) return Fail("kxsim did not list its units");

    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(dir.path());
    ModalAnswerer answerer;
    auto window = std::make_unique<TKorvexQTSxPrg>();
    window->show();
    kx::Core& core = window->core();
    const bool found =
        WaitUntil([&window] { return window->StartupDone(); }, kSearchMs) &&
        WaitUntil([&core] { return LinesWith(core, ": 找到设备：Korvex200QTS!") == kUnits; },
                  kSearchMs);
    if (!found) return Fail("the start-up search did not find every unit");

    // FU6813L (32 KiB flash) chosen in the chip dialog.
    answerer.inspect = [](QDialog& d) {
        if (d.windowTitle() != QStringLiteral("Chip Selection Dialog")) return;
        auto* chips = d.findChild<QListWidget*>(QStringLiteral("ListBoxChips"));
        const auto items = chips->findItems(QStringLiteral("FU6813L"), Qt::MatchExactly);
        if (items.size() != 1) return;
        chips->scrollToItem(items.front());
        QTest::mouseClick(chips->viewport(), Qt::LeftButton, {},
                          chips->visualItemRect(items.front()).center());
        d.findChild<QPushButton*>(QStringLiteral("BitBtnOK"))->click();
    };
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("DevButton")), Qt::LeftButton);

    // The image, chosen in the open dialog; the offset dialog is confirmed on its initial 0.
    const QString imagePath = dir.filePath(QStringLiteral("app.bin"));
    {
        QFile file(imagePath);
        const QByteArray image = PseudoRandomImage();
        if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
            return Fail("cannot write the image");
    }
    answerer.inspect = [&imagePath](QDialog& d) {
        if (auto* files = qobject_cast<QFileDialog*>(&d)) {
            files->selectFile(imagePath);
            static_cast<QDialog*>(files)->accept();
        }
    };
    window->findChild<QToolButton*>(QStringLiteral("SpdBtnOpen"))->click();
    answerer.inspect = nullptr;

    // The reference: the same window and units, nothing running.
    EventLoopProbe idle;
    idle.Resume();
    QTest::qWait(kIdleMs);
    idle.Pause();

    // "自动" on all eight channels, until each has verified its chip.
    EventLoopProbe busy;
    busy.Resume();
    QTest::mouseClick(window->findChild<QToolButton*>(QStringLiteral("AutoSpdBtn")),
                      Qt::LeftButton);
    const bool verified = WaitUntil(
        [&core] {
            return LinesWith(core, ": Verify Success : Chip CRC16 is ") == kUnits ||
                   LinesWith(core, "操作超时") != 0;
        },
        kProgrammingMs);
    busy.Pause();
    const bool allVerified = verified && LinesWith(core, "操作超时") == 0;

    window->close();
    window.reset();
    QDir::setCurrent(oldDir);
    sim.terminate();
    if (!sim.waitForFinished(5000)) sim.kill();
    if (!allVerified) return Fail("automatic programming did not verify every channel");

    const qint64 busyGap = busy.LongestGapMs();
    const qint64 idleGap = std::max<qint64>(idle.LongestGapMs(), 1);
    std::printf(
        "event loop: longest gap %lld ms while %d units programmed and verified, %lld ms idle; "
        "%.1fx the idle window (goal: at most %lld ms, %s)\n",
        static_cast<long long>(busyGap), kUnits, static_cast<long long>(idle.LongestGapMs()),
        static_cast<double>(busyGap) / static_cast<double>(idleGap),
        static_cast<long long>(kLongestGapGoalMs), busyGap <= kLongestGapGoalMs ? "met" : "missed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InitKorvexApplication();
    return Run();
}
