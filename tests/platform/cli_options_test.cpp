// kxcli's command line read in-process: what ParseCommandLine refuses and why, and what it
// takes. The whole program's answer to a refusal (usage text, exit status 2, nothing touched)
// is shown in kxcli_test.cpp for one case of each path.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "CliOptions.h"

namespace {

using kx::cli::ParseCommandLine;
using kx::cli::ParseResult;

// One row of the refusal table. The args are what follows the program name, split into words as a
// shell would pass them. The what text serves twice, as the printed parameter and, with its spaces
// replaced, as the end of the test's name, so two rows must not share it.
struct Refusal {
    const char* what;
    std::vector<std::string> args;
    const char* error;  // the whole reason given
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Refusal. Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.what; }

class CommandLineRefuses : public ::testing::TestWithParam<Refusal> {};

// Both checks are EXPECT, so a line that is wrongly accepted still reports what its error text
// was. The text is compared whole: rewording a message in the parser means changing its row here.
TEST_P(CommandLineRefuses, WithItsReason) {
    const ParseResult parsed = ParseCommandLine(GetParam().args);
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.error, GetParam().error);
}

// What every refusal of stats beside other work says.
constexpr const char* kStatsAlone =
    "stats reads record files and stands alone (only --json, --html, --since, --until, --lot, "
    "--station and --job go with it)";

// Most rows hold one fault beside an otherwise ordinary command, so the message can only come from
// that fault. The row with offline, ports and --seconds shows that an option of offline counts for
// the command named last, not for an earlier one. The word inf is there because number parsers
// commonly read it as infinity.
INSTANTIATE_TEST_SUITE_P(
    BadUsage, CommandLineRefuses,
    ::testing::Values(
        Refusal{"unknown option", {"--dir", "d", "--bogus", "ports"}, "unknown option --bogus"},
        Refusal{"unknown option with a value", {"--bogus=1", "ports"}, "unknown option --bogus=1"},
        Refusal{"single dash option", {"-x", "ports"}, "unknown option -x"},
        Refusal{"unknown command", {"--dir", "d", "flash"}, "unknown command flash"},
        Refusal{"option without value", {"ports", "--dir"}, "option --dir needs a value"},
        Refusal{"record without file",
                {"--dir", "d", "ports", "--record"},
                "option --record needs a value"},
        Refusal{"set without equals sign",
                {"--set", "ChkBoxAuto", "ports"},
                "--set takes CONTROL=VALUE, not ChkBoxAuto"},
        Refusal{"unknown control",
                {"--set", "NoSuchBox=1", "ports"},
                "--set: unknown control NoSuchBox"},
        Refusal{"check box value",
                {"--set", "ChkBoxAuto=2", "ports"},
                "--set: ChkBoxAuto (detect.auto) is a check box: \"2\" is not allowed; it takes 0 "
                "or 1"},
        Refusal{
            "radio item out of range",
            {"--set", "RadioGrpRST=3", "ports"},
            "--set: RadioGrpRST (reset.mode) is a radio group: \"3\" is not allowed; it takes 0 "
            "held low, 1 off (high impedance), 2 reset then off"},
        Refusal{"spin field too long",
                {"--set", "SpinEditPwDnTim=1000000", "ports"},
                "--set: SpinEditPwDnTim (power.down-ms) is a spin field: \"1000000\" is not "
                "allowed; it "
                "takes a decimal integer 10 … 1000"},
        Refusal{"read address without count",
                {"--read-address", "0x100", "ports"},
                "--read-address takes ADDRESS,COUNT, not 0x100"},
        Refusal{"no units",
                {"--units", "0", "auto"},
                "--units takes a number of units from 1 to 8, not 0"},
        Refusal{"nine units",
                {"--units", "9", "auto"},
                "--units takes a number of units from 1 to 8, not 9"},
        Refusal{"units not a number",
                {"--units", "all", "auto"},
                "--units takes a number of units from 1 to 8, not all"},
        Refusal{"ident wait over an hour",
                {"--ident-ms", "3600001", "search"},
                "--ident-ms takes milliseconds, not 3600001"},
        Refusal{"stray reports",
                {"--dir", "d", "--reports", "5", "ports"},
                "--reports belongs to the offline command"},
        Refusal{"seconds after another command",
                {"offline", "ports", "--seconds", "1"},
                "--seconds belongs to the offline command"},
        Refusal{"reports not a count",
                {"offline", "--reports", "many"},
                "--reports takes a count, not many"},
        Refusal{"seconds not a number",
                {"offline", "--seconds", "soon"},
                "--seconds takes seconds, not soon"},
        Refusal{"seconds beyond a week",
                {"offline", "--seconds", "inf"},
                "--seconds takes seconds, not inf"},
        Refusal{
            "negative seconds", {"offline", "--seconds", "-1"}, "--seconds takes seconds, not -1"},
        Refusal{"save project without path",
                {"--dir", "d", "save-project"},
                "command save-project needs a PATH"},
        Refusal{"stats beside another command", {"ports", "stats", "r.csv"}, kStatsAlone},
        Refusal{"stats with a run option", {"stats", "r.csv", "--record", "r.csv"}, kStatsAlone},
        Refusal{"stats with events", {"--events", "stats", "r.csv"}, kStatsAlone},
        Refusal{"summary and events both on stdout",
                {"--events", "--json", "-", "ports"},
                "--json - and --events both want stdout"}),
    [](const ::testing::TestParamInfo<Refusal>& test) {
        // GoogleTest takes only letters, digits and underscores in a parameter's name and stops on
        // duplicates. For example "set without equals sign" becomes "set_without_equals_sign".
        std::string name = test.param.what;
        // The characters are changed in place through the reference. The cast keeps the argument
        // of isalnum in its allowed range, since a negative char would be undefined behaviour
        // there.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A refused line keeps what was read before the fault: the summary file among it still gets
// the refused run's summary.
TEST(CommandLine, ARefusalKeepsWhatCameBeforeIt) {
    // --json and its value come before the fault, ports after it, so the one line shows both what
    // is kept and what is no longer read.
    const ParseResult parsed = ParseCommandLine({"--json", "out.json", "--bogus", "ports"});
    ASSERT_FALSE(parsed.ok);
    // This must be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(parsed.options.json.has_value());
    EXPECT_EQ(*parsed.options.json, "out.json");
    // Reading stopped at --bogus, so ports never became a command.
    EXPECT_TRUE(parsed.options.commands.empty());
}

// The near neighbours of the refusals are taken.
TEST(CommandLine, TakesTheEdgesOfWhatItRefuses) {
    // One line carries the last accepted value of several ranges: 8 units where 9 is refused,
    // 3600000 ms where 3600001 is refused, and 604800 seconds, which is 7 * 24 * 3600. It also
    // mixes --dir=d with options whose value is the next word, and uses --json - without --events,
    // the pair that would be refused.
    const ParseResult parsed =
        ParseCommandLine({"--dir=d", "--units", "8", "--ident-ms", "3600000", "--set",
                          "ChkBoxAuto=1", "--read-address", "0x100,16", "offline", "--reports", "0",
                          "--seconds", "604800", "save-project", "p.pkb", "--json", "-"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const kx::cli::CliOptions& o = parsed.options;
    EXPECT_EQ(o.dir, "d");
    EXPECT_EQ(o.units, 8);
    EXPECT_EQ(o.identMs, 3600000);
    ASSERT_EQ(o.sets.size(), 1u);
    EXPECT_EQ(o.sets[0].first, "ChkBoxAuto");
    EXPECT_EQ(o.sets[0].second, "1");
    // The argument 0x100,16 is split at the comma, and both halves are still the text as typed.
    ASSERT_TRUE(o.readAddress.has_value());
    EXPECT_EQ(o.readAddress->first, "0x100");
    EXPECT_EQ(o.readAddress->second, "16");
    // p.pkb was taken as the path of save-project; otherwise it would be a third word in command
    // position. --reports and --seconds stand after offline and are stored with that command.
    ASSERT_EQ(o.commands.size(), 2u);
    EXPECT_EQ(o.commands[0].name, "offline");
    EXPECT_EQ(o.commands[0].reports, 0);
    // 604800 has an exact double value, so plain equality is enough.
    EXPECT_EQ(o.commands[0].seconds, 604800.0);
    EXPECT_EQ(o.commands[1].name, "save-project");
    EXPECT_EQ(o.commands[1].path, "p.pkb");
    EXPECT_EQ(o.json, "-");

    // The words after stats are files, kept in the order given, and --json is one of the options
    // allowed beside it.
    const ParseResult stats = ParseCommandLine({"stats", "a.csv", "b.csv", "--json", "s.json"});
    ASSERT_TRUE(stats.ok) << stats.error;
    EXPECT_TRUE(stats.options.stats);
    EXPECT_EQ(stats.options.statsFiles, (std::vector<std::string>{"a.csv", "b.csv"}));
}

}  // namespace
