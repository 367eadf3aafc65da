// The window driving eight simulated units on pseudo-terminals, as an operator does: the
// start-up search finds the units bound in ConfigKxg.ini, a chip is chosen in its dialog, an
// image loaded through the file dialogs, and automatic programming started with "自动".
// Every channel ends verified. (How long the event loop stalls meanwhile is measured by
// bench/gui/event_loop_bench.cpp.)
#include <gtest/gtest.h>

#ifdef __linux__
#include <signal.h>
#include <sys/prctl.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "GuiSupport.h"
#include "gui/MainWindow.h"
#include "image/Crc16.h"

namespace {

#ifdef KXSIM_PATH

// Generous bounds for a loaded two-core machine: they only keep a broken run from hanging.
constexpr int kSearchMs = 60000;
constexpr int kProgrammingMs = 180000;

// kxsim as a child process. It is ended when this object goes, whatever way the test ends;
// should the test process die first, the kernel ends it (Linux), and --seconds is the last
// backstop.
class SimProcess {
  public:
    SimProcess(const QStringList& args, int units) {
#ifdef __linux__
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
        process_.start(QStringLiteral(KXSIM_PATH), args);
        if (!process_.waitForStarted(10000)) return;
        // The paths are printed, one a line in channel order, once ConfigKxg.ini is written.
        QByteArray out;
        QDeadlineTimer deadline(20000);
        while (out.count('\n') < units && !deadline.hasExpired() &&
               process_.state() == QProcess::Running) {
            process_.waitForReadyRead(200);
            out += process_.readAllStandardOutput();
        }
        for (const QByteArray& line : out.split('\n'))
            if (!line.isEmpty()) paths_ << QString::fromLocal8Bit(line);
    }
    ~SimProcess() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const QStringList& Paths() const { return paths_; }
    bool Running() const { return process_.state() == QProcess::Running; }
    QString Errors() { return QString::fromLocal8Bit(process_.readAllStandardError()); }

  private:
    QProcess process_;
    QStringList paths_;
};

// A 32 KiB image no erased chip holds, the same on every run.
QByteArray PseudoRandomImage() {
    std::mt19937 random(0x4B58u);
    QByteArray bytes(32 * 1024, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
}

class WindowUnitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        oldDir_ = QDir::currentPath();
        ::unsetenv("KORVEX_EXTRA_PORTS");  // the units come from ConfigKxg.ini alone
    }

    void TearDown() override {
        answerer_.inspect = nullptr;
        if (window_) {
            window_->close();
            window_.reset();
        }
        QDir::setCurrent(oldDir_);
        sim_.reset();
    }

    kx::Core& core() { return window_->core(); }

    template <typename T>
    T* Find(const QString& name) {
        T* found = window_->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    TGauge* Gauge(int channel) { return Find<TGauge>(QStringLiteral("Gauge%1").arg(channel)); }

    bool LogHas(const std::string& text) {
        const auto& lines = core().Log().Lines();
        return std::any_of(lines.begin(), lines.end(), [&text](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }

    // Every channel's gauge drawn a good part of the way, not full, while its unit programs
    // the chip. Each step of a gauge waits for a 4 KiB block to cross a paced line, so a poll
    // between two steps cannot miss the moment.
    bool GaugesPartlyFilled() {
        for (int c = 1; c <= kx::kChannels; ++c) {
            const int percent = Gauge(c)->PercentDone();
            if (core().Channel(c).Operation() != kx::OperationCode::Program || percent < 30 ||
                percent >= 100)
                return false;
        }
        return true;
    }
    bool AnyChannelIdle() {
        for (int c = 1; c <= kx::kChannels; ++c)
            if (!core().Channel(c).Busy()) return true;
        return false;
    }
    // Each channel's operation and gauge, for failure messages.
    std::string ChannelStates() {
        std::string text;
        for (int c = 1; c <= kx::kChannels; ++c) {
            const kx::ChannelRecord& ch = core().Channel(c);
            text += " " + std::to_string(c) + ":op" + std::to_string(int(ch.Operation())) + "@" +
                    std::to_string(ch.gauge().position) + "/" + std::to_string(ch.gauge().maximum);
        }
        return text;
    }

    ModalAnswerer answerer_;
    QTemporaryDir dir_;
    QString oldDir_;
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<TKorvexQTSxPrg> window_;
};

TEST_F(WindowUnitsTest, EightUnitsProgramAutomaticallyAndVerify) {
    sim_ = std::make_unique<SimProcess>(
        QStringList{"--units", "8", "--pace", "--chip", "all:flash-kb=32", "--write-ini",
                    dir_.path(), "--seconds", "900"},
        kx::kChannels);
    ASSERT_EQ(sim_->Paths().size(), kx::kChannels) << sim_->Errors().toStdString();

    // Start-up in the folder holding ConfigKxg.ini; the deferred search finds all eight.
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    window_ = std::make_unique<TKorvexQTSxPrg>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(WaitUntil([this] { return window_->StartupDone(); }, kSearchMs));
    ASSERT_TRUE(
        WaitUntil([this] { return core().Search().FoundCount() == kx::kChannels; }, kSearchMs))
        << "units found: " << int{core().Search().FoundCount()};
    for (int c = 1; c <= kx::kChannels; ++c) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(core().Channel(c).Identified());
        EXPECT_EQ(QString::fromStdString(core().Channel(c).PortName()), sim_->Paths()[c - 1]);
        EXPECT_TRUE(LogHas("Channel " + std::to_string(c) + ": 找到设备：Korvex200QTS!"));
        EXPECT_TRUE(Gauge(c)->isVisible());
    }
    EXPECT_EQ(Find<QLabel>("InfoPanel")->text(), QStringLiteral("Korvex200QTS"));

    // The chip: FU6813L chosen in the chip dialog and confirmed with OK.
    bool chipDialog = false;
    answerer_.inspect = [&chipDialog](QDialog& d) {
        if (d.windowTitle() != QStringLiteral("Chip Selection Dialog")) return;
        auto* chips = d.findChild<QListWidget*>(QStringLiteral("ListBoxChips"));
        ASSERT_NE(chips, nullptr);
        const auto found = chips->findItems(QStringLiteral("FU6813L"), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        chips->scrollToItem(found.front());
        QTest::mouseClick(chips->viewport(), Qt::LeftButton, {},
                          chips->visualItemRect(found.front()).center());
        chipDialog = true;
        d.findChild<QPushButton*>(QStringLiteral("BitBtnOK"))->click();
    };
    QTest::mouseClick(Find<QPushButton>("DevButton"), Qt::LeftButton);
    ASSERT_TRUE(chipDialog);
    EXPECT_EQ(Find<QLineEdit>("MCUNameEdit")->text(), QStringLiteral("FU6813L"));
    EXPECT_EQ(Find<QLabel>("lbFlashSize")->text(), QStringLiteral("32K"));
    ASSERT_EQ(core().Job().Settings().FlashEnd, 0x7FFFu);

    // The image: chosen in the open dialog; the offset dialog is confirmed on its initial 0.
    const QByteArray image = PseudoRandomImage();
    const QString imagePath = dir_.filePath(QStringLiteral("app.bin"));
    {
        QFile file(imagePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(image), image.size());
    }
    answerer_.inspect = [&imagePath](QDialog& d) {
        if (auto* files = qobject_cast<QFileDialog*>(&d)) {
            files->selectFile(imagePath);
            static_cast<QDialog*>(files)->accept();
        }
    };
    Find<QToolButton>("SpdBtnOpen")->click();
    answerer_.inspect = nullptr;
    ASSERT_TRUE(core().Image().Loaded());
    EXPECT_EQ(core().Image().FileFirst(), 0u);
    EXPECT_EQ(core().Image().FileLast(), 0x7FFFu);
    ASSERT_EQ(
        QByteArray(reinterpret_cast<const char*>(core().Image().Target().data()), image.size()),
        image);
    const std::uint16_t imageCrc = kx::Crc16CcittFalse(
        reinterpret_cast<const std::uint8_t*>(image.constData()), std::size_t(image.size()));

    // "自动": blank check, programming and verification on every channel at once.
    const std::size_t boxesBefore = answerer_.texts.size();
    QTest::mouseClick(Find<QToolButton>("AutoSpdBtn"), Qt::LeftButton);

    // Part-way through programming, the picture of the window at work. A channel that ends
    // before that moment ends the wait too.
    WaitUntil([this] { return GaugesPartlyFilled() || AnyChannelIdle(); }, kProgrammingMs);
    ASSERT_TRUE(GaugesPartlyFilled()) << ChannelStates();
    QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
    EXPECT_TRUE(
        window_->grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/window_eight_units_auto.png")));

    const auto verified = [](int c) {
        return "Channel " + std::to_string(c) + ": Verify Success : Chip CRC16 is ";
    };
    // From blank check to verification a channel stays busy; it is free again once it ends.
    const bool finished = WaitUntil(
        [this] {
            for (int c = 1; c <= kx::kChannels; ++c)
                if (core().Channel(c).Busy()) return false;
            return true;
        },
        kProgrammingMs);
    ASSERT_TRUE(finished) << ChannelStates();

    const std::string crcText = QString::asprintf("0x%04X.", imageCrc).toStdString();
    for (int c = 1; c <= kx::kChannels; ++c) {
        SCOPED_TRACE(c);
        const kx::ChannelRecord& ch = core().Channel(c);
        // The chip holds the image: its CRC over 0 … 0x7FFF is the image's.
        EXPECT_TRUE(LogHas(verified(c) + crcText));
        EXPECT_EQ(ch.Operation(), kx::OperationCode::Idle);
        EXPECT_EQ(ch.gauge().colour, kx::GaugeColour::Blue);
        EXPECT_EQ(Gauge(c)->PercentDone(), 100);
        EXPECT_EQ(Gauge(c)->ForeColor(), QColor(Qt::blue));
        EXPECT_EQ(Gauge(c)->LeftLabel(), QStringLiteral("Channel %1").arg(c));
    }
    EXPECT_FALSE(LogHas("操作超时"));
    EXPECT_EQ(answerer_.texts.size(), boxesBefore) << "no message box during the run";
    EXPECT_TRUE(sim_->Running()) << sim_->Errors().toStdString();
}

#else

TEST(WindowUnitsTest, EightUnitsProgramAutomaticallyAndVerify) {
    GTEST_SKIP() << "built without kxsim";
}

#endif

}  // namespace
