// kxcli as a command-line tool among others: --version, --quiet, colour, one-line usage
// errors, the end table, the port list with its channels, and the window's Chinese box texts
// with their English meaning.
#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "EndTable.h"
#include "Kxcli.h"
#include "host/BoxEnglish.h"
#include "job/ChipCatalogue.h"
#include "job/SettingsControls.h"

namespace kx {
namespace {

using cli::ColorMode;
using test::KxcliRun;
using test::RunKxcli;

// ---- colour ----

struct ColorCase {
    // One row for UseColor: the option, whether the output is a terminal, the environment
    // variable, and the answer expected from the three.
    ColorMode mode;
    bool terminal;
    const char* noColor;  // NO_COLOR's value, nullptr when unset
    bool colour;
};

// Always and Never decide alone: Always colours even without a terminal and with NO_COLOR set to
// 1. Auto colours only on a terminal, and only when NO_COLOR is unset or empty; the row with the
// empty string holds that last rule.
TEST(KxcliColor, FollowsTheOptionTheTerminalAndNoColor) {
    const ColorCase cases[] = {
        {ColorMode::Auto, true, nullptr, true},    {ColorMode::Auto, false, nullptr, false},
        {ColorMode::Auto, true, "1", false},       {ColorMode::Auto, true, "", true},
        {ColorMode::Always, false, "1", true},     {ColorMode::Never, true, nullptr, false},
        {ColorMode::Never, false, nullptr, false},
    };
    for (const ColorCase& c : cases)
        EXPECT_EQ(cli::UseColor(c.mode, c.terminal, c.noColor), c.colour)
            << static_cast<int>(c.mode) << " terminal " << c.terminal << " NO_COLOR "
            << (c.noColor ? c.noColor : "(unset)");
}

// A bare --color means always and leaves the next word alone, so ports stays a command. When the
// option is repeated the last one wins, and an empty value is refused like an unknown one.
TEST(KxcliColor, OptionIsParsedAndCheckedWithTheOthers) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        ColorMode mode;
    } cases[] = {
        {{"ports"}, true, ColorMode::Auto},
        {{"--color", "ports"}, true, ColorMode::Always},
        {{"--color=always", "ports"}, true, ColorMode::Always},
        {{"--color=never", "ports"}, true, ColorMode::Never},
        {{"--color=never", "--color=auto", "ports"}, true, ColorMode::Auto},
        {{"--color=sometimes", "ports"}, false, ColorMode::Auto},
        {{"--color=", "ports"}, false, ColorMode::Auto},
    };
    for (const Case& c : cases) {
        const cli::ParseResult parsed = cli::ParseCommandLine(c.args);
        EXPECT_EQ(parsed.ok, c.ok) << c.args[0] << ": " << parsed.error;
        // The mode is compared only for accepted lines; in the refused rows the mode column is
        // just a filler.
        if (c.ok) {
            EXPECT_EQ(parsed.options.color, c.mode) << c.args[0];
        }
    }
    // The short -q sets the same flag as --quiet, and --version is accepted beside a command.
    const cli::ParseResult flags = cli::ParseCommandLine({"-q", "--table", "--version", "ports"});
    ASSERT_TRUE(flags.ok);
    EXPECT_TRUE(flags.options.quiet);
    EXPECT_TRUE(flags.options.table);
    EXPECT_TRUE(flags.options.version);
}

// ---- the port list ----

TEST(KxcliPorts, NaturalOrderComparesNumbersByValue) {
    // In each pair a comes before b. Digit runs compare as numbers, wherever they stand: in a1b2
    // and a1b10 the first runs are equal and 2 < 10 decides. Leading zeros do not add value, so
    // COM007 is 7 and precedes COM8. Differing letters decide before later digits do, which puts
    // ttyACM9 before ttyUSB0, and a text that is the beginning of another comes first.
    const struct {
        const char* a;
        const char* b;
    } ordered[] = {
        {"/dev/pts/2", "/dev/pts/10"},
        {"COM9", "COM10"},
        {"/dev/ttyUSB0", "/dev/ttyUSB1"},
        {"/dev/ttyACM9", "/dev/ttyUSB0"},
        {"COM2", "COM2a"},
        {"a1b2", "a1b10"},
        {"COM007", "COM8"},
        {"/dev/pts/1", "/dev/pts/1/x"},
        {"", "COM1"},
    };
    // Both directions are checked, because std::sort needs a strict order; a comparison that is
    // true both ways makes its behaviour undefined.
    for (const auto& o : ordered) {
        EXPECT_TRUE(cli::NaturalLess(o.a, o.b)) << o.a << " < " << o.b;
        EXPECT_FALSE(cli::NaturalLess(o.b, o.a)) << o.b << " !< " << o.a;
    }
    // Equal by value, different text: still a strict order.
    EXPECT_NE(cli::NaturalLess("COM07", "COM7"), cli::NaturalLess("COM7", "COM07"));
    // A name must not be less than itself, the other half of what std::sort requires.
    EXPECT_FALSE(cli::NaturalLess("COM7", "COM7"));
}

TEST(KxcliPorts, LinesNameTheChannelOfEachPort) {
    const std::vector<std::string> ports = {"/dev/pts/10", "/dev/pts/9", "/dev/pts/11", "COM3"};
    // The index is the channel number less one, and an empty string is a channel without a port.
    // /dev/pts/9 stands at 0 and 3, which gives "channel 1, 4"; /dev/pts/10 at 2 gives "channel
    // 3".
    const std::vector<std::string> bound = {"/dev/pts/9", "", "/dev/pts/10", "/dev/pts/9", "", "",
                                            "",           ""};
    // The lines come out in natural order, not in the order of the input: 9, 10, 11, then COM3, as
    // a slash sorts before a capital letter.
    EXPECT_EQ(cli::PortLines(ports, bound),
              (std::vector<std::string>{"/dev/pts/9\tchannel 1, 4", "/dev/pts/10\tchannel 3",
                                        "/dev/pts/11\tnot bound", "COM3\tnot bound"}));
    // An empty name in the list is bound to nothing, however many channels have no port.
    EXPECT_EQ(cli::PortLines({""}, bound), std::vector<std::string>{"\tnot bound"});
}

// ---- the end table ----

TEST(KxcliEndTable, HasTheDemoColumnsWithOrWithoutColour) {
    // The second row has no unit name, which must leave a blank column instead of pulling the
    // later ones to the left. Its counts of 12 and 3 show that the numbers line up at their right
    // edge.
    const std::vector<cli::EndRow> rows = {
        {1, "/dev/pts/3", "Korvex200QTS", "auto", "ok", 0, 0},
        {2, "/dev/pts/4", "", "auto", "timeout", 12, 3},
    };
    // The table starts with an empty line that sets it apart from what was printed before it.
    const std::string plain =
        "\n"
        "Channel  Port           Unit           Operation  Result        OK    NG\n"
        "1        /dev/pts/3     Korvex200QTS   auto       ok             0     0\n"
        "2        /dev/pts/4                    auto       timeout       12     3\n";
    EXPECT_EQ(cli::EndTable(rows, false), plain);
    // In colour the result words are painted and nothing else moves.
    std::string coloured = cli::EndTable(rows, true);
    // The reset code follows the word directly, so the padding lies outside the paint. Padding
    // must be counted from the visible word: counting the escape codes too would shift the columns
    // after it.
    EXPECT_NE(coloured.find("\x1b[32mok\x1b[0m"), std::string::npos);
    EXPECT_NE(coloured.find("\x1b[31mtimeout\x1b[0m"), std::string::npos);
    // Each code is searched for and cut out until none is left; the inner loop needs no step of
    // its own, since every erase shortens the text. What remains has to equal the plain table to
    // the last space.
    for (const char* code : {"\x1b[32m", "\x1b[31m", "\x1b[0m"})
        for (std::size_t at; (at = coloured.find(code)) != std::string::npos;)
            coloured.erase(at, std::string(code).size());
    EXPECT_EQ(coloured, plain);
}

// ---- the program ----

TEST(KxcliProgram, VersionIsOneLineOnStdout) {
    const KxcliRun run = RunKxcli({"--version"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    // The whole of stdout is compared, so a new version number has to be entered here as well.
    EXPECT_EQ(run.rawOut, "kxcli (Korvex200QTS) 1.2\n");
    EXPECT_EQ(run.err, "");
}

TEST(KxcliProgram, UsageErrorIsOneLineThatPointsToTheHelp) {
    // The empty list is a case of its own: running without arguments is a usage error too, not a
    // silent success.
    const QStringList cases[] = {{"--bogus", "ports"}, {"flash"}, {}, {"--color=pink", "ports"}};
    for (const QStringList& args : cases) {
        const KxcliRun run = RunKxcli(args);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(run.err.starts_with("kxcli: ")) << run.err;
        EXPECT_TRUE(run.err.ends_with(" (try kxcli --help)\n")) << run.err;
        // Together with the ending checked above, a count of one means that the only line break is
        // the last character, so the message is a single line. Stdout stays empty, so a script
        // reading it gets nothing it could take for a result.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.rawOut, "");
    }
}

// --quiet leaves what a script reads (the port lines), without the log's lines; the boxes
// stay on stderr, the window's Chinese text with its English meaning.
TEST(KxcliProgram, QuietKeepsTheCommandsOutputOnly) {
    // The pty has to live through both runs, because its destructor closes the master and with it
    // the device behind the path.
    test::Pty a;
    ASSERT_TRUE(a.ok());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The two runs share the folder and the port and differ only in --quiet, so any difference in
    // their output comes from that option.
    const KxcliRun loud =
        RunKxcli({"--dir", dir.path(), "ports"}, QString::fromStdString(a.path()));
    const KxcliRun quiet =
        RunKxcli({"--dir", dir.path(), "--quiet", "ports"}, QString::fromStdString(a.path()));
    ASSERT_TRUE(loud.finished && quiet.finished);
    EXPECT_EQ(loud.exitCode, 0) << loud.err;
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_TRUE(loud.OutHas("Hello Korvex200QTS User!"));
    // An exact comparison: one port line and nothing else, neither greeting nor log. The port is
    // not bound, as the new folder holds no settings that name it.
    EXPECT_EQ(quiet.rawOut, a.path() + "\tnot bound\n");
    // The new folder has no firmware file either, so the box about it appears in both runs, while
    // the exit status checked above is still 0.
    for (const KxcliRun* run : {&loud, &quiet})
        EXPECT_NE(run->err.find("没有找到编程器固件文件 \"VozIRID.FWR\"，请检查！ [the programmer "
                                "firmware file \"VozIRID.FWR\" was not found; please check]"),
                  std::string::npos)
            << run->err;
}

TEST(KxcliBoxes, OnlyTheWindowsChineseTextsGetAMeaning) {
    // The expected text is built from the table itself, so a new entry is covered without a change
    // here. The original stays in front and the meaning follows in square brackets.
    for (const auto& [chinese, english] : kBoxEnglish) {
        EXPECT_FALSE(english.empty());
        EXPECT_EQ(WithEnglish(std::string(chinese)),
                  std::string(chinese) + " [" + std::string(english) + "]");
    }
    // These come back unchanged: an English text, an empty one, which must not gain empty
    // brackets, and two Chinese ones, the last of them ending in a space.
    for (const char* text : {"Write Log File error!", "", "请选择", "请先选择芯片型号！ "})
        EXPECT_EQ(WithEnglish(text), text);
}

#ifdef KXSIM_PATH
// The units bound by the settings file: ports names their channels in natural order, and the
// end table (forced with --table, stdout being no terminal) lists every channel once.
TEST(KxcliProgram, PortsAndEndTableNameTheChannels) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    test::SimUnits units(3, dir.path());
    ASSERT_TRUE(units.ok());
    const KxcliRun ports = RunKxcli({"--dir", dir.path(), "--quiet", "ports"});
    ASSERT_TRUE(ports.finished);
    EXPECT_EQ(ports.exitCode, 0) << ports.err;
    // A sorted copy is made because the order of units.paths() itself carries the channel numbers:
    // the first path is channel 1.
    std::vector<std::string> sorted = units.paths();
    std::sort(sorted.begin(), sorted.end(), cli::NaturalLess);
    std::vector<std::string> want;
    for (const std::string& path : sorted) {
        // The position in the unsorted list, plus one, is the channel. If channels 1 to 3 were on
        // pts/10, pts/9 and pts/11, the first line wanted would be pts/9 with channel 2. The calls
        // to units.paths() must all see the same container, since their iterators are compared and
        // subtracted.
        const auto at = std::find(units.paths().begin(), units.paths().end(), path);
        want.push_back(path + "\tchannel " + std::to_string(at - units.paths().begin() + 1));
    }
    EXPECT_EQ(ports.RawLines(), want);

    const KxcliRun table = RunKxcli({"--dir", dir.path(), "--quiet", "--table", "search"});
    ASSERT_TRUE(table.finished);
    EXPECT_EQ(table.exitCode, 0) << table.err;
    const std::vector<std::string> lines = table.RawLines();
    // Five lines are the empty one, the header and one for each of the three units. It is an
    // ASSERT because the lines are indexed below.
    ASSERT_EQ(lines.size(), 5u) << table.rawOut;
    EXPECT_EQ(lines[0], "");
    EXPECT_TRUE(lines[1].starts_with("Channel  Port")) << lines[1];
    // Channel c is on line c + 1, so channel 1 is lines[2] and channel 3 is lines[4]. The eight
    // spaces fill a one-digit number up to the nine places of the Channel column.
    for (int c = 1; c <= 3; ++c) {
        const std::string& line = lines[static_cast<std::size_t>(c + 1)];
        EXPECT_TRUE(line.starts_with(std::to_string(c) + "        " +
                                     units.paths()[static_cast<std::size_t>(c - 1)]))
            << line;
        // The spaces around the word keep it from matching inside a longer one.
        EXPECT_NE(line.find(" ok "), std::string::npos) << line;
    }
}
#endif

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// The words of a variable of the completion file: NAME="word word ...", over several lines.
std::set<std::string> CompletionWords(const std::string& file, const std::string& name) {
    // The equals sign and the quote belong to the search, so a mere use of the variable elsewhere
    // in the file is not taken for its definition. A name that is not defined gives an empty set.
    const std::size_t at = file.find(name + "=\"");
    if (at == std::string::npos) return {};
    // The 2 skips the equals sign and the opening quote: for _kxcli_chips, 12 characters long, the
    // words begin at at + 14.
    const std::size_t from = at + name.size() + 2;
    std::istringstream words(file.substr(from, file.find('"', from) - from));
    std::set<std::string> set;
    // The extraction splits at any white space, line breaks included, which is why a list may run
    // over several lines. The set drops order and repeats, so neither matters in the comparisons.
    for (std::string w; words >> w;) set.insert(w);
    return set;
}

// The completion offers what kxcli takes: every chip of the catalogue, every command, every
// option its help names; a word it offers that kxcli would refuse is a fault too.
TEST(KxcliCompletion, OffersWhatKxcliTakes) {
    // The path starts at the source directory set at build time, so the test does not depend on
    // the directory it is run from.
    std::ifstream in(QT_TESTCASE_SOURCEDIR "/../data/completion/kxcli");
    ASSERT_TRUE(in.good());
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::set<std::string> chips(kChipNames.begin(), kChipNames.end());
    EXPECT_EQ(CompletionWords(file, "_kxcli_chips"), chips);

    for (const std::string& command : CompletionWords(file, "_kxcli_commands")) {
        std::vector<std::string> args = {command};
        // These three need an operand or the parser would refuse them. Any word will do, as the
        // line is only parsed and no file is opened.
        if (command == "save-image" || command == "save-project" || command == "show-project")
            args.push_back("x");
        EXPECT_TRUE(cli::ParseCommandLine(args).ok) << command;
    }

    const std::string help = cli::UsageText();
    std::set<std::string> helpOptions;
    // Collects each run of letters, digits and dashes that follows a double dash, so
    // --color=always would give --color. Setting at to end moves on by at least two characters,
    // which ends the loop, and a double dash with nothing after it is passed over.
    for (std::size_t at = 0; (at = help.find("--", at)) != std::string::npos;) {
        std::size_t end = at + 2;
        while (end < help.size() &&
               (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-'))
            ++end;
        if (end > at + 2) helpOptions.insert(help.substr(at, end - at));
        at = end;
    }
    // Equality works both ways: an option missing from the completion fails, and so does one the
    // help does not name. Only words with a double dash are collected, so a short form such as -q
    // must stay out of the list.
    EXPECT_EQ(CompletionWords(file, "_kxcli_options"), helpOptions);

    for (const std::string& control : CompletionWords(file, "_kxcli_controls")) {
        // A new set of controls for each name, so that no value set for one control can affect the
        // next.
        SettingsControls scratch;
        std::string error;
        // Every control, by its name or its alias, takes the least value of its range.
        const ControlInfo* info = FindControl(control);
        ASSERT_NE(info, nullptr) << control;
        EXPECT_TRUE(SetControl(scratch, control, std::to_string(info->minimum), error))
            << control << ": " << error;
    }
}

}  // namespace
}  // namespace kx
