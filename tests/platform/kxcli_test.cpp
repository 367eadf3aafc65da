// kxcli as a program: start-up in its start directory, the ports command, usage errors, the
// job options and the commands that need no unit.
#include "Kxcli.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "EndTable.h"
#include "Pty.h"
#include "platform/PortListing.h"
#include "system/InstanceLock.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

using test::KxcliRun;
using test::RunKxcli;

// The lines of the ports command: what is not a message-log line.
std::vector<std::string> PortLines(const KxcliRun& run) {
    // Log lines share standard output with the list and start with "> ", so whatever is left,
    // apart from empty lines, is the list itself.
    std::vector<std::string> ports;
    for (const std::string& line : run.out)
        if (!line.empty() && !line.starts_with("> ")) ports.push_back(line);
    return ports;
}

// Each port with the channel it is bound to (none here: no settings file, no search), in
// natural order: /dev/pts/9 before /dev/pts/10.
TEST(Kxcli, PortsListsTheExtraPortsInNaturalOrder) {
    // Two pseudo-terminals stand in for serial ports. They have to stay open during the run,
    // because their device paths vanish once they are closed.
    test::Pty a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    const KxcliRun run =
        RunKxcli({"--dir", dir.path(), "ports"}, QString::fromStdString(a.path() + ":" + b.path()));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;

    std::vector<std::string> listed;
    // The machine may have ports of its own, so just these two are compared. The tab belongs to
    // the match: without it /dev/pts/1 would also match the line of /dev/pts/10.
    for (const std::string& line : PortLines(run))
        if (line.starts_with(a.path() + "\t") || line.starts_with(b.path() + "\t"))
            listed.push_back(line);
    std::vector<std::string> expected = {a.path(), b.path()};
    // The system picks the numbers, so the expected order is worked out with the program's own
    // comparison. Plain text order would put /dev/pts/10 before /dev/pts/9. The sorting comes
    // before the suffix is added, so that it compares bare paths.
    std::sort(expected.begin(), expected.end(), cli::NaturalLess);
    for (std::string& port : expected) port += "\tnot bound";
    EXPECT_EQ(listed, expected);
}

TEST(Kxcli, StartsUpInAnEmptyDirectory) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // Here --dir follows the command, while the test above puts it in front; both places have to
    // work.
    const KxcliRun run = RunKxcli({"ports", "--dir", dir.path()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Start-up creates the Log folder. The tests of refused command lines use this the other way
    // round: no Log folder means that start-up was never reached.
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

// One refused command line. The description also becomes the name of the test, and @DIR in the
// arguments stands for the test's temporary folder.
struct BadCommandLine {
    const char* what;
    QStringList args;
    const char* stderrHas;
};

// GoogleTest looks this function up by name to show a parameter. Without it a failure would print
// the raw bytes of the struct.
void PrintTo(const BadCommandLine& c, std::ostream* os) { *os << c.what; }

// The whole program on a refused line: one case per way of refusing (the parser, the checks
// before start-up, a settings control, the offline options, stats); every reason the parser
// gives is a row of cli_options_test.cpp.
class KxcliRefuses : public ::testing::TestWithParam<BadCommandLine> {};

TEST_P(KxcliRefuses, WithExitStatus2BeforeTouchingTheStartDirectory) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList args = GetParam().args;
    // The parameters are built before any test runs, when the folder does not exist yet, so its
    // path can be filled in no earlier than here.
    args.replaceInStrings("@DIR", dir.path());

    const KxcliRun run = RunKxcli(args);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(GetParam().stderrHas), std::string::npos) << run.err;
    // A refused line must leave no trace: the Log folder would show that start-up had begun.
    EXPECT_FALSE(fs::exists(fs::path(dir.path().toStdString()) / "Log"));
}

// Each row expects a piece of text that is particular to its reason, so a line refused for some
// other reason fails. The infinite number of seconds reads as a number but has to be refused as
// out of range. r.csv is never written, so the stats rows have to be turned down for their options
// before the file matters.
INSTANTIATE_TEST_SUITE_P(
    BadUsage, KxcliRefuses,
    ::testing::Values(
        BadCommandLine{
            "unknown option", {"--dir", "@DIR", "--bogus", "ports"}, "(try kxcli --help)"},
        BadCommandLine{"unknown command", {"--dir", "@DIR", "flash"}, "(try kxcli --help)"},
        BadCommandLine{"no command", {"--dir", "@DIR"}, "(try kxcli --help)"},
        BadCommandLine{"stray offline option",
                       {"--dir", "@DIR", "--reports", "5", "ports"},
                       "(try kxcli --help)"},
        BadCommandLine{
            "missing start directory", {"--dir", "@DIR/missing", "ports"}, "start directory"},
        BadCommandLine{
            "check box value", {"--dir", "@DIR", "--set", "ChkBoxAuto=2", "ports"}, "check box"},
        BadCommandLine{"seconds beyond a week",
                       {"--dir", "@DIR", "offline", "--seconds", "inf"},
                       "--seconds takes seconds"},
        BadCommandLine{
            "stats beside another command", {"ports", "stats", "@DIR/r.csv"}, "stands alone"},
        BadCommandLine{
            "record without file", {"--dir", "@DIR", "ports", "--record"}, "needs a value"},
        BadCommandLine{"station with a line end",
                       {"--dir", "@DIR", "--station", "a\nb", "ports"},
                       "one line of text"},
        BadCommandLine{"empty station", {"--dir", "@DIR", "--station=", "ports"}, "takes a name"},
        BadCommandLine{
            "stats with an operator", {"stats", "@DIR/r.csv", "--operator", "x"}, "stands alone"},
        BadCommandLine{"since not a time",
                       {"stats", "@DIR/r.csv", "--since", "yesterday"},
                       "--since takes an ISO time or date"},
        BadCommandLine{"until an impossible date",
                       {"stats", "@DIR/r.csv", "--until", "2026-02-30T25:00:00"},
                       "--until takes an ISO time or date"},
        BadCommandLine{"job filter without stats",
                       {"--dir", "@DIR", "--job", "a.pkb", "ports"},
                       "choose the lines of stats"}),
    [](const ::testing::TestParamInfo<BadCommandLine>& test) {
        // Test names may hold letters, digits and underscores only, so the spaces are replaced. A
        // description must therefore contain no other punctuation, and no two rows may share one.
        std::string name = test.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// ---- job options and the commands that touch no port ----

class KxcliJob : public ::testing::Test {
  protected:
    // Gives every test a hex file of 700 bytes from 0x0100, which covers 0x0100 to 0x03BB.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        test::WriteIntelHex(Path("image.hex"), 0x0100, test::Pattern(700));
    }
    std::string Path(const std::string& name) const {
        return (fs::path(dir_.path().toStdString()) / name).string();
    }
    QString QPath(const std::string& name) const { return QString::fromStdString(Path(name)); }
    // Puts the temporary folder in front as the start directory, so no run touches the folder the
    // tests are started from. All runs within one test share that folder and find the files of the
    // runs before them.
    KxcliRun Run(QStringList args) const {
        args.replaceInStrings("@DIR", dir_.path());
        return RunKxcli(QStringList{"--dir", dir_.path()} + args);
    }
    void WriteText(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }

    QTemporaryDir dir_;
};

// FU6812L: 16 KiB of flash from address 0; the image is zero where no file put data.
constexpr std::size_t kFu6812lFlash = 16 * 1024;

// The whole flash as a saved binary should show it. Image.hex, for example, fills bytes 256 to 955
// of 16384 and leaves the others zero. The copy checks no bounds, so the data has to fit behind
// the start position.
std::vector<std::uint8_t> ImageWith(std::size_t at, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> image(kFu6812lFlash, 0);
    std::copy(data.begin(), data.end(), image.begin() + static_cast<long>(at));
    return image;
}

TEST_F(KxcliJob, SavesTheLoadedHexImageAsBinary) {
    const KxcliRun run =
        Run({"--chip", "FU6812L", "--file", "@DIR/image.hex", "save-image", "@DIR/out.bin"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Compares all 16 KiB: a binary is saved as the full flash from address 0, including the zeros
    // before and after the loaded data.
    EXPECT_EQ(test::ReadBytes(Path("out.bin")), ImageWith(0x100, test::Pattern(700)));
}

// One program per start directory: while another instance (a window, another kxcli) holds the
// folder, a run with a command that opens ports gets its answer and status 3 before start-up;
// commands that touch no port run beside it.
TEST_F(KxcliJob, UnitCommandsOnAFolderInUseEndWithStatus3) {
    // The test process holds the lock itself and so plays the part of the other instance. That is
    // why the process number expected in the message below is the test's own.
    kx::system::InstanceLock window;
    ASSERT_EQ(window.Acquire(fs::path(dir_.path().toStdString())),
              kx::system::InstanceLock::State::Held);
    const QStringList job{"--chip", "FU6812L", "--file", "@DIR/image.hex"};
    // A single command that opens ports is enough to refuse the whole line: save-image alone runs,
    // but save-image followed by verify does not. The refusal comes before the first command, so
    // nothing is half done.
    const struct {
        QStringList args;
        bool refused;
    } cases[] = {
        {{"search"}, true},
        {job + QStringList{"auto"}, true},
        {job + QStringList{"download", "offline", "--seconds", "0.1"}, true},
        {{"read-crc"}, true},
        {job + QStringList{"save-image", "@DIR/out.bin", "verify"}, true},
        {job + QStringList{"info"}, false},
        {job + QStringList{"save-image", "@DIR/out.bin"}, false},
        {job + QStringList{"save-project", "@DIR/job.pkb"}, false},
        {{"ports"}, false},
    };
    const std::string answer = "kxcli: error: Another instance is using this start directory: ";
    const std::string holder = "(process " + std::to_string(QCoreApplication::applicationPid()) +
                               "). Close it, or start this one in another folder.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const KxcliRun run = Run(c.args);
        ASSERT_TRUE(run.finished);
        if (c.refused) {
            EXPECT_EQ(run.exitCode, 3) << run.err;
            EXPECT_NE(run.err.find(answer), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(holder), std::string::npos) << run.err;
            // The greeting is printed at start-up, so its absence shows that the refused run
            // stopped before that.
            EXPECT_FALSE(run.OutHas("Hello Korvex200QTS User!")) << "no start-up";
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err.find(answer), std::string::npos) << run.err;
        }
    }
    // Released (the window closed or crashed), the folder is kxcli's.
    window.Release();
    // The exit status is left unchecked here, since verify needs a unit and none is provided. The
    // greeting and the missing refusal are enough to show that the folder was free.
    const KxcliRun after = Run(job + QStringList{"verify"});
    ASSERT_TRUE(after.finished);
    EXPECT_EQ(after.err.find(answer), std::string::npos) << after.err;
    EXPECT_TRUE(after.OutHas("Hello Korvex200QTS User!"));
}

// Saves the image in each text format, loads that copy in a second run and saves it as a binary,
// so a mistake in either the writer or the reader shows up. The copy has a new name for each
// format, while back.bin is already there from the second format on; the run that writes it passes
// --force.
TEST_F(KxcliJob, ImageSurvivesHexAndSRecordRoundTrips) {
    for (const char* format : {"hex", "s19", "mot"}) {
        const std::string saved = std::string("@DIR/copy.") + format;
        const KxcliRun save = Run({"--chip", "FU6812L", "--file", "@DIR/image.hex", "save-image",
                                   QString::fromStdString(saved)});
        ASSERT_EQ(save.exitCode, 0) << format << save.err;
        const KxcliRun back = Run({"--chip", "FU6812L", "--file", QString::fromStdString(saved),
                                   "--force", "save-image", "@DIR/back.bin"});
        ASSERT_EQ(back.exitCode, 0) << format << back.err;
        // Also shows that the address survives: data that came back at 0 instead of 0x0100 would
        // not match.
        EXPECT_EQ(test::ReadBytes(Path("back.bin")), ImageWith(0x100, test::Pattern(700)))
            << format;
    }
}

TEST_F(KxcliJob, BinaryGoesWhereOffsetSaysRoundedDownTo16) {
    const std::vector<std::uint8_t> data = test::Pattern(100);
    // A raw binary has no addresses of its own, so the place of its 100 bytes depends on the
    // offset alone.
    std::ofstream(Path("raw.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size()));
    const KxcliRun run = Run({"--chip", "FU6812L", "--file", "@DIR/raw.bin", "--offset", "0x25",
                              "save-image", "@DIR/out.bin", "info"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // 0x25 is 37, and rounding down to a multiple of 16 gives 32, or 0x20. The 100 bytes then end
    // at 0x20 + 0x63 = 0x83, the last address reported below.
    EXPECT_EQ(test::ReadBytes(Path("out.bin")), ImageWith(0x20, data));
    // info repeats the range report of the loaded image.
    EXPECT_EQ(run.OutCount("目标文件首地址 = 0x0020."), 2u);
    EXPECT_EQ(run.OutCount("目标文件尾地址 = 0x0083."), 2u);
}

TEST_F(KxcliJob, MoreDataLandsOnTopOfTheFile) {
    // Address 0x0200 lies inside the range of image.hex, so the two files overlap and the order in
    // which they are applied decides the result. Just these two bytes may change.
    test::WriteIntelHex(Path("patch.hex"), 0x0200, {0xAA, 0xBB});
    const KxcliRun run = Run({"--chip", "FU6812L", "--file", "@DIR/image.hex", "--more",
                              "@DIR/patch.hex", "save-image", "@DIR/out.bin"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::uint8_t> expected = ImageWith(0x100, test::Pattern(700));
    expected[0x200] = 0xAA;
    expected[0x201] = 0xBB;
    EXPECT_EQ(test::ReadBytes(Path("out.bin")), expected);
}

// One job that has to fail, with the text that must appear in the error output. It is used in the
// same way as BadCommandLine above.
struct BadJob {
    const char* what;
    QStringList args;
    const char* messageHas;  // in stderr
};

void PrintTo(const BadJob& c, std::ostream* os) { *os << c.what; }

// The fixture already derives from the test base class, so the parameter is added through the
// interface class; TestWithParam would bring in that base a second time.
class KxcliBadJob : public KxcliJob, public ::testing::WithParamInterface<BadJob> {};

TEST_P(KxcliBadJob, EndsWithExitStatus2AndSaysWhy) {
    WriteText("bad.hex", ":0400000001020304F2\n:04000400010203FFEE\n:00000001FF\n");
    WriteText("image.txt", "not an object file\n");
    WriteText("raw.bin", "0123456789");
    WriteText("job.pkb", "not a project file");
    // All the bad inputs are written for each case, whether it uses them or not, so a row needs
    // nothing but its arguments.
    WriteText("big.bin", std::string(0x10000, '\x5A'));  // 64 KiB for a 16 KiB chip
    test::WriteIntelHex(Path("high.hex"), 0x8000, test::Pattern(16));
    const KxcliRun run = Run(GetParam().args);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(GetParam().messageHas), std::string::npos) << run.err;
    // Nothing is saved from a job that went wrong.
    EXPECT_FALSE(fs::exists(Path("out.bin")));
}

// The address rows check the reported range as well as the refusal. Of the 64 KiB file the first
// 16 KiB fit, so the error starts at 0x4000 and ends at 0xFFFF. The offset 0x4005 is rounded down
// to 0x4000, and ten bytes from there end at 0x4009. In the rows with more data the first file is
// good, so the error has to come from the second one.
INSTANTIATE_TEST_SUITE_P(
    Refused, KxcliBadJob,
    ::testing::Values(
        BadJob{"unknown chip", {"--chip", "FU9999", "info"}, "unknown chip FU9999"},
        BadJob{"malformed hex",
               {"--chip", "FU6812L", "--file", "@DIR/bad.hex", "save-image", "@DIR/out.bin"},
               "at line 2 of"},
        BadJob{"missing file",
               {"--chip", "FU6812L", "--file", "@DIR/none.hex", "save-image", "@DIR/out.bin"},
               "none.hex"},
        BadJob{"unknown file type",
               {"--chip", "FU6812L", "--file", "@DIR/image.txt", "save-image", "@DIR/out.bin"},
               "image.txt"},
        BadJob{"file before a chip", {"--file", "@DIR/image.hex", "info"}, "请先选择芯片型号！"},
        BadJob{"bad more data",
               {"--chip", "FU6812L", "--file", "@DIR/image.hex", "--more", "@DIR/bad.hex",
                "save-image", "@DIR/out.bin"},
               "at line 2 of"},
        BadJob{"binary larger than the chip",
               {"--chip", "FU6812L", "--file", "@DIR/big.bin", "save-image", "@DIR/out.bin"},
               "big.bin: data outside the chip: from 0x4000 to 0xFFFF; FU6812L holds "
               "0x0000-0x3FFF (flash)"},
        BadJob{"hex record past the flash",
               {"--chip", "FU6812L", "--file", "@DIR/high.hex", "save-image", "@DIR/out.bin"},
               "high.hex: data outside the chip: from 0x8000 to 0x800F; FU6812L holds "
               "0x0000-0x3FFF (flash)"},
        BadJob{"more data past the flash",
               {"--chip", "FU6812L", "--file", "@DIR/image.hex", "--more", "@DIR/high.hex",
                "save-image", "@DIR/out.bin"},
               "high.hex: data outside the chip: from 0x8000 to 0x800F"},
        BadJob{"binary pushed past the flash by its offset",
               {"--chip", "FU6812L", "--file", "@DIR/raw.bin", "--offset", "0x4005", "save-image",
                "@DIR/out.bin"},
               "raw.bin: data outside the chip: from 0x4000 to 0x4009"},
        BadJob{"offset not a number",
               {"--chip", "FU6812L", "--file", "@DIR/raw.bin", "--offset", "0xZZ", "save-image",
                "@DIR/out.bin"},
               "'0xZZ' is not a valid integer value"},
        BadJob{"gain not a number",
               {"--chip", "FU6812L", "--file", "@DIR/image.hex", "--set", "GainEdit=abc",
                "save-image", "@DIR/out.bin"},
               "'abc' is not a valid integer value"},
        BadJob{"serial number not a number",
               {"--chip", "FU6812L", "--set", "SNEdit1=0xZZ", "info"},
               "'0xZZ' is not a valid integer value"},
        BadJob{"save without image",
               {"--chip", "FU6812L", "save-image", "@DIR/out.bin"},
               "no image loaded"},
        BadJob{"save to unknown format",
               {"--chip", "FU6812L", "--file", "@DIR/image.hex", "save-image", "@DIR/out.txt"},
               "extension names no format"},
        BadJob{"info without image", {"info"}, "no image loaded"},
        BadJob{"missing project",
               {"--project", "@DIR/none.pkb", "save-image", "@DIR/out.bin"},
               "none.pkb"},
        BadJob{"not a project",
               {"--project", "@DIR/job.pkb", "save-image", "@DIR/out.bin"},
               "Not Valid Belmar Project File!"},
        BadJob{"project without chip", {"save-project", "@DIR/out.pkb"}, "未选择芯片型号！"},
        BadJob{"project without image",
               {"--chip", "FU6812L", "save-project", "@DIR/out.pkb"},
               "未加载目标文件！"},
        BadJob{
            "project into a missing folder",
            {"--chip", "FU6812L", "--file", "@DIR/image.hex", "save-project", "@DIR/none/out.pkb"},
            "none/out.pkb"},
        BadJob{"upgrade without firmware file", {"upgrade"}, "no valid firmware file VozIRID.FWR"}),
    [](const ::testing::TestParamInfo<BadJob>& test) {
        // The same rule as for the refused command lines: spaces become underscores, and each
        // description has to be unique.
        std::string name = test.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// The window reads such a field as its minimum; a script's value is never changed silently.
TEST_F(KxcliJob, SpinFieldThatIsNoNumberIsRefusedNotReadAsItsMinimum) {
    // The chip and the file are valid, so the field is the one thing that can make this run fail.
    const KxcliRun run = Run({"--chip", "FU6812L", "--file", "@DIR/image.hex", "--set",
                              "SpinEditIn=abc", "save-image", "@DIR/out.bin"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    // The message has to give both names of the field, that of the control and that of the
    // setting, so that the author of a script can find it under either. The missing out.bin shows
    // that the run did not go on with a value put in its place.
    EXPECT_NE(run.err.find("SpinEditIn (detect.insert-ms)"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Path("out.bin")));
}

}  // namespace
}  // namespace kx
