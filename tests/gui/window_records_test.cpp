// The window keeps the production record of the day: after automatic programming on two
// simulated units, Log/records-YYYY-MM-DD.csv in the start directory holds a line for each.
#include <gtest/gtest.h>

#ifdef __linux__
#include <signal.h>
#include <sys/prctl.h>
#endif

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "GuiSupport.h"
#include "gui/MainWindow.h"
#include "records/RecordLine.h"

namespace {

#ifdef KXSIM_PATH

// Two unpaced kxsim units bound in the directory's ConfigKxg.ini; gone with the test (or, on
// Linux, with the test process).
class TwoUnits {
  public:
    // Blocks until kxsim has printed two full lines or can no longer do so. A failed start, a
    // timeout or an early exit raises nothing here, so callers have to check Ok() before going on.
    explicit TwoUnits(const QString& dir) {
#ifdef __linux__
        // Runs in the child between fork and exec. Without it a killed test process would leave
        // kxsim running until its 300 second limit.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
        process_.start(QStringLiteral(KXSIM_PATH),
                       {"--units", "2", "--write-ini", dir, "--seconds", "300"});
        if (!process_.waitForStarted(10000)) return;
        QDeadlineTimer deadline(20000);
        // Newlines are counted in the accumulated output, not per read, so a line split over two
        // reads counts once, when its end arrives.
        while (out_.count('\n') < 2 && !deadline.hasExpired() &&
               process_.state() == QProcess::Running) {
            process_.waitForReadyRead(200);
            out_ += process_.readAllStandardOutput();
        }
    }
    // Asks kxsim to end and gives it 5 seconds before killing it. The last wait collects the
    // killed process, since a QProcess should not be destroyed while its program runs.
    ~TwoUnits() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(5000);
    }
    bool Ok() const { return out_.count('\n') >= 2; }

  private:
    QProcess process_;
    QByteArray out_;
};

// A file that is missing or cannot be opened gives an empty string, which the callers use as "not
// there". Binary mode keeps the \r\n line ends that the tests compare.
std::string ReadAll(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(WindowRecords, AutomaticProgrammingWritesTheDaysRecordFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString oldDir = QDir::currentPath();
    ::unsetenv("KORVEX_EXTRA_PORTS");
    // Started before the window, so that ConfigKxg.ini is already in the directory when the window
    // starts up there.
    TwoUnits units(dir.path());
    ASSERT_TRUE(units.Ok());
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is loaded. Its data record holds the bytes 0 to 15 at address 0: length 0x10 plus
        // data sum 0x78 is 0x88, and the two's complement of that is the checksum 0x78.
        std::ofstream(dir.filePath("app.hex").toStdString())
            << ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";
    }
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    ModalAnswerer answerer;  // the start-up's message box about the firmware file
    auto window = std::make_unique<TKorvexQTSxPrg>();
    window->show();
    ASSERT_TRUE(WaitUntil([&] { return window->StartupDone(); }, 60000));
    kx::Core& core = window->core();
    // Both units must be found before the start, since the test expects a row from each of them.
    ASSERT_TRUE(WaitUntil([&] { return core.Search().FoundCount() == 2; }, 60000));
    ASSERT_TRUE(core.Job().SelectChipByName("FU6812L"));
    ASSERT_TRUE(core.Image().OpenObjectFile(dir.filePath("app.hex").toStdString()));

    window->findChild<QToolButton*>(QStringLiteral("AutoSpdBtn"))->click();
    // The outcome is kept and asserted only after the window is gone and the old directory is
    // back, so a timeout does not leave later tests in a deleted folder. Idle channels also meet
    // this condition, so it relies on click() having made them busy by the time it returns.
    const bool idle = WaitUntil(
        [&] {
            return !core.Channel(1).Busy() && !core.Channel(2).Busy() &&
                   core.Channel(1).Operation() == kx::OperationCode::Idle;
        },
        120000);
    // Read while the window still exists, because core is a reference obtained from it.
    const std::string crc = kx::records::Hex4(core.Job().Settings().FlashCrc);
    window->close();
    window.reset();
    QDir::setCurrent(oldDir);
    ASSERT_TRUE(idle);

    // The local date of the run names the file (a run across midnight may have either).
    const std::time_t now = std::time(nullptr);
    // Copied, because localtime returns a pointer to storage that its next call may overwrite.
    std::tm local = *std::localtime(&now);
    char name[40];
    std::strftime(name, sizeof name, "Log/records-%Y-%m-%d.csv", &local);
    std::string text = ReadAll(dir.filePath(QString::fromLatin1(name)));
    // Ten minutes back reaches the previous day's file just after midnight: at 00:05 the second
    // name is that of 23:55. At other times both names are the same and the text stays empty,
    // failing the header check.
    if (text.empty()) {
        const std::time_t before = now - 600;
        local = *std::localtime(&before);
        std::strftime(name, sizeof name, "Log/records-%Y-%m-%d.csv", &local);
        text = ReadAll(dir.filePath(QString::fromLatin1(name)));
    }
    ASSERT_TRUE(text.starts_with(std::string(kx::records::kRecordHeader) + "\r\n")) << text;
    for (const char* channel : {"1", "2"}) {
        SCOPED_TRACE(channel);
        const std::string line = std::string(",") + channel + ",";
        const auto at = text.find(line);
        ASSERT_NE(at, std::string::npos) << text;
        // The row runs from the comma before the channel number up to its line end, so a match
        // below cannot come from the other channel's row.
        const std::string row = text.substr(at, text.find("\r\n", at) - at);
        // The empty field between "ok" and the verify message is part of the expected layout.
        EXPECT_NE(row.find(",Korvex200QTS,auto,ok,,Verify Success : Chip CRC16 is "),
                  std::string::npos)
            << row;
        EXPECT_NE(row.find(",FU6812L," + crc + ","), std::string::npos) << row;
    }
}

// A day's record that cannot be written: production goes on on both channels, and the
// window shows one error box for the run, not one per chip.
TEST(WindowRecords, RecordThatCannotBeWrittenShowsOneErrorBox) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString oldDir = QDir::currentPath();
    ::unsetenv("KORVEX_EXTRA_PORTS");
    TwoUnits units(dir.path());
    ASSERT_TRUE(units.Ok());
    {
        std::ofstream(dir.filePath("app.hex").toStdString())
            << ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";
    }
    // Today's file, and the next day's for a run across midnight, are folders.
    for (int day = 0; day < 2; ++day) {
        const std::time_t t = std::time(nullptr) + day * 86400;
        std::tm local = *std::localtime(&t);
        char name[40];
        std::strftime(name, sizeof name, "Log/records-%Y-%m-%d.csv", &local);
        // A folder under the file's own name makes opening it for writing fail whatever the user's
        // permissions, which a read-only file would not do for root.
        ASSERT_TRUE(QDir(dir.path()).mkpath(QString::fromLatin1(name)));
    }
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    ModalAnswerer answerer;
    auto window = std::make_unique<TKorvexQTSxPrg>();
    window->show();
    ASSERT_TRUE(WaitUntil([&] { return window->StartupDone(); }, 60000));
    kx::Core& core = window->core();
    ASSERT_TRUE(WaitUntil([&] { return core.Search().FoundCount() == 2; }, 60000));
    ASSERT_TRUE(core.Job().SelectChipByName("FU6812L"));
    ASSERT_TRUE(core.Image().OpenObjectFile(dir.filePath("app.hex").toStdString()));

    // Counts afresh on each call, so it can serve both as a wait condition and as the final check.
    // It reads only the answerer, which outlives the window.
    auto boxes = [&answerer] {
        return std::count_if(answerer.texts.begin(), answerer.texts.end(), [](const QString& t) {
            return t.startsWith(QStringLiteral("Cannot write the production record \""));
        });
    };
    auto* autoButton = window->findChild<QToolButton*>(QStringLiteral("AutoSpdBtn"));
    // Two rounds on two channels give four chips whose record cannot be written, against the
    // single box expected at the end.
    for (int round = 0; round < 2; ++round) {
        autoButton->click();
        ASSERT_TRUE(WaitUntil(
            [&] {
                return !core.Channel(1).Busy() && !core.Channel(2).Busy() &&
                       core.Channel(1).Operation() == kx::OperationCode::Idle;
            },
            120000));
    }
    const bool shown = WaitUntil([&] { return boxes() > 0; }, 10000);
    QTest::qWait(300);  // a second box would be queued by now
    window->close();
    window.reset();
    QDir::setCurrent(oldDir);
    ASSERT_TRUE(shown);
    EXPECT_EQ(boxes(), 1);
}

// The Production dialog's values reach the record's columns and ConfigKxg.ini (beside its
// ports), and the next window starts with them.
TEST(WindowRecords, ProductionDialogValuesReachTheRecordAndTheSettingsFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString oldDir = QDir::currentPath();
    ::unsetenv("KORVEX_EXTRA_PORTS");
    TwoUnits units(dir.path());
    ASSERT_TRUE(units.Ok());
    std::ofstream(dir.filePath("app.hex").toStdString())
        << ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";
    // Taken before any window has run, as the reference for what saving the settings must leave
    // untouched.
    const std::string iniBefore = ReadAll(dir.filePath("ConfigKxg.ini"));
    ASSERT_NE(iniBefore.find("DEV"), std::string::npos) << iniBefore;
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    struct Shown {
        QString station, lot, operatorName;
        // -1 marks a dialog that was never read, so a missing dialog or field cannot pass for a
        // real alarm count.
        int alarmNg = -1;
    } shown;
    bool fill = true;
    ModalAnswerer answerer;
    // Called for dialogs as they appear, so others are passed over by title. The captured
    // variables are declared before the answerer and therefore outlive it.
    answerer.inspect = [&](QDialog& dialog) {
        if (dialog.windowTitle() != "Production") return;
        auto* station = dialog.findChild<QLineEdit*>("StationEdit");
        auto* lot = dialog.findChild<QLineEdit*>("LotEdit");
        auto* op = dialog.findChild<QLineEdit*>("OperatorEdit");
        auto* alarm = dialog.findChild<QSpinBox*>("AlarmNgSpin");
        if (!station || !lot || !op || !alarm) return;
        // Taken before the fields are filled, so shown holds what the dialog opened with and not
        // what the test types.
        shown = {station->text(), lot->text(), op->text(), alarm->value()};
        if (!fill) return;
        station->setText("line-2");
        // The leading = exercises both formats: it must survive the key=value line of the settings
        // file and be guarded in the CSV.
        lot->setText("=L7");
        op->setText("Mei");
        // Differs from the default of 3, so reading 0 back later proves that the value was stored.
        alarm->setValue(0);
    };
    auto production = [](TKorvexQTSxPrg& window) {
        auto* action = window.findChild<QAction*>("Production1");
        // A failed assertion leaves only this lambda, not the test; the checks on shown then fail
        // as well.
        ASSERT_NE(action, nullptr);
        action->trigger();
    };
    {
        auto window = std::make_unique<TKorvexQTSxPrg>();
        window->show();
        ASSERT_TRUE(WaitUntil([&] { return window->StartupDone(); }, 60000));
        // Done before programming starts, so that the records already carry the new values. The
        // checks that follow need the dialog to be finished when trigger() returns.
        production(*window);
        EXPECT_EQ(shown.alarmNg, 3) << "the default alarm count";
        EXPECT_TRUE(shown.station.isEmpty()) << "no station: the host name";
        kx::Core& core = window->core();
        ASSERT_TRUE(WaitUntil([&] { return core.Search().FoundCount() == 2; }, 60000));
        ASSERT_TRUE(core.Job().SelectChipByName("FU6812L"));
        ASSERT_TRUE(core.Image().OpenObjectFile(dir.filePath("app.hex").toStdString()));
        window->findChild<QToolButton*>(QStringLiteral("AutoSpdBtn"))->click();
        const bool idle = WaitUntil(
            [&] {
                return !core.Channel(1).Busy() && !core.Channel(2).Busy() &&
                       core.Channel(1).Operation() == kx::OperationCode::Idle;
            },
            120000);
        window->close();
        window.reset();
        ASSERT_TRUE(idle);
    }

    const std::string ini = ReadAll(dir.filePath("ConfigKxg.ini"));
    // Compares up to the last character that is not a line end, so the old content must stay at
    // the front unchanged while its trailing newlines may differ and new sections may follow.
    EXPECT_TRUE(ini.starts_with(iniBefore.substr(0, iniBefore.find_last_not_of("\r\n") + 1)))
        << ini;
    // In "Lot==L7" the first = separates key from value and the second belongs to the value.
    for (const char* line :
         {"[Operator]", "Station=line-2", "Lot==L7", "Operator=Mei", "AlarmNg=0"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;

    std::string text;
    // Joins whatever day files exist, so a run across midnight needs no special case.
    for (const QString& name : QDir(dir.filePath("Log")).entryList({"records-*.csv"}))
        text += ReadAll(dir.filePath("Log/" + name));
    const auto at = text.find(",Korvex200QTS,auto,ok,");
    ASSERT_NE(at, std::string::npos) << text;
    // Starts in the middle of the line and stops before its \r\n, which lets ends_with test the
    // last columns.
    const std::string row = text.substr(at, text.find("\r\n", at) - at);
    // station, lot (a leading = guarded) and operator: the last three columns.
    EXPECT_TRUE(row.ends_with(",line-2,'=L7,Mei")) << row;

    // The next start reads them back.
    fill = false;
    // Clears the values of the first dialog; otherwise a second dialog that never opened would go
    // unnoticed.
    shown = {};
    {
        auto window = std::make_unique<TKorvexQTSxPrg>();
        window->show();
        ASSERT_TRUE(WaitUntil([&] { return window->StartupDone(); }, 60000));
        production(*window);
        window->close();
    }
    QDir::setCurrent(oldDir);
    EXPECT_EQ(shown.station, "line-2");
    EXPECT_EQ(shown.lot, "=L7");
    EXPECT_EQ(shown.operatorName, "Mei");
    EXPECT_EQ(shown.alarmNg, 0);
}

#else

// The same test names exist in a build without the simulator, so they are reported as skipped
// instead of vanishing from the list.
TEST(WindowRecords, AutomaticProgrammingWritesTheDaysRecordFile) {
    GTEST_SKIP() << "built without kxsim";
}

TEST(WindowRecords, RecordThatCannotBeWrittenShowsOneErrorBox) {
    GTEST_SKIP() << "built without kxsim";
}

TEST(WindowRecords, ProductionDialogValuesReachTheRecordAndTheSettingsFile) {
    GTEST_SKIP() << "built without kxsim";
}

#endif

}  // namespace
