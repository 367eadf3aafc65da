// kxfwpack as a program: an image with bytes that would never reach the unit is refused unless
// forced, and its own version is apart from the firmware's version text.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// An exitCode of -1 marks a run that did not start, did not finish in time or crashed. The tests
// expect 0 or 2, so such a run fails their checks.
struct PackRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

PackRun RunPack(const QStringList& args) {
    QProcess process;
    process.start(KXFWPACK_PATH, args);
    PackRun run;
    // Both waits block, so no event loop is needed: up to 10 seconds to start and 30 to finish.
    // Giving up returns the defaults, -1 and two empty texts.
    if (!process.waitForStarted(10000) || !process.waitForFinished(30000)) return run;
    // QProcess's exit code is valid only after a normal exit, so a crash is mapped to -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

// 4096 bytes of firmware groups; lost is the position of a fourth byte made non-zero, or -1.
std::vector<char> Image(int lost) {
    std::vector<char> image(4096);
    // Positions 0, 1, 2 and 3 get 1, 6, 11 and 0. The formula wraps to zero only at 51 and every
    // 256 bytes after it, all of them fourth bytes, so the firmware bytes themselves are never
    // zero.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = i % 4 == 3 ? 0 : static_cast<char>(i * 5 + 1);
    // The value 0x40 is quoted in the expected messages, so the two must change together.
    if (lost >= 0) image[static_cast<std::size_t>(lost)] = 0x40;
    return image;
}

struct PackCase {
    const char* what;
    int lost;
    QStringList extra;
    int exitCode;
    const char* errHas;  // nullptr: stderr empty
    // Whether the output file must exist after the run.
    bool written;
};

void PrintTo(const PackCase& c, std::ostream* os) { *os << c.what; }

class KxfwpackImage : public ::testing::TestWithParam<PackCase> {};

TEST_P(KxfwpackImage, PacksOnlyWhatReachesTheUnitUnlessForced) {
    // A fresh directory for each case, so an output file found at the end can only come from this
    // run.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string image = dir.path().toStdString() + "/fw.bin";
    const std::string out = dir.path().toStdString() + "/VozIRID.FWR";
    const std::vector<char> bytes = Image(GetParam().lost);
    // The temporary stream closes at the end of the statement, so all the bytes are in the file
    // before kxfwpack opens it.
    std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    const PackRun run = RunPack(
        GetParam().extra + QStringList{QString::fromStdString(image), QString::fromStdString(out)});
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;
    // A null errHas demands complete silence, so an unexpected warning on an accepted image fails
    // the case too.
    if (GetParam().errHas == nullptr) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(GetParam().errHas), std::string::npos) << run.err;
    }
    EXPECT_EQ(fs::exists(out), GetParam().written);
}

// The bad bytes sit in the first and last of the 1024 groups: 3 ends group 0, and 4095 = 4 * 1023
// + 3 ends group 1023. Position 2 holds firmware, so the same value is accepted there. Forcing
// turns the refusal into a warning and still writes the file.
INSTANTIATE_TEST_SUITE_P(
    Images, KxfwpackImage,
    ::testing::Values(PackCase{"clean image", -1, {}, 0, nullptr, true},
                      PackCase{"first group", 3, {}, 2, "byte 3 is 0x40, not 0", false},
                      PackCase{"last group", 4095, {}, 2, "byte 4095 is 0x40", false},
                      PackCase{"forced", 4095, {"--force"}, 0, "warning: byte 4095", true},
                      PackCase{"third byte is firmware", 2, {}, 0, nullptr, true}),
    [](const ::testing::TestParamInfo<PackCase>& tp) {
        std::string name = tp.param.what;
        // The cast matters because isalnum is undefined for negative char values.
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST(Kxfwpack, ProgramVersionIsApartFromTheFirmwaresVersionText) {
    for (const char* option : {"-V", "--program-version"}) {
        const PackRun run = RunPack({option});
        EXPECT_EQ(run.exitCode, 0) << option;
        // rfind with position 0 can match only at the start, which makes this a "begins with"
        // check.
        EXPECT_EQ(run.out.rfind("kxfwpack ", 0), 0u) << run.out;
        // Name, space and newline alone are 10 characters, so anything longer has a version text
        // in between.
        EXPECT_GT(run.out.size(), std::string("kxfwpack \n").size()) << run.out;
    }
    // --version still names the version text packed into the file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string image = dir.path().toStdString() + "/fw.bin";
    const std::string out = dir.path().toStdString() + "/fw.FWR";
    const std::vector<char> bytes = Image(-1);
    std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    ASSERT_EQ(
        RunPack({"--version", "V7.25", QString::fromStdString(image), QString::fromStdString(out)})
            .exitCode,
        0);
    // Reads the version back from the packed file, which shows it was stored and not merely
    // accepted.
    const PackRun check = RunPack({"--check", QString::fromStdString(out)});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_NE(check.out.find("version \"V7.25\""), std::string::npos) << check.out;
}

// Every usage error is one line naming the fault and the help, with exit status 2, and
// writes nothing.
TEST(Kxfwpack, UsageErrorsAreOneLine) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath(QStringLiteral("fw.bin"));
    const QString out = dir.filePath(QStringLiteral("out.FWR"));
    // A valid image, so that a refusal can come only from the arguments.
    const std::vector<char> bytes = Image(-1);
    std::ofstream(image.toStdString(), std::ios::binary)
        .write(bytes.data(), static_cast<long>(bytes.size()));
    // Limits are tried one step outside: "V1.234567" has 9 bytes where 8 are allowed, 4095 and
    // 65536 enclose the word range, and 4294967296 is one above the largest seed.
    const struct {
        QStringList args;
        const char* error;
    } cases[] = {
        {{"--bogus", image, out}, "unknown option --bogus"},
        {{"-x", image}, "unknown option -x"},
        {{}, "no IMAGE given"},
        {{image, out, out}, "too many files: IMAGE and OUT at most"},
        {{"--version", "", image, out}, "--version needs a text of 1 to 8 bytes"},
        {{"--version", "V1.234567", image, out}, "--version needs a text of 1 to 8 bytes"},
        {{image, out, "--version"}, "--version needs a text of 1 to 8 bytes"},
        {{"--words", "4095", image, out}, "--words needs a number from 4096 to 65535"},
        {{"--words", "65536", image, out}, "--words needs a number from 4096 to 65535"},
        {{"--words", "4k", image, out}, "--words needs a number from 4096 to 65535"},
        {{"--seed", "x", image, out}, "--seed needs a number from 0 to 4294967295"},
        {{"--seed", "4294967296", image, out}, "--seed needs a number from 0 to 4294967295"},
        {{"--check"}, "--check needs a FILE"},
        {{"--check", image, out}, "--check takes one FILE"},
        {{"--unpack", image}, "--unpack needs a FILE and an OUT"},
        {{"--check", "--unpack", image, out}, "--check and --unpack do not go together"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const PackRun run = RunPack(c.args);
        EXPECT_EQ(run.exitCode, 2);
        // Compares the whole of stderr, so a second line or a missing hint fails as well.
        EXPECT_EQ(run.err, std::string("kxfwpack: ") + c.error + " (try kxfwpack --help)\n");
        EXPECT_EQ(run.out, "");
        // All cases share this path, so a file written by one would make the later ones fail too;
        // the first failure is the one to look at.
        EXPECT_FALSE(fs::exists(out.toStdString()));
    }
    // The help itself still goes to stdout in full.
    const PackRun help = RunPack({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: kxfwpack", 0), 0u) << help.out;
}

}  // namespace
