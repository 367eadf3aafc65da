// kxcli --record as a program against kxsim units: killed with SIGKILL in the middle of a fast
// off-line run, the record holds only complete lines, among them every final report kxcli had
// printed; a file that is not a record is refused untouched; kxcli stats reads what was written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "Kxcli.h"
#include "records/RecordStats.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::KxcliRun;
using test::RunKxcli;

// Starts the real kxcli binary and judges it from outside: by its stdout, stderr, exit status and
// the files it leaves. The kill test drives a QProcess by hand so it can stop the program mid-run,
// then reduces both stdout and the record to (channel, ok, ng) triples and compares them; it is
// built only when KXSIM_PATH is defined. The other tests share a fixture with a temporary
// directory and run kxcli to its end through RunKxcli, which gives them the status and both output
// streams.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

#ifdef KXSIM_PATH

// The comparison goes one way: a printed report must be in the record, but the record may hold
// lines whose report never reached stdout before the kill.
TEST(KxcliRecordCrash, KilledAtRandomTheRecordHoldsEveryPrintedReportAndOnlyWholeLines) {
    // Fixed seed: a failure names kill times that can be tried again.
    std::mt19937 random(0x5EC0DDu);
    std::uniform_int_distribution<int> delayMs(0, 400);
    for (int round = 0; round < 3; ++round) {
        const int delay = delayMs(random);
        SCOPED_TRACE("kill " + std::to_string(delay) + " ms after the first report");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string record = dir.filePath("record.csv").toStdString();
        test::SimUnits sim(2, dir.path(),
                           {"--chips", "all:100000", "--results", "all:ok,ok,ng,ok,rp"});
        ASSERT_TRUE(sim.ok());
        QStringList ports;
        for (const std::string& path : sim.paths()) ports << QString::fromStdString(path);

        QProcess kxcli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KORVEX_EXTRA_PORTS", ports.join(':'));
        kxcli.setProcessEnvironment(env);
        kxcli.start(KXCLI_PATH, {"--dir", dir.path(), "--record", QString::fromStdString(record),
                                 "--events", "offline", "--seconds", "60"});
        ASSERT_TRUE(kxcli.waitForStarted(10000));
        QByteArray out;
        QDeadlineTimer firstReport(20000);
        // A report can arrive split over several reads, so the search runs over everything
        // gathered so far. The loop also ends when kxcli exits or 20 s pass, and the assertion
        // after it then shows the output.
        while (!out.contains("\"event\": \"report\"") && !firstReport.hasExpired() &&
               kxcli.state() == QProcess::Running) {
            kxcli.waitForReadyRead(50);
            out += kxcli.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("\"event\": \"report\"")) << out.toStdString();
        QThread::msleep(static_cast<unsigned long>(delay));
        kxcli.kill();  // SIGKILL
        ASSERT_TRUE(kxcli.waitForFinished(10000));
        // Output still in the pipe when the process died was printed too, so it counts.
        out += kxcli.readAllStandardOutput();

        // What kxcli printed before it died: the final reports and their counts.
        std::set<std::tuple<int, int, int>> printed;
        std::istringstream lines(out.toStdString());
        for (std::string line; std::getline(lines, line);) {
            // The kill can cut the last stdout line short. Such a line does not parse, gives an
            // empty object with no "event", and is skipped.
            const QJsonObject e = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            if (e["event"].toString() != "report") continue;
            printed.emplace(e["channel"].toInt(), e["ok"].toInt(), e["ng"].toInt());
        }
        ASSERT_FALSE(printed.empty());

        // Every line complete: the reader leaves nothing out, and the file ends in a line end.
        const std::string text = ReadAll(record);
        // A line torn by the kill would leave the file without its final CR LF; an empty file
        // fails here as well.
        ASSERT_TRUE(text.ends_with("\r\n"));
        records::RecordStats stats;
        records::AddRecordText(text, record, stats);
        // The message is evaluated only when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(stats.problems.empty()) << stats.problems.front();

        std::set<std::tuple<int, int, int>> written;
        std::istringstream rows(text);
        std::string row;
        std::getline(rows, row);  // the header
        while (std::getline(rows, row)) {
            std::vector<std::string> f;
            std::istringstream fields(row);
            // A plain split at commas, with no handling of quotes: it needs the fields up to ng to
            // hold no comma. In "<time>,1,/dev/pts/1,,offline,ok,0x06,<message>,4,1,..." f[1] is
            // channel 1, f[8] is ok 4 and f[9] is ng 1. The CR that getline leaves sits at the
            // row's end, beyond these fields.
            for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
            ASSERT_GE(f.size(), 10u) << row;
            // std::stoi throws on an empty field, so each row needs both counts; this run is
            // off-line only.
            written.emplace(std::stoi(f[1]), std::stoi(f[8]), std::stoi(f[9]));
        }
        for (const auto& [channel, ok, ng] : printed) {
            EXPECT_TRUE(written.count({channel, ok, ng}))
                << "channel " << channel << " ok " << ok << " ng " << ng << " printed, not written";
        }
    }
}

#endif

class KxcliRecordFile : public ::testing::Test {
  protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // directory.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string Path(const std::string& name) const {
        return (fs::path(dir_.path().toStdString()) / name).string();
    }
    QTemporaryDir dir_;
};

// A --record path that cannot take record lines is refused with status 2 before anything
// starts (no start-up, no unit touched), and left as it was.
TEST_F(KxcliRecordFile, PathThatCannotTakeLinesIsRefusedBeforeStartUp) {
    const std::string foreign = "date,serial,result\r\n2026-12-16,17,ok\r\n";
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // kxcli runs.
    std::ofstream(Path("other.csv"), std::ios::binary) << foreign;
    std::ofstream(Path("plain.txt"), std::ios::binary) << "x";
    fs::create_directory(Path("folder"));
    // The super-user writes past permission bits: there, files of the kernel stand in.
    const bool root = ::geteuid() == 0;
    const std::string readOnlyFile = root ? "/proc/version" : Path("ro.csv");
    const std::string readOnlyFolder = root ? "/sys" : Path("ro");
    if (!root) {
        // Writing nothing still creates the file, which has to happen before the mode takes write
        // permission away.
        std::ofstream(readOnlyFile, std::ios::binary) << "";
        ::chmod(readOnlyFile.c_str(), 0444);
        fs::create_directory(readOnlyFolder);
        ::chmod(readOnlyFolder.c_str(), 0555);
    }
    struct Case {
        const char* what;
        std::string path;
        // An empty string is found in any text, so for those cases only the "--record <path>: "
        // prefix is checked.
        const char* why;  // in the stderr line
    } const cases[] = {
        {"somebody else's file", Path("other.csv"), "not a production record"},
        {"a folder", Path("folder"), "not a regular file"},
        {"a path below a plain file", Path("plain.txt") + "/r.csv", ""},
        {"a read-only file", readOnlyFile, ""},
        {"a file in a read-only folder", readOnlyFolder + "/r.csv", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two-sided check: the existing paths must survive the refusal, and the two r.csv paths
        // must not come into being.
        const bool existed = fs::exists(c.path);
        const KxcliRun run =
            RunKxcli({"--dir", dir_.path(), "--record", QString::fromStdString(c.path), "offline"});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("kxcli: --record " + c.path + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(Path("Log")));  // no start-up ran
        EXPECT_EQ(fs::exists(c.path), existed);
    }
    EXPECT_EQ(ReadAll(Path("other.csv")), foreign);
    if (!root) ::chmod(readOnlyFolder.c_str(), 0755);
}

TEST_F(KxcliRecordFile, StatsPrintsTheTableAndJsonAndFlagsABadLine) {
    const std::string header =
        "time,channel,port,unit,operation,result,code,message,ok,ng,chip,image_crc16,"
        "duration_ms\r\n";
    const std::string good =
        "2026-12-16T14:05:09+01:00,1,/dev/pts/1,,offline,ok,0x06,Progrmming Completed : "
        "Successed !,1,0,FU6812L,0xD41A,\r\n";
    // The duration fits the times: 14:05:12 less 14:05:09 is 3000 ms. The good line comes first on
    // its channel and leaves the field empty.
    const std::string bad =
        "2026-12-16T14:05:12+01:00,1,/dev/pts/1,,offline,ng,0x31,Progrmming Completed : "
        "Failed : Error=0x31!,1,1,FU6812L,0xD41A,3000\r\n";
    struct Case {
        const char* what;
        std::string text;
        int exitCode;
        const char* errHas;
    } const cases[] = {
        {"a clean record", header + good + bad, 0, ""},
        {"a line with a channel out of range", header + good + "x,9\r\n" + bad, 2, "r.csv:3:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(Path("r.csv"), std::ios::binary | std::ios::trunc) << c.text;
        const KxcliRun run = RunKxcli({"stats", QString::fromStdString(Path("r.csv")), "--json",
                                       QString::fromStdString(Path("stats.json"))});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.errHas), std::string::npos) << run.err;
        // The table and the JSON are expected even with status 2: a bad line is reported, not
        // fatal to the rest.
        EXPECT_TRUE(run.OutHas("Total")) << run.rawOut;
        QFile json(QString::fromStdString(Path("stats.json")));
        ASSERT_TRUE(json.open(QIODevice::ReadOnly));
        const QJsonObject total =
            QJsonDocument::fromJson(json.readAll()).object()["total"].toObject();
        // Both cases give the same totals, since "x,9" adds no chip: one ok and one ng line make 2
        // chips, 1 ok.
        EXPECT_EQ(total["chips"].toInt(), 2);
        EXPECT_EQ(total["ok"].toInt(), 1);
    }
}

}  // namespace
}  // namespace kx
