// The job a kxcli run works on is the one the engineer meant: the image's CRC can be demanded,
// a project can be locked against every option that would change it, and saved files are not
// replaced by accident.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "Kxcli.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using cli::ParseCommandLine;
using test::KxcliRun;
using test::KxcliSetup;

// Turns a case description into a gtest parameter name, which may hold only letters, digits and
// underscores: "crc hex" becomes crc_hex. Each replaced character gives one underscore, so
// descriptions in one suite must differ in more than punctuation, or two cases end up with the
// same name and gtest rejects the suite.
std::string TestName(std::string name) {
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

// ---- the command line alone ----

struct ParseCase {
    // Serves twice: TestName makes the test's name from it, and PrintTo shows it when the case
    // fails.
    const char* what;
    std::vector<std::string> args;
    // Handed to the parser as an argument, so these cases leave the process environment alone. An
    // empty optional means the variable is not set, which is a different input from a variable set
    // to an empty string.
    std::optional<std::string> lockedEnv;
    // A fragment looked for anywhere in the error text, so the wording around it can change
    // without breaking the case.
    const char* errorHas;  // nullptr: accepted
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ParseCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.what; }

class JobOptionParse : public ::testing::TestWithParam<ParseCase> {};

// Parses only; no kxcli run is started. An accepted case checks just the ok flag, while a refused
// one must also name the offending option or value in its error, so that a refusal for another
// reason does not pass.
TEST_P(JobOptionParse, AcceptsOrNamesTheFault) {
    const cli::ParseResult r = ParseCommandLine(GetParam().args, GetParam().lockedEnv);
    if (GetParam().errorHas == nullptr) {
        EXPECT_TRUE(r.ok) << r.error;
    } else {
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(GetParam().errorHas), std::string::npos) << r.error;
    }
}

// The CRC cases sit on both sides of the 16-bit limit: 65535 (0xFFFF) is the largest accepted,
// 65536 and 0x10000 are the first refused. The address 0x1FFFFFFFF needs 33 bits, one more than
// the field takes. "5OO" is written with two letters O. The locked chip case puts --locked after
// --chip, so the check has to hold whatever the order. In the environment, "1" locks, "0" and an
// empty value do not, and another word such as "yes" is an error, not a guess.
INSTANTIATE_TEST_SUITE_P(
    Refusals, JobOptionParse,
    ::testing::Values(
        ParseCase{"crc hex", {"--expect-crc", "0x1A2b", "auto"}, {}, nullptr},
        ParseCase{"crc decimal", {"--expect-crc=65535", "auto"}, {}, nullptr},
        ParseCase{"crc five hex digits", {"--expect-crc", "0x10000", "auto"}, {}, "--expect-crc"},
        ParseCase{"crc above 16 bits", {"--expect-crc", "65536", "auto"}, {}, "--expect-crc"},
        ParseCase{"crc not hex", {"--expect-crc", "0xG1", "auto"}, {}, "--expect-crc"},
        ParseCase{"crc signed", {"--expect-crc", "-1", "auto"}, {}, "--expect-crc"},
        ParseCase{"crc bare prefix", {"--expect-crc", "0x", "auto"}, {}, "--expect-crc"},
        ParseCase{"crc missing", {"auto", "--expect-crc"}, {}, "needs a value"},
        ParseCase{"locked project", {"--locked", "--project", "p.pkb", "auto"}, {}, nullptr},
        ParseCase{"locked with crc",
                  {"--locked", "--project", "p.pkb", "--expect-crc", "0x12", "auto"},
                  {},
                  nullptr},
        ParseCase{"locked without project", {"--locked", "auto"}, {}, "needs --project"},
        ParseCase{
            "locked file", {"--locked", "--project", "p", "--file", "a.hex", "auto"}, {}, "--file"},
        ParseCase{
            "locked more", {"--locked", "--project", "p", "--more", "a.hex", "auto"}, {}, "--more"},
        ParseCase{"locked chip",
                  {"--project", "p", "--chip", "FU6812L", "--locked", "auto"},
                  {},
                  "--chip"},
        ParseCase{"locked set",
                  {"--locked", "--project", "p", "--set", "ChkBoxAuto=0", "auto"},
                  {},
                  "--set"},
        ParseCase{"locked offset",
                  {"--locked", "--project", "p", "--offset", "0x100", "auto"},
                  {},
                  "--offset"},
        ParseCase{"locked read address",
                  {"--locked", "--project", "p", "--read-address", "0,16", "read-address"},
                  {},
                  "--read-address"},
        ParseCase{
            "locked read memory", {"--locked", "--project", "p", "read-memory"}, {}, "read-memory"},
        ParseCase{"env locks", {"--project", "p", "--chip", "FU6812L", "auto"}, "1", "--chip"},
        ParseCase{"env locks without project", {"auto"}, "1", "needs --project"},
        ParseCase{"env zero", {"--chip", "FU6812L", "auto"}, "0", nullptr},
        ParseCase{"env empty", {"--chip", "FU6812L", "auto"}, "", nullptr},
        ParseCase{"env word", {"--chip", "FU6812L", "auto"}, "yes", "KX_LOCKED"},
        ParseCase{"force", {"--force", "save-image", "x.bin"}, {}, nullptr},
        ParseCase{"set alias",
                  {"--set", "serial.step=1", "--set", "count.limit=500", "auto"},
                  {},
                  nullptr},
        ParseCase{"set spin not a number",
                  {"--set", "SpinEditIn=5OO", "auto"},
                  {},
                  "SpinEditIn (detect.insert-ms)"},
        ParseCase{"set count below zero",
                  {"--set", "SpinEditNum=-5", "auto"},
                  {},
                  "\"-5\" is not allowed"},
        ParseCase{
            "set step above 16 bits", {"--set", "GainEdit=0x10000", "auto"}, {}, "0 … 0xFFFF"},
        ParseCase{"set address above 32 bits",
                  {"--set", "AddrEdit=0x1FFFFFFFF", "auto"},
                  {},
                  "AddrEdit (serial.address) is a number field: \"0x1FFFFFFFF\""},
        ParseCase{"settings after a project",
                  {"--project", "p", "--set", "reset.mode=1", "settings"},
                  {},
                  nullptr},
        ParseCase{"show project alone", {"show-project", "p.pkb"}, {}, nullptr},
        ParseCase{
            "show project with a command", {"show-project", "p.pkb", "info"}, {}, "stands alone"},
        ParseCase{"show project with a job option",
                  {"--chip", "FU6812L", "show-project", "p.pkb"},
                  {},
                  "stands alone"},
        ParseCase{"show project without file", {"show-project"}, {}, "needs a PATH"},
        ParseCase{"chips alone", {"chips", "--json", "-"}, {}, nullptr},
        ParseCase{"chips with a command", {"chips", "ports"}, {}, "stands alone"},
        ParseCase{"chips with a chip", {"--chip", "FU6812L", "chips"}, {}, "stands alone"},
        ParseCase{"firmware and no upgrade",
                  {"--firmware", "f.fwr", "--no-upgrade", "search"},
                  {},
                  nullptr},
        ParseCase{"no upgrade with upgrade", {"--no-upgrade", "upgrade"}, {}, "contradict"}),
    [](const ::testing::TestParamInfo<ParseCase>& tp) { return TestName(tp.param.what); });

// ---- whole runs, without units ----

class KxcliJobGuard : public ::testing::Test {
  protected:
    // Builds what the tests share: image.hex, the project job.pkb saved from it, and the CRC of
    // each as kxcli reports it. gtest makes a new fixture for each test, so both runs here are
    // repeated per test in a new directory. A failed ASSERT in SetUp makes gtest skip the test
    // body, which would otherwise work with empty CRCs.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        test::WriteIntelHex(Path("image.hex"), 0x0100, test::Pattern(700));
        // One run does both jobs: it saves the project and its output carries the CRC line of the
        // file as loaded on its own.
        const KxcliRun made = Run({"--chip", "FU6812L", "--file", "@DIR/image.hex", "save-project",
                                   "@DIR/job.pkb", "info"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        fileCrc_ = CrcOf(made);
        // Six characters are "0x" and four hex digits. The check also catches a log line that is
        // missing, for which CrcOf returns an empty string.
        ASSERT_EQ(fileCrc_.size(), 6u);
        // A project's image spans the chip's flash, so its CRC is its own.
        const KxcliRun loaded = Run({"--project", "@DIR/job.pkb", "info"});
        ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
        // Read back from the saved project and kept apart from fileCrc_, since a test that loads
        // job.pkb must be compared with this one and a test that loads image.hex with the other.
        crc_ = CrcOf(loaded);
        ASSERT_EQ(crc_.size(), 6u);
    }
    // For files the test itself opens or compares. Arguments given to Run can use the @DIR
    // placeholder for the same directory.
    std::string Path(const std::string& name) const {
        return (fs::path(dir_.path().toStdString()) / name).string();
    }
    // Takes the arguments by value, so filling in the placeholders leaves the caller's list as it
    // was. The placeholders are replaced inside a string too, as in "@DIR/job.pkb". crc_ is still
    // empty while SetUp runs, so @CRC is usable only after it. @OTHER is not known here; the
    // parameterised test replaces it first. Entries of env have the form NAME=value.
    KxcliRun Run(QStringList args, QStringList env = {}) const {
        args.replaceInStrings("@DIR", dir_.path());
        args.replaceInStrings("@CRC", QString::fromStdString(crc_));
        KxcliSetup setup;
        setup.env = std::move(env);
        // Puts --dir in front of the case's own arguments, so each run made through the fixture is
        // pointed at the temporary directory.
        return test::RunKxcli(QStringList{"--dir", dir_.path()} + args, setup);
    }
    // The CRC the log names for the loaded image.
    static std::string CrcOf(const KxcliRun& run) {
        // Must match the log text to the letter, including the space after the equals sign,
        // because the six characters that follow it are taken as the CRC.
        const std::string key = "Chip Flash CRC16 CheckSum = ";
        // The first line that holds the key wins. If the line ends early, substr gives fewer than
        // six characters and the size checks in SetUp fail.
        for (const std::string& line : run.out)
            if (const auto at = line.find(key); at != std::string::npos)
                return line.substr(at + key.size(), 6);
        return {};
    }
    // A CRC that neither image has.
    std::string OtherCrc() const {
        // Three candidates are enough, because the two known CRCs can rule out at most two of
        // them. With crc_ at 0x0000 and fileCrc_ at 0x0001 the result is 0x0002. The comparison is
        // by content, since one side is a std::string.
        for (const char* crc : {"0x0000", "0x0001", "0x0002"})
            if (crc != crc_ && crc != fileCrc_) return crc;
        // Not reached, as one of the three candidates is always left over; it gives the function a
        // value on the path after the loop.
        return {};
    }

    // Deletes the directory and its contents when the fixture is destroyed, so images, projects
    // and summaries from one test do not reach the next.
    QTemporaryDir dir_;
    std::string crc_;      // of the project job.pkb
    std::string fileCrc_;  // of image.hex loaded on its own
};

struct GuardCase {
    const char* what;
    // May hold @DIR, @CRC and @OTHER. The real values exist only once SetUp has run, long after
    // the table of cases was written down.
    QStringList args;
    QStringList env;
    // The status expected from the process. With 2 the test also demands that no search was begun.
    int exitCode;
    // May itself hold @CRC or @FILECRC, which the test replaces with the CRC of the project or of
    // the file before it searches stderr.
    const char* stderrHas;  // nullptr: nothing asked of stderr
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.what; }

// Joins the fixture with gtest's parameter interface, so these cases get the same files and CRCs
// as the plain TEST_F tests.
class KxcliJobGuardCase : public KxcliJobGuard, public ::testing::WithParamInterface<GuardCase> {};

// No unit is attached: a run that got past the checks to a unit command ends with status 3,
// one refused by them with 2 before any search.
TEST_P(KxcliJobGuardCase, RefusedBeforeAnyUnitIsTouched) {
    // A copy, because GetParam returns a const reference and the placeholder has to be replaced.
    QStringList args = GetParam().args;
    args.replaceInStrings("@OTHER", QString::fromStdString(OtherCrc()));
    const KxcliRun run = Run(args, GetParam().env);
    // Checked first, since an exit code means nothing for a process that did not finish.
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;
    if (GetParam().stderrHas != nullptr) {
        QString has = GetParam().stderrHas;
        // The order of the two replacements does not matter: "@CRC" is not part of "@FILECRC",
        // where the @ is followed by FILE.
        has.replace("@CRC", QString::fromStdString(crc_));
        has.replace("@FILECRC", QString::fromStdString(fileCrc_));
        EXPECT_NE(run.err.find(has.toStdString()), std::string::npos) << run.err;
    }
    // Status 2 alone does not show when the run was refused. These two checks do: neither the
    // message of a failed search nor a channel's output line may appear.
    if (GetParam().exitCode == 2) {
        EXPECT_EQ(run.err.find("kxcli: no unit identified"), std::string::npos) << run.err;
        EXPECT_FALSE(run.OutHas("Channel 1:"));
    }
}

// Refused cases stand beside accepted ones that differ little, so a check that refuses too much
// shows up as well. count.limit=500 alone is refused, and adding count.limited=1 lets the same run
// go on to status 3. A matching @CRC goes on where @OTHER is refused. The first case expects
// @FILECRC because it loads image.hex directly and not through the project.
INSTANTIATE_TEST_SUITE_P(
    Runs, KxcliJobGuardCase,
    ::testing::Values(GuardCase{"crc differs from the file's",
                                {"--chip", "FU6812L", "--file", "@DIR/image.hex", "--expect-crc",
                                 "@OTHER", "auto"},
                                {},
                                2,
                                "Chip Flash CRC16 is @FILECRC"},
                      GuardCase{"crc differs from the project's",
                                {"--project", "@DIR/job.pkb", "--expect-crc", "@OTHER", "offline",
                                 "--seconds", "1"},
                                {},
                                2,
                                "--expect-crc"},
                      GuardCase{"crc without image",
                                {"--chip", "FU6812L", "--expect-crc", "0x0000", "auto"},
                                {},
                                2,
                                "no image loaded"},
                      GuardCase{"crc that matches",
                                {"--project", "@DIR/job.pkb", "--expect-crc", "@CRC", "auto"},
                                {},
                                3,
                                nullptr},
                      GuardCase{"locked by the environment",
                                {"--project", "@DIR/job.pkb", "--set", "ChkBoxAuto=0", "auto"},
                                {"KX_LOCKED=1"},
                                2,
                                "--set would change it"},
                      GuardCase{"count limit that would not count",
                                {"--project", "@DIR/job.pkb", "--set", "count.limit=500", "auto"},
                                {},
                                2,
                                "counts only with CheckBoxCtrl (count.limited) = 1"},
                      GuardCase{"count limit that counts",
                                {"--project", "@DIR/job.pkb", "--set", "count.limit=500", "--set",
                                 "count.limited=1", "auto"},
                                {},
                                3,
                                nullptr},
                      GuardCase{"locked environment word",
                                {"--project", "@DIR/job.pkb", "auto"},
                                {"KX_LOCKED=on"},
                                2,
                                "KX_LOCKED"},
                      GuardCase{"locked and unchanged",
                                {"--locked", "--project", "@DIR/job.pkb", "auto"},
                                {},
                                3,
                                nullptr}),
    [](const ::testing::TestParamInfo<GuardCase>& tp) { return TestName(tp.param.what); });

// A refused run must still write its --json summary, holding both the CRC that was demanded and
// the one that was loaded.
TEST_F(KxcliJobGuard, ExpectedCrcRefusalNamesTheCrcThatIsLoaded) {
    const KxcliRun run = Run({"--chip", "FU6812L", "--file", "@DIR/image.hex", "--expect-crc",
                              QString::fromStdString(OtherCrc()), "--json", "@DIR/s.json", "auto"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("Chip Flash CRC16 is " + fileCrc_), std::string::npos) << run.err;
    std::ifstream in(Path("s.json"));
    // The extra parentheses keep this from being read as a function declaration. If the run wrote
    // no summary, the string is empty and the searches below fail.
    const std::string summary((std::istreambuf_iterator<char>(in)), {});
    // Compares raw text, so it depends on the summary being written with one space after the
    // colon.
    EXPECT_NE(summary.find("\"expected_crc\": \"" + OtherCrc() + "\""), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("\"flash_crc\": \"" + fileCrc_ + "\""), std::string::npos) << summary;
}

// Uses info, which needs no unit, so the run can end with status 0 and the line about the locked
// job can be checked here.
TEST_F(KxcliJobGuard, LockedRunPrintsTheProjectsCrcAtTheStart) {
    const KxcliRun run = Run({"--locked", "--project", "@DIR/job.pkb", "info"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(
        run.OutHas("locked job " + Path("job.pkb") + ": chip FU6812L, Chip Flash CRC16 " + crc_))
        << run.rawOut;
}

// save-image and save-project replace nothing without --force; with it they do.
struct SaveCase {
    // Given to kxcli as it stands and also used as the first half of the test's name.
    const char* command;
    // A plain file name, because the test puts "link-" in front of it to name the symbolic link.
    const char* target;
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.command << " " << c.target; }

class KxcliSaveOver : public KxcliJobGuard, public ::testing::WithParamInterface<SaveCase> {};

// Takes one target through three runs in order: refused directly, refused through a link, then
// replaced with --force. The order matters, since the first two compare the file with its old
// content, which the last one destroys.
TEST_P(KxcliSaveOver, ExistingFileIsKeptUnlessForced) {
    const std::string target = Path(GetParam().target);
    const std::string old = "an earlier file";
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // kxcli looks at the file.
    std::ofstream(target, std::ios::binary) << old;
    // The target has to stay the last argument: the run through the link swaps it by replacing the
    // last element.
    const QStringList args{"--chip",         "FU6812L",          "--file",
                           "@DIR/image.hex", GetParam().command, QString::fromStdString(target)};
    const KxcliRun refused = Run(args);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("exists (--force replaces it)"), std::string::npos) << refused.err;
    EXPECT_EQ(test::ReadBytes(target), std::vector<std::uint8_t>(old.begin(), old.end()));

    // Through a link: the file it leads to is not replaced either.
    const std::string link = Path(std::string("link-") + GetParam().target);
    // The link's name ends like the target's, for example link-out.hex, so both runs name a file
    // of the same type. create_symlink throws if the link cannot be made, which fails the test.
    fs::create_symlink(target, link);
    QStringList viaLink = args;
    viaLink.last() = QString::fromStdString(link);
    EXPECT_EQ(Run(viaLink).exitCode, 2);
    EXPECT_EQ(test::ReadBytes(target), std::vector<std::uint8_t>(old.begin(), old.end()));

    const KxcliRun forced = Run(QStringList{"--force"} + args);
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    // Shows only that the old bytes are gone. What the new file holds is not checked here.
    EXPECT_NE(test::ReadBytes(target), std::vector<std::uint8_t>(old.begin(), old.end()));
}

// SaveCase has no description of its own, and save-image occurs twice, so the name is built from
// command and target: save-image with out.bin becomes save_image_out_bin.
INSTANTIATE_TEST_SUITE_P(Saves, KxcliSaveOver,
                         ::testing::Values(SaveCase{"save-image", "out.bin"},
                                           SaveCase{"save-image", "out.hex"},
                                           SaveCase{"save-project", "out.pkb"}),
                         [](const ::testing::TestParamInfo<SaveCase>& tp) {
                             return TestName(std::string(tp.param.command) + "_" + tp.param.target);
                         });

// ---- the job shown ----

TEST_F(KxcliJobGuard, SettingsShowTheValuesInEffectByNameAndAlias) {
    // Sets one value by its alias and one by its control name, then expects both to appear under
    // the control name in the table.
    const KxcliRun run = Run({"--project", "@DIR/job.pkb", "--set", "serial.step=0x20", "--set",
                              "SpinEditIn=1500", "--json", "@DIR/s.json", "settings"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Finds the table row of a control. The added space keeps a name from matching a longer one
    // that merely begins with it. Without a match the row is empty, so the searches in it fail.
    auto row = [&run](const std::string& control) {
        for (const std::string& line : run.out)
            if (line.rfind(control + " ", 0) == 0) return line;
        return std::string();
    };
    EXPECT_NE(row("GainEdit").find("serial.step"), std::string::npos) << run.rawOut;
    EXPECT_NE(row("GainEdit").find("0x20"), std::string::npos) << row("GainEdit");
    EXPECT_NE(row("SpinEditIn").find("1500"), std::string::npos) << row("SpinEditIn");
    // The row also shows the permitted range, and the 1500 set above is its upper end.
    EXPECT_NE(row("SpinEditIn").find("300 … 1500"), std::string::npos) << row("SpinEditIn");
    // This run does not set ChkBoxAuto, so its row shows that settings left alone are listed too.
    EXPECT_NE(row("ChkBoxAuto").find("detect.auto"), std::string::npos) << run.rawOut;

    std::ifstream in(Path("s.json"));
    const QJsonObject summary =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(std::string((std::istreambuf_iterator<char>(in)), {})))
            .object();
    const QJsonArray settings = summary["settings"].toArray();
    // The exact number of settings: adding or removing one means changing it here. Text that is
    // not valid JSON gives an empty array and stops the test at this point.
    ASSERT_EQ(settings.size(), 22);
    // Without this flag the loop would pass without a single check if no entry had the alias.
    bool seen = false;
    for (const QJsonValue& v : settings) {
        const QJsonObject o = v.toObject();
        if (o["alias"] != "serial.step") continue;
        seen = true;
        EXPECT_EQ(o["control"].toString(), "GainEdit");
        // Values travel as text in the field's own notation, so 0x20 is compared as a string and
        // not as the number 32.
        EXPECT_EQ(o["value"].toString(), "0x20");
        EXPECT_EQ(o["default"].toString(), "0x01");
        EXPECT_EQ(o["field"].toString(), "SnStep");
    }
    EXPECT_TRUE(seen);
}

// Saves a project of its own with a changed reset setting, because the values in job.pkb were left
// as they were and could not show that a stored setting is read back.
TEST_F(KxcliJobGuard, ShowProjectTellsChipRangeCrcCommentAndSettings) {
    ASSERT_EQ(Run({"--chip", "FU6812L", "--file", "@DIR/image.hex", "--set", "RadioGrpRST=2",
                   "save-project", "@DIR/reset.pkb"})
                  .exitCode,
              0);
    const KxcliRun run = Run({"show-project", "@DIR/reset.pkb"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.OutHas("chip: FU6812L")) << run.rawOut;
    // 0x0000 to 0x3FFF is 0x4000 bytes, the 16 KB of an FU6812L, though the hex file is much
    // smaller. crc_ was taken from job.pkb, yet it applies here, because both projects hold the
    // same image for the same chip and differ only in a setting.
    EXPECT_TRUE(run.OutHas("image: 0x00000000-0x00003FFF, Chip Flash CRC16 " + crc_)) << run.rawOut;
    EXPECT_TRUE(run.OutHas("comment: ")) << run.rawOut;
    bool reset = false;
    // Looks for the value as " 2 " with spaces on both sides, so a 2 inside a longer number does
    // not count. The flag only ever goes from false to true, so later rows cannot undo a match.
    for (const std::string& line : run.out)
        reset =
            reset || (line.rfind("RadioGrpRST ", 0) == 0 && line.find(" 2 ") != std::string::npos);
    EXPECT_TRUE(reset) << run.rawOut;

    // A file that exists but is not a project has to be refused with status 2 and not shown as an
    // empty one.
    const KxcliRun bad = Run({"show-project", "@DIR/image.hex"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("Not Valid Belmar Project File!"), std::string::npos) << bad.err;
}

// ---- the chip catalogue ----

TEST(KxcliChips, ListsTheCatalogueAsTableAndJson) {
    // Runs without the fixture, so no --dir is passed and no project or image exists.
    const KxcliRun table = test::RunKxcli({"chips"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    // The spacing between columns is part of the comparison, so changing a column's width means
    // changing these lines.
    EXPECT_TRUE(table.OutHas("FU6812L  Rozedir FU68xx  16 KB  0    0x01")) << table.rawOut;
    EXPECT_TRUE(table.OutHas("FU6863L  Rozedir FU68xx  32 KB  0    0x21")) << table.rawOut;
    EXPECT_FALSE(table.OutHas("Hello Korvex200QTS User!"));  // no start-up

    // With "-" the JSON goes to stdout, and the whole of stdout is parsed below. One extra line of
    // log there would make the parse fail and leave the array empty.
    const KxcliRun json = test::RunKxcli({"chips", "--json", "-"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const QJsonArray chips =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.rawOut)).object()["chips"].toArray();
    // ASSERT and not EXPECT, since the entry at index 6 is read next and a shorter array must stop
    // the test first.
    ASSERT_EQ(chips.size(), 20);
    // Fixes the order of the catalogue as well as its content: FU6813P is the seventh entry.
    EXPECT_EQ(chips.at(6).toObject()["name"].toString(), "FU6813P");
    EXPECT_EQ(chips.at(6).toObject()["flash_kb"].toInt(), 32);
    EXPECT_EQ(chips.at(6).toObject()["code"].toString(), "0x02");
}

struct ChipNameCase {
    const char* given;
    // Only 2 is compared with the run's status. 0 stands for a name that is accepted, although
    // that run then ends in a refusal for want of an image.
    int exitCode;
    const char* has;  // in stderr for a refusal, in the summary's chip otherwise
};

void PrintTo(const ChipNameCase& c, std::ostream* os) { *os << c.given; }

class KxcliChipName : public KxcliJobGuard, public ::testing::WithParamInterface<ChipNameCase> {};

// For an accepted name the proof lies in the summary: fu6812l on the command line must come out
// there as FU6812L, the catalogue's spelling.
TEST_P(KxcliChipName, MatchesWithoutRegardToCaseOrNamesTheClosest) {
    const KxcliRun run = Run({"--chip", GetParam().given, "--json", "@DIR/c.json", "info"});
    std::ifstream in(Path("c.json"));
    const std::string summary((std::istreambuf_iterator<char>(in)), {});
    if (GetParam().exitCode == 2) {
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(GetParam().has), std::string::npos) << run.err;
    } else {
        // info without an image is refused, but the chip was taken.
        EXPECT_NE(summary.find(std::string("\"chip\": \"") + GetParam().has + "\""),
                  std::string::npos)
            << summary;
    }
}

// The name with a trailing space shows that only case is overlooked: it is not trimmed, and the
// error repeats it with the space. A part of a name such as 6863 is refused as well, even when
// just one chip fits, but the error offers that chip. The empty name has to be refused like an
// unknown one.
INSTANTIATE_TEST_SUITE_P(
    Names, KxcliChipName,
    ::testing::Values(
        ChipNameCase{"fu6812l", 0, "FU6812L"}, ChipNameCase{"Fu6863L", 0, "FU6863L"},
        ChipNameCase{"FU6812X", 2,
                     "unknown chip FU6812X; the closest catalogue names: FU6812L FU6812N FU6812S"},
        ChipNameCase{"6863", 2, "closest catalogue names: FU6863L"},
        ChipNameCase{"FU6812L ", 2, "unknown chip FU6812L ; the closest catalogue names: FU6812L"},
        ChipNameCase{"", 2, "unknown chip ;"}),
    [](const ::testing::TestParamInfo<ChipNameCase>& tp) {
        // Numbered, because one of the given names is empty and gtest does not take an empty test
        // name.
        return "case" + std::to_string(tp.index);
    });

}  // namespace
}  // namespace kx
