// kxcli's output files never destroy other files: a link's target is replaced in its own
// folder and the link stays, a FIFO or device is written to and stays what it is, "-" is
// stdout, and an output that names an input or a record is refused before anything is
// written. Whole-process runs that touch no unit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include "Kxcli.h"
#include "records/RecordLine.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::KxcliRun;

// Reads in binary so that line ends compare byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file, so a caller that must tell the two apart checks the
// path itself.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Text that is not a JSON object gives an empty object and no error. Callers therefore read
// exit_status with toInt(-1): a missing or broken summary yields -1 and cannot pass for status 0.
QJsonObject Json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// A start directory with an image file, a folder "other" beside it, and what a case needs.
class KxcliOutput : public ::testing::Test {
  protected:
    // Runs before each case. The folder "other" has to exist here because link targets and the
    // "other/../day2.csv" spelling go through it. A failed assertion in SetUp keeps the test body
    // from running.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        test::WriteIntelHex(Path("image.hex"), test::kImageAt, test::Pattern(64));
        fs::create_directory(Path("other"));
    }
    // Joins a name to the start directory. An absolute name would replace the directory instead of
    // being appended to it.
    std::string Path(const std::string& name) const {
        return (fs::path(dir_.path().toStdString()) / name).string();
    }
    // A run that touches no port: the image's checksum report.
    KxcliRun Info(const QStringList& output) const {
        // The output options go in front of the command word "info", after the options that name
        // the chip and the image.
        return test::RunKxcli(QStringList{"--dir", dir_.path(), "--chip", "FU6812L", "--file",
                                          dir_.path() + "/image.hex"} +
                                  output + QStringList{"info"},
                              QString(), 30000);
    }
    // Each test has its own fixture and so its own folder, removed with its content at the end;
    // fixed names such as out.json cannot clash between cases.
    QTemporaryDir dir_;
};

// One place a link can lead. A relative target lies under the start directory, an absolute one is
// used as it stands; check receives the resolved path after the --json run.
struct LinkCase {
    const char* what;
    const char* target;  // where the link "out.json" in the start directory leads
    std::function<void(const std::string& target)> check;
};

// GoogleTest finds this by argument lookup and prints the description in failure messages instead
// of the struct's raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.what; }

class KxcliOutputLink : public KxcliOutput, public ::testing::WithParamInterface<LinkCase> {};

// --json LINK and save-image LINK: what the link leads to gets the output, the link stays.
TEST_P(KxcliOutputLink, TheLinkStaysAndItsTargetGetsTheOutput) {
    const LinkCase& c = GetParam();
    // "other/new.json" becomes a full path in the start directory, while "/dev/null" stays as it
    // is. The link stores this same text, which the read_symlink check below compares exactly.
    const std::string target = std::string(c.target).starts_with("/") ? c.target : Path(c.target);
    // Only this case starts with a file at the target. "old" is not JSON, so a run that left it
    // alone would read back as status -1.
    if (std::string(c.target) == "other/old.json") std::ofstream(target) << "old";
    // Both links are made up front to the same target, one for each run below. A symlink may be
    // created before its target exists, which the "other/new.json" case relies on.
    for (const char* name : {"out.json", "out.bin"}) fs::create_symlink(target, Path(name));

    const KxcliRun run = Info({"--json", QString::fromStdString(Path("out.json"))});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(Path("out.json")));
    // Still being a link is not enough: it must also lead to the same place as before.
    EXPECT_EQ(fs::read_symlink(Path("out.json")).string(), target);
    // Has to come before the target is removed below, as it looks at what the --json run wrote.
    c.check(target);

    // A device case ends here, since the next step removes the target and that must not be tried
    // on /dev/null.
    if (std::string(c.target).starts_with("/")) return;
    // The image saved through a link lands where the link leads, whole.
    fs::remove(target);
    // With the target gone, a file found there afterwards can only come from this run, not from
    // the JSON summary of the first one.
    const KxcliRun save = test::RunKxcli(
        {"--dir", dir_.path(), "--chip", "FU6812L", "--file", dir_.path() + "/image.hex",
         "save-image", QString::fromStdString(Path("out.bin"))},
        QString(), 30000);
    ASSERT_TRUE(save.finished);
    EXPECT_EQ(save.exitCode, 0) << save.err;
    EXPECT_TRUE(fs::is_symlink(Path("out.bin")));
    // An assertion, not an expectation, because file_size throws when the file is missing.
    ASSERT_TRUE(fs::is_regular_file(target));
    // The image made in SetUp has 64 data bytes, so a shorter file would be cut off; a longer one
    // is accepted.
    EXPECT_GE(fs::file_size(target), 64u);
    // No temporary file is left in either folder.
    for (const auto& folder : {Path("."), Path("other")})
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find("tmp"), std::string::npos)
                << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Targets, KxcliOutputLink,
    ::testing::Values(LinkCase{"link to a file in another folder", "other/old.json",
                               [](const std::string& target) {
                                   EXPECT_TRUE(fs::is_regular_file(target));
                                   // Reading the real target, not the link, shows that the summary
                                   // went through the link into the other folder.
                                   EXPECT_EQ(Json(ReadText(target))["exit_status"].toInt(-1), 0);
                               }},
                      LinkCase{"link to no file yet", "other/new.json",
                               [](const std::string& target) {
                                   EXPECT_TRUE(fs::is_regular_file(target));
                                   EXPECT_EQ(Json(ReadText(target))["exit_status"].toInt(-1), 0);
                               }},
                      LinkCase{"link to a device", "/dev/null",
                               [](const std::string& target) {
                                   // Nothing written to /dev/null can be read back, so the check
                                   // is that it is still a character device and not a regular file
                                   // put in its place.
                                   EXPECT_TRUE(fs::is_character_file(target));
                               }}),
    [](const ::testing::TestParamInfo<LinkCase>& param) {
        // GoogleTest allows only letters, digits and underscores in these names and wants them
        // unique: "link to no file yet" becomes "link_to_no_file_yet".
        std::string name = param.param.what;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
        return name;
    });

TEST_F(KxcliOutput, FifoIsWrittenToAndStaysAFifo) {
    const std::string fifo = Path("summary.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader that is there before kxcli writes; the pipe holds the whole summary.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // The non-blocking open returns at once although no writer is there yet.
    ASSERT_GE(reader, 0);
    const KxcliRun run = Info({"--json", QString::fromStdString(fifo)});
    std::string got;
    char buffer[4096];
    // Drains the pipe once the run is over. With no writer left, read returns 0 after the last
    // byte; a writer still open with nothing to read would give -1, which also ends the loop.
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(reader);
    // Checked only after the reader is closed, because a failed assertion returns from the test
    // and would leave the descriptor open.
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(Json(got)["exit_status"].toInt(-1), 0) << got;
}

TEST_F(KxcliOutput, FifoWithoutAReaderIsAnErrorNotAHang) {
    const std::string fifo = Path("summary.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const KxcliRun run = Info({"--json", QString::fromStdString(fifo)});
    // An ordinary open of a FIFO for writing waits until a reader comes, so finishing at all shows
    // that kxcli did not wait.
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("cannot write the summary"), std::string::npos) << run.err;
    // The failed write must not be made good by putting a regular file in the FIFO's place.
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// "-" and a name that leads to this process's stdout (a pipe with no other name).
TEST_F(KxcliOutput, StdoutTakesTheSummaryAfterTheLog) {
    // /proc/self is resolved by the process that opens it, so the second name means kxcli's own
    // stdout and not the test's.
    for (const QString& name : {QString("-"), QString("/proc/self/fd/1")}) {
        const KxcliRun run = Info({"--json", name});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << name.toStdString() << run.err;
        // Log lines come first on the same stream, so the summary is found by its opening text,
        // which also fixes exit_status as its first key with the value 0.
        const std::size_t at = run.rawOut.find("{\n  \"exit_status\": 0");
        // Must stop the test here, since substr with npos would throw.
        ASSERT_NE(at, std::string::npos) << run.rawOut;
        // Parsing from there to the end also shows that nothing follows the summary: trailing text
        // would make the parse fail and leave the chip empty.
        EXPECT_EQ(Json(run.rawOut.substr(at))["chip"].toString(), "FU6812L");
        // A dash must not be taken for a file name in the start directory.
        EXPECT_FALSE(fs::exists(Path("-")));
    }
}

struct RefusedCase {
    const char* what;
    // The lists hold "@DIR" where the start directory belongs. They are set up before any fixture
    // has a folder, so the test puts the path in just before the run.
    std::function<QStringList(const KxcliOutput&)> args;  // with the output under "@OUT"
    bool outExists;                                       // out.json is there before the run
    const char* errHas;
    bool summaryWritten;  // out.json then holds the refused run's summary
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.what; }

class KxcliOutputRefused : public KxcliOutput, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(KxcliOutputRefused, Status2AndNoOtherFileTouched) {
    const RefusedCase& c = GetParam();
    // A header line with no data rows, so the cases refused with "holds a production record" must
    // be recognised from the header alone.
    const std::string record = std::string(records::kRecordHeader) + "\r\n";
    std::ofstream(Path("day1.csv"), std::ios::binary) << record;
    std::ofstream(Path("day2.csv"), std::ios::binary) << record;
    const std::string image = ReadText(Path("image.hex"));
    // The earlier summary claims success. If the refused run left it there, a reader would take
    // status 0 for this run's result.
    if (c.outExists) std::ofstream(Path("out.json")) << "{\"exit_status\": 0}\n";
    QStringList args = c.args(*this);
    args.replaceInStrings("@DIR", dir_.path());
    const KxcliRun run = test::RunKxcli(args, QString(), 30000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(c.errHas), std::string::npos) << run.err;
    // Both records and the image are compared whole with their content before the run, whichever
    // of them the case named as output.
    EXPECT_EQ(ReadText(Path("day1.csv")), record);
    EXPECT_EQ(ReadText(Path("day2.csv")), record);
    EXPECT_EQ(ReadText(Path("image.hex")), image);
    if (c.summaryWritten) {
        const QJsonObject summary = Json(ReadText(Path("out.json")));
        // A missing key reads as 0 here and fails as well, because the expected value is 2.
        EXPECT_EQ(summary["exit_status"].toInt(), 2);
        EXPECT_FALSE(summary["error"].toString().isEmpty());
    } else if (!c.outExists) {
        // Matters for the case that sends HTML and JSON to out.json: the refusal must come before
        // either is written.
        EXPECT_FALSE(fs::exists(Path("out.json")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KxcliOutputRefused,
    ::testing::Values(
        RefusedCase{"stats JSON over one of its inputs",
                    [](const KxcliOutput&) {
                        return QStringList{"stats", "--json", "@DIR/day1.csv", "@DIR/day1.csv",
                                           "@DIR/day2.csv"};
                    },
                    false, "is also an input", false},
        RefusedCase{"stats JSON over an input spelled otherwise",
                    [](const KxcliOutput&) {
                        // Leads to day2.csv by way of the folder "other", so comparing the two
                        // arguments as text would not find the clash.
                        return QStringList{"stats", "--json", "@DIR/other/../day2.csv",
                                           "@DIR/day1.csv", "@DIR/day2.csv"};
                    },
                    false, "is also an input", false},
        RefusedCase{"stats JSON over a record that is not an input",
                    [](const KxcliOutput&) {
                        // day2.csv is not among the inputs here, so only its content can give it
                        // away.
                        return QStringList{"stats", "--json", "@DIR/day2.csv", "@DIR/day1.csv"};
                    },
                    false, "holds a production record", false},
        RefusedCase{"stats HTML over one of its inputs",
                    [](const KxcliOutput&) {
                        return QStringList{"stats", "--html", "@DIR/./day1.csv", "@DIR/day1.csv"};
                    },
                    false, "is also an input", false},
        RefusedCase{"stats HTML over a record that is not an input",
                    [](const KxcliOutput&) {
                        return QStringList{"stats", "--html", "@DIR/day2.csv", "@DIR/day1.csv"};
                    },
                    false, "holds a production record", false},
        RefusedCase{"stats HTML and JSON into one file",
                    [](const KxcliOutput&) {
                        return QStringList{"stats",  "--json",        "@DIR/out.json",
                                           "--html", "@DIR/out.json", "@DIR/day1.csv"};
                    },
                    false, "is also the --json output", false},
        RefusedCase{"summary over the record of the same run",
                    [](const KxcliOutput&) {
                        // The command reads no record; the file given to --record counts as an
                        // input all the same.
                        return QStringList{"--dir",    "@DIR",          "--json", "@DIR/day1.csv",
                                           "--record", "@DIR/day1.csv", "ports"};
                    },
                    false, "is also an input", false},
        RefusedCase{"summary over a new record of the same run",
                    [](const KxcliOutput&) {
                        // new.csv does not exist yet, so neither its content nor an existing file
                        // can reveal the clash, only the two names.
                        return QStringList{"--dir",    "@DIR",         "--json", "@DIR/new.csv",
                                           "--record", "@DIR/new.csv", "ports"};
                    },
                    false, "is also an input", false},
        RefusedCase{"summary over the object file",
                    [](const KxcliOutput&) {
                        return QStringList{"--dir",   "@DIR",           "--chip",
                                           "FU6812L", "--file",         "@DIR/image.hex",
                                           "--json",  "@DIR/image.hex", "info"};
                    },
                    false, "is also an input", false},
        RefusedCase{"unknown option after --json leaves this run's summary",
                    [](const KxcliOutput&) {
                        // The bad option stands after --json, so the place for the summary is
                        // already known when the error is met.
                        return QStringList{"--dir",         "@DIR",    "--json",
                                           "@DIR/out.json", "--bogus", "ports"};
                    },
                    true, "unknown option --bogus", true},
        RefusedCase{"unknown command after --json leaves this run's summary",
                    [](const KxcliOutput&) {
                        return QStringList{"--json", "@DIR/out.json", "fly"};
                    },
                    true, "unknown command fly", true}),
    [](const ::testing::TestParamInfo<RefusedCase>& param) {
        std::string name = param.param.what;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
        return name;
    });

// The report page: a new file, or stdout in place of the table; a page that cannot be written
// fails the run (status 2), the table still printed.
TEST_F(KxcliOutput, StatsReportPageGoesToItsFileOrFailsTheRun) {
    std::ofstream(Path("day1.csv"), std::ios::binary) << records::kRecordHeader << "\r\n";
    const KxcliRun file = test::RunKxcli(
        {"stats", "--html", dir_.path() + "/r.html", dir_.path() + "/day1.csv"}, QString(), 30000);
    ASSERT_TRUE(file.finished);
    EXPECT_EQ(file.exitCode, 0) << file.err;
    EXPECT_TRUE(ReadText(Path("r.html")).starts_with("<!DOCTYPE html>"));
    // With the page going to a file, stdout still carries the table.
    EXPECT_NE(file.rawOut.find("Station"), std::string::npos) << "the table on stdout";
    const KxcliRun out =
        test::RunKxcli({"stats", "--html", "-", dir_.path() + "/day1.csv"}, QString(), 30000);
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.exitCode, 0) << out.err;
    // The page must be the very first thing on stdout, with no table or log line ahead of it.
    EXPECT_TRUE(out.rawOut.starts_with("<!DOCTYPE html>")) << out.rawOut;
    // The parent folders are missing, which makes the page impossible to write while the input
    // itself is good.
    const KxcliRun bad = test::RunKxcli(
        {"stats", "--html", dir_.path() + "/no/such/dir/r.html", dir_.path() + "/day1.csv"},
        QString(), 30000);
    ASSERT_TRUE(bad.finished);
    EXPECT_EQ(bad.exitCode, 2) << bad.err;
    EXPECT_NE(bad.err.find("cannot write"), std::string::npos) << bad.err;
}

// The stats JSON goes where it is asked to when that is no input: a new file, or stdout.
TEST_F(KxcliOutput, StatsWritesItsJsonToANewFileOrStdout) {
    std::ofstream(Path("day1.csv"), std::ios::binary) << records::kRecordHeader << "\r\n";
    const KxcliRun file =
        test::RunKxcli({"stats", "--json", dir_.path() + "/stats.json", dir_.path() + "/day1.csv"},
                       QString(), 30000);
    ASSERT_TRUE(file.finished);
    EXPECT_EQ(file.exitCode, 0) << file.err;
    // An unparsable file gives an empty object, so looking for "total" also checks that the JSON
    // is valid.
    EXPECT_TRUE(Json(ReadText(Path("stats.json"))).contains("total"));
    const KxcliRun out =
        test::RunKxcli({"stats", "--json", "-", dir_.path() + "/day1.csv"}, QString(), 30000);
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.exitCode, 0) << out.err;
    // All of stdout is parsed, unlike the summary case, where the log comes first: a table or log
    // line beside the JSON would fail the test.
    EXPECT_TRUE(Json(out.rawOut).contains("total")) << out.rawOut;
}

}  // namespace
}  // namespace kx
