// kxcli as a program: start-up in its start directory, the ports command, usage errors.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "Pty.h"
#include "platform/PortListing.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

struct KxcliRun {
    bool finished = false;
    int exitCode = -1;
    std::vector<std::string> out;  // stdout lines
    std::string err;
};

// Runs kxcli with a time limit; a run that does not end is killed and reported unfinished.
KxcliRun RunKxcli(const QStringList& args, const QString& extraPorts = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVEX_EXTRA_PORTS", extraPorts);
    process.setProcessEnvironment(env);
    process.start(KXCLI_PATH, args);
    KxcliRun run;
    if (!process.waitForStarted(10000)) return run;
    run.finished = process.waitForFinished(30000);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n');
    for (const QString& line : lines) run.out.push_back(line.toStdString());
    run.err = process.readAllStandardError().toStdString();
    return run;
}

// The lines of the ports command: what is not a message-log line.
std::vector<std::string> PortLines(const KxcliRun& run) {
    std::vector<std::string> ports;
    for (const std::string& line : run.out)
        if (!line.empty() && !line.starts_with("> ")) ports.push_back(line);
    return ports;
}

TEST(Kxcli, PortsListsTheExtraPortsSortedAsText) {
    test::Pty a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    const KxcliRun run =
        RunKxcli({"--dir", dir.path(), "ports"}, QString::fromStdString(a.path() + ":" + b.path()));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;

    std::vector<std::string> listed;
    for (const std::string& line : PortLines(run))
        if (line == a.path() || line == b.path()) listed.push_back(line);
    std::vector<std::string> expected = {a.path(), b.path()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
}

TEST(Kxcli, StartsUpInAnEmptyDirectory) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    const KxcliRun run = RunKxcli({"ports", "--dir", dir.path()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::is_directory(fs::path(dir.path().toStdString()) / "Log"));
    // The start-up greets in the log, which kxcli prints as it is appended.
    EXPECT_TRUE(std::any_of(run.out.begin(), run.out.end(), [](const std::string& line) {
        return line.starts_with("> ") &&
               line.find("Hello Korvex200QTS User! ------ ") != std::string::npos;
    }));
    // The missing firmware file's message box goes to stderr.
    EXPECT_NE(run.err.find("kxcli: "), std::string::npos);
    // With no port at all (no extra ports, no USB adapter here) the list shows its hint.
    if (ListUsbSerialAdapters().empty()) {
        EXPECT_EQ(PortLines(run), std::vector<std::string>{"无可用的串口"});
    }
}

struct BadCommandLine {
    const char* what;
    QStringList args;
    const char* stderrHas;
};

void PrintTo(const BadCommandLine& c, std::ostream* os) { *os << c.what; }

class KxcliRefuses : public ::testing::TestWithParam<BadCommandLine> {};

TEST_P(KxcliRefuses, WithExitStatus2BeforeTouchingTheStartDirectory) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList args = GetParam().args;
    args.replaceInStrings("@DIR", dir.path());

    const KxcliRun run = RunKxcli(args);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(GetParam().stderrHas), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(fs::path(dir.path().toStdString()) / "Log"));
}

INSTANTIATE_TEST_SUITE_P(
    BadUsage, KxcliRefuses,
    ::testing::Values(
        BadCommandLine{"unknown option", {"--dir", "@DIR", "--bogus", "ports"}, "usage: kxcli"},
        BadCommandLine{"unknown command", {"--dir", "@DIR", "flash"}, "usage: kxcli"},
        BadCommandLine{"no command", {"--dir", "@DIR"}, "usage: kxcli"},
        BadCommandLine{"option without value", {"ports", "--dir"}, "usage: kxcli"},
        BadCommandLine{
            "unknown control", {"--dir", "@DIR", "--set", "NoSuchBox=1", "ports"}, "usage: kxcli"},
        BadCommandLine{
            "stray offline option", {"--dir", "@DIR", "--reports", "5", "ports"}, "usage: kxcli"},
        BadCommandLine{
            "missing start directory", {"--dir", "@DIR/missing", "ports"}, "start directory"},
        BadCommandLine{"option not built",
                       {"--dir", "@DIR", "--chip", "FU6812L", "ports"},
                       "not available in this build"},
        BadCommandLine{"command not built",
                       {"--dir", "@DIR", "ports", "search"},
                       "not available in this build"}),
    [](const ::testing::TestParamInfo<BadCommandLine>& info) {
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

}  // namespace
}  // namespace kx
