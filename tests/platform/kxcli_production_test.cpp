// kxcli's production features against simulated units: project files, the firmware upgrade,
// off-line production, the event stream on stdout and the progress bars on a terminal.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "JsonCheck.h"
#include "Kxcli.h"
#include "channels/FirmwareFormat.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::KxcliRun;
using test::KxcliSetup;
using test::SimUnits;
using KxcliProduction = test::KxcliUnitsTest;

const QStringList kAuto{"--chip", "FU6812L", "--file", "@DIR/image.hex", "auto"};
// U+FFFD, what the events show for a byte that is not UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

QString PortsOf(const SimUnits& sim) {
    QStringList ports;
    for (const std::string& path : sim.paths()) ports << QString::fromStdString(path);
    return ports.join(':');
}

// The test's name from a case's description.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.what;
    std::replace_if(
        name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
    return name;
}

// Every stdout line as an event; a line that is not strict JSON fails the test.
std::vector<QJsonObject> Events(const KxcliRun& run) {
    std::vector<QJsonObject> events;
    for (const std::string& line : run.RawLines()) {
        EXPECT_TRUE(test::JsonCheck::IsJson(line)) << line;
        events.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    }
    return events;
}

std::vector<QJsonObject> OfKind(const std::vector<QJsonObject>& events, const char* kind) {
    std::vector<QJsonObject> found;
    for (const QJsonObject& e : events)
        if (e["event"].toString() == kind) found.push_back(e);
    return found;
}

// The last event of a kind about a channel.
QJsonObject LastFor(const std::vector<QJsonObject>& events, const char* kind, int channel) {
    QJsonObject last;
    for (const QJsonObject& e : OfKind(events, kind))
        if (e["channel"].toInt() == channel) last = e;
    return last;
}

TEST(JsonCheck, TellsJsonFromNearMisses) {
    struct {
        std::string text;
        bool json;
    } const cases[] = {
        {R"({"a": [1, -2.5e3, 0, true, false, null], "b": {"c": "\u00e9\n\"\\"}})", true},
        {"{\"a\": \"\xE4\xB8\xAD\xF0\x9F\x98\x80\"}", true},
        {R"({"a": 1,})", false},
        {R"({"a": 01})", false},
        {R"({"a": "\x"})", false},
        {R"({"a": 1} {})", false},
        {"{\"a\": \"\x01\"}", false},
        {"{\"a\": \"\xFF\"}", false},
        {"{\"a\": \"\xC0\xAF\"}", false},
        {"{\"a\": \"\xED\xA0\x80\"}", false},
        {"{\"a\": \"\xE4\xB8\"}", false},
        {"plain log line", false},
        {R"([1, {"a": "\/\b\f\r\t\u20AC"}, 0.5, -0e+1])", true},
        {R"([1,])", false},
        {R"({"a": 1.})", false},
        {R"({"a": .5})", false},
        {R"({"a": -.5})", false},
        {"{\"a\": \"x\ty\"}", false},
        {R"({"a": "\u12"})", false},
        {R"({"a": "\U0041"})", false},
        {R"({"a.b": "1.x", "c": "\\"})", true},
    };
    for (const auto& c : cases) EXPECT_EQ(test::JsonCheck::IsJson(c.text), c.json) << c.text;
}

// ---- project files ----

TEST_F(KxcliProduction, ProjectFileCarriesTheJobToTheUnits) {
    const KxcliRun save = Run({"--chip", "FU6812L", "--file", "@DIR/image.hex", "--set",
                               "SpinEditIn=300", "save-project", "@DIR/job.pkb"});
    ASSERT_TRUE(save.finished);
    ASSERT_EQ(save.exitCode, 0) << save.err;
    const QJsonObject saved = Summary()["image"].toObject();
    ASSERT_FALSE(saved["chip_checksum"].toString().isEmpty());

    SimUnits sim(2, dir_.path());
    ASSERT_TRUE(sim.ok());
    const KxcliRun load = Run({"--project", "@DIR/job.pkb", "save-image", "@DIR/back.bin", "auto"});
    ASSERT_TRUE(load.finished);
    EXPECT_EQ(load.exitCode, 0) << load.err;
    EXPECT_TRUE(load.OutHas("Project File Open Success!"));
    // The project holds the chip's whole flash: the image where the file put it, zeros around.
    std::vector<std::uint8_t> flash(16 * 1024, 0);
    const std::vector<std::uint8_t> image = test::Pattern(test::kImageLength);
    std::copy(image.begin(), image.end(), flash.begin() + test::kImageAt);
    EXPECT_EQ(test::ReadBytes(Path("back.bin")), flash);
    // The units verify what the project carried.
    for (int c = 1; c <= 2; ++c)
        EXPECT_EQ(load.OutCount("Channel " + std::to_string(c) + ": Verify Success"), 1u) << c;
    const QJsonObject summary = Summary();
    EXPECT_EQ(summary["chip"].toString(), "FU6812L");
    for (const char* sum : {"chip_checksum", "lib_checksum", "flash_crc"})
        EXPECT_EQ(summary["image"].toObject()[sum], saved[sum]) << sum;
}

struct Damage {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* message;
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.what; }

class KxcliDamagedProject : public KxcliProduction, public ::testing::WithParamInterface<Damage> {};

TEST_P(KxcliDamagedProject, IsRefusedWithTheLoadersWord) {
    const KxcliRun save =
        Run({"--chip", "FU6812L", "--file", "@DIR/image.hex", "save-project", "@DIR/job.pkb"});
    ASSERT_EQ(save.exitCode, 0) << save.err;
    std::vector<std::uint8_t> bytes = test::ReadBytes(Path("job.pkb"));
    ASSERT_GT(bytes.size(), 6000u);
    GetParam().damage(bytes);
    std::ofstream(Path("job.pkb"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));

    const KxcliRun load = Run({"--project", "@DIR/job.pkb", "save-image", "@DIR/back.bin"});
    ASSERT_TRUE(load.finished);
    EXPECT_EQ(load.exitCode, 2);
    EXPECT_NE(load.err.find(std::string("job.pkb: ") + GetParam().message), std::string::npos)
        << load.err;
    EXPECT_FALSE(fs::exists(Path("back.bin")));
    EXPECT_EQ(Summary()["exit_status"].toInt(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, KxcliDamagedProject,
    ::testing::Values(Damage{"signature", [](auto& b) { b[0] ^= 0x20; },
                             "Not Valid Belmar Project File!"},
                      Damage{"main flash byte", [](auto& b) { b[5000] ^= 0x01; },
                             "Project File Data Has Been Corrupted!"},
                      Damage{"stored sum", [](auto& b) { b[b.size() - 257] ^= 0x01; },
                             "Project File Data Has Been Corrupted!"},
                      Damage{"cut short", [](auto& b) { b.resize(b.size() / 2); },
                             "Project File Data Has Been Corrupted!"}),
    CaseName<Damage>);

// ---- firmware upgrade ----

enum class FirmwareFile { None, Good, Damaged };

struct UpgradeCase {
    const char* what;
    QStringList sim;  // kxsim options for its two units
    FirmwareFile file;
    QStringList cli;
    int exitCode;
    const char* channel1;  // result in the summary; "" when the channel is not in it
    const char* channel2;
    std::vector<int> upgraded;  // units that hold the whole firmware afterwards
};

void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.what; }

class KxcliUpgrade : public KxcliProduction, public ::testing::WithParamInterface<UpgradeCase> {
  protected:
    // Three blocks of firmware; the fourth byte of every group stays 0, as it never travels.
    static std::vector<std::uint8_t> Firmware() {
        std::vector<std::uint8_t> firmware(5000);
        for (std::size_t i = 0; i < firmware.size(); ++i)
            firmware[i] = i % 4 == 3 ? 0 : static_cast<std::uint8_t>(i * 13 + 5);
        return firmware;
    }
    // What kxsim wrote for a unit once it holds at least n bytes (it writes when the closing
    // request arrives, which may be a moment after kxcli has ended).
    std::vector<std::uint8_t> Received(int unit, std::size_t n) const {
        const std::string path = Path("fw/unit" + std::to_string(unit) + ".fw");
        QDeadlineTimer deadline(10000);
        std::vector<std::uint8_t> bytes = test::ReadBytes(path);
        while (bytes.size() < n && !deadline.hasExpired()) {
            QThread::msleep(50);
            bytes = test::ReadBytes(path);
        }
        return bytes;
    }
};

TEST_P(KxcliUpgrade, SendsTheFirmwareFileToTheUnits) {
    const UpgradeCase& c = GetParam();
    const std::vector<std::uint8_t> firmware = Firmware();
    if (c.file != FirmwareFile::None) {
        std::vector<std::uint8_t> file = fw::Pack(firmware, fw::PackOptions{});
        ASSERT_FALSE(file.empty());
        if (c.file == FirmwareFile::Damaged) file[file.size() / 2] ^= 0x01;
        std::ofstream(Path("VozIRID.FWR"), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<long>(file.size()));
    }
    fs::create_directory(Path("fw"));
    SimUnits sim(2, dir_.path(), QStringList{"--firmware-out", dir_.path() + "/fw"} + c.sim);
    ASSERT_TRUE(sim.ok());

    const KxcliRun run = Run(c.cli);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(ChannelEntry(1)["result"].toString().toStdString(), c.channel1);
    EXPECT_EQ(ChannelEntry(2)["result"].toString().toStdString(), c.channel2);
    for (int unit : c.upgraded) {
        EXPECT_TRUE(run.OutHas("Firmware " + std::to_string(unit) + " Upgrade Completed!")) << unit;
        EXPECT_EQ(ChannelEntry(unit)["message"].toString().toStdString(),
                  "Firmware " + std::to_string(unit) + " Upgrade Completed!");
        const std::vector<std::uint8_t> received = Received(unit, firmware.size());
        ASSERT_GE(received.size(), firmware.size()) << unit;
        EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), received.begin())) << unit;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KxcliUpgrade,
    ::testing::Values(
        UpgradeCase{"every unit", {}, FirmwareFile::Good, {"upgrade"}, 0, "ok", "ok", {1, 2}},
        UpgradeCase{"no firmware file", {}, FirmwareFile::None, {"upgrade"}, 2, "", "", {}},
        UpgradeCase{"damaged firmware file", {}, FirmwareFile::Damaged, {"upgrade"}, 2, "", "", {}},
        UpgradeCase{"unit refuses a block",
                    {"--fault", "2:status=fw-block#2:0x31"},
                    FirmwareFile::Good,
                    {"upgrade"},
                    1,
                    "ok",
                    "failed",
                    {1}},
        UpgradeCase{"unit falls silent",
                    {"--fault", "2:silent-from=2"},
                    FirmwareFile::Good,
                    {"upgrade"},
                    3,
                    "ok",
                    "timeout",
                    {1}},
        UpgradeCase{"search upgrades a unit with other firmware",
                    {"--name-of", "2=Korvex200"},
                    FirmwareFile::Good,
                    {"search"},
                    0,
                    "ok",
                    "ok",
                    {2}}),
    CaseName<UpgradeCase>);

// ---- off-line production ----

struct OfflineCase {
    const char* what;
    QStringList wait;  // the offline command's options
    int exitCode;
    const char* errHas;
};

void PrintTo(const OfflineCase& c, std::ostream* os) { *os << c.what; }

class KxcliOffline : public KxcliProduction, public ::testing::WithParamInterface<OfflineCase> {};

TEST_P(KxcliOffline, CountsTheUnitsFinalReports) {
    const OfflineCase& c = GetParam();
    // Each unit programs two chips on its own, a good one and a bad one: four final reports.
    SimUnits sim(2, dir_.path(), {"--results", "all:ok,ng", "--chips", "all:2"});
    ASSERT_TRUE(sim.ok());
    KxcliSetup setup;
    setup.extraPorts = PortsOf(sim);
    // A wait that did not end at the count would run into this limit.
    setup.limitMs = 30000;
    const KxcliRun run = Run(QStringList{"--events", "offline"} + c.wait, setup);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.errHas), std::string::npos) << run.err;

    const std::vector<QJsonObject> events = Events(run);
    const std::vector<QJsonObject> reports = OfKind(events, "report");
    ASSERT_EQ(reports.size(), 4u);
    for (int channel = 1; channel <= 2; ++channel) {
        std::vector<QString> results;
        for (const QJsonObject& r : reports)
            if (r["channel"].toInt() == channel) results.push_back(r["result"].toString());
        EXPECT_EQ(results, (std::vector<QString>{"ok", "ng"})) << channel;
        const QJsonObject entry = ChannelEntry(channel);
        EXPECT_EQ(entry["last_operation"].toString(), "offline");
        EXPECT_EQ(entry["ok"].toInt(), 1);
        EXPECT_EQ(entry["ng"].toInt(), 1);
        EXPECT_EQ(LastFor(events, "result", channel)["command"].toString(), "offline");
    }
    const QJsonObject totals = Summary()["totals"].toObject();
    EXPECT_EQ(totals["ok_chips"].toInt(), 2);
    EXPECT_EQ(totals["ng_chips"].toInt(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, KxcliOffline,
    ::testing::Values(
        OfflineCase{"stops at the count", {"--reports", "4", "--seconds", "60"}, 0, ""},
        OfflineCase{"count not reached in time",
                    {"--reports", "5", "--seconds", "3"},
                    0,
                    "offline: 4 of 5 reports within 3 s"},
        OfflineCase{"waits the seconds", {"--seconds", "3"}, 0, ""}),
    CaseName<OfflineCase>);

// ---- a damaged line ----

struct LineDamageCase {
    const char* what;
    QStringList sim;  // kxsim's damage on both units' lines
};

void PrintTo(const LineDamageCase& c, std::ostream* os) { *os << c.what; }

class KxcliDamagedLine : public KxcliProduction,
                         public ::testing::WithParamInterface<LineDamageCase> {};

// Each unit reports 50 good chips on its own; whatever happened to its line at the start,
// every final report whose frame arrived whole is counted, and no channel is said to hear
// nothing. (A receive path that lost frame sync at the damage counted none of them.)
TEST_P(KxcliDamagedLine, CountsEveryWholeReportAfterTheDamage) {
    SimUnits sim(2, dir_.path(),
                 QStringList{"--results", "all:ok", "--chips", "all:50"} + GetParam().sim);
    ASSERT_TRUE(sim.ok());
    KxcliSetup setup;
    setup.extraPorts = PortsOf(sim);
    const KxcliRun run = Run({"--events", "offline", "--reports", "100", "--seconds", "20"}, setup);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("reports within"), std::string::npos) << run.err;
    EXPECT_EQ(OfKind(Events(run), "report").size(), 100u);
    EXPECT_FALSE(run.OutHas("no valid frame")) << run.rawOut;
    for (int channel = 1; channel <= 2; ++channel) {
        EXPECT_EQ(ChannelEntry(channel)["ok"].toInt(), 50) << channel;
        EXPECT_EQ(ChannelEntry(channel)["ng"].toInt(), 0) << channel;
    }
    const QJsonObject totals = Summary()["totals"].toObject();
    EXPECT_EQ(totals["ok_chips"].toInt(), 100);
    EXPECT_EQ(totals["ng_chips"].toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, KxcliDamagedLine,
    ::testing::Values(LineDamageCase{"clean line", {}},
                      LineDamageCase{"joined mid-frame", {"--start-mid-frame", "all:7"}},
                      LineDamageCase{"joined at the first closing delimiter",
                                     {"--start-mid-frame", "all:11"}},
                      LineDamageCase{"first opening delimiter lost", {"--drop-delimiter", "all:1"}},
                      LineDamageCase{"first closing delimiter lost", {"--drop-delimiter", "all:2"}},
                      LineDamageCase{"a delimiter doubled", {"--double-delimiter", "all:2"}},
                      LineDamageCase{"noise between frames", {"--fault", "all:noise"}}),
    CaseName<LineDamageCase>);

// A production PC that loses its power: kxcli killed outright (SIGKILL) in a long off-line
// run leaves a run log file holding every line it printed more than a second before.
// A run killed without warning keeps in its run log file every line that had reached the file,
// unchanged and in order: what the printed log said, line for line. (How soon a line reaches
// the file is counted in 10 ms ticks and checked by the run log's own tests.)
TEST_F(KxcliProduction, KilledRunKeepsItsRunLogFile) {
    // Two units reporting a chip every 20 ms each, far more than the run lasts.
    SimUnits sim(2, dir_.path(),
                 {"--results", "all:ok,ng", "--chips", "all:1000000", "--chip-ticks", "all:2"});
    ASSERT_TRUE(sim.ok());
    QProcess kxcli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVEX_EXTRA_PORTS", PortsOf(sim));
    kxcli.setProcessEnvironment(env);
    kxcli.start(KXCLI_PATH, {"--dir", dir_.path(), "offline", "--seconds", "60"});
    ASSERT_TRUE(kxcli.waitForStarted(10000));

    auto fileLines = [&] {
        std::vector<std::string> lines;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Path("Log"), ec)) {
            std::ifstream in(e.path(), std::ios::binary);
            for (std::string line; std::getline(in, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                lines.push_back(line);
            }
        }
        return lines;
    };
    std::vector<std::string> printed;
    QByteArray pending;
    auto readPrinted = [&] {
        pending += kxcli.readAllStandardOutput();
        for (qsizetype at; (at = pending.indexOf('\n')) >= 0; pending.remove(0, at + 1))
            printed.push_back(pending.left(at).toStdString());
    };
    // Killed once the file holds 500 lines; the limit only stops a run that hangs.
    std::size_t onDisk = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit && kxcli.state() == QProcess::Running) {
        kxcli.waitForReadyRead(20);
        readPrinted();
        onDisk = fileLines().size();
        if (onDisk >= 500) break;
    }
    ASSERT_GE(onDisk, 500u) << "the run log file did not grow";
    ASSERT_EQ(kxcli.state(), QProcess::Running) << "kxcli ended before it was killed";
    kxcli.kill();
    kxcli.waitForFinished(5000);
    readPrinted();

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(Path("Log"))) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const std::vector<std::string> logged = fileLines();
    ASSERT_GE(logged.size(), onDisk) << "lines that were in the file are gone";
    // The file lags the printed lines; what stdout still held at the kill may be lost.
    const std::size_t n = std::min(logged.size(), printed.size());
    ASSERT_GE(n, onDisk);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(logged[i], printed[i]) << "line " << i;
}

// ---- the event stream ----

struct EventCase {
    const char* what;
    QStringList sim;
    int exitCode;
    const char* result2;   // channel 2's result event
    const char* message2;  // the start of its message
    const char* colour2;   // its last gauge colour
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.what; }

class KxcliEvents : public KxcliProduction, public ::testing::WithParamInterface<EventCase> {};

TEST_P(KxcliEvents, EveryStdoutLineIsAnEvent) {
    const EventCase& c = GetParam();
    SimUnits sim(2, dir_.path(), c.sim);
    ASSERT_TRUE(sim.ok());
    const KxcliRun run = Run(QStringList{"--events"} + kAuto);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // No terminal, no bars: stderr holds the boxes and diagnostics and nothing drawn.
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("ch1 ["), std::string::npos) << run.err;

    const std::vector<QJsonObject> events = Events(run);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"].toString(), "end");
    EXPECT_EQ(events.back()["exit_status"].toInt(), c.exitCode);
    for (const QJsonObject& e : OfKind(events, "log")) EXPECT_TRUE(e["line"].isString());
    EXPECT_FALSE(OfKind(events, "log").empty());
    bool chineseLine = false;
    for (const QJsonObject& e : OfKind(events, "log"))
        chineseLine = chineseLine || e["line"].toString().contains(QString::fromUtf8("芯片"));
    EXPECT_TRUE(chineseLine);

    const QJsonObject result1 = LastFor(events, "result", 1);
    EXPECT_EQ(result1["command"].toString(), "auto");
    EXPECT_EQ(result1["result"].toString(), "ok");
    EXPECT_EQ(result1["port"].toString().toStdString(), sim.paths()[0]);
    EXPECT_EQ(result1["unit"].toString(), "Korvex200QTS");
    const QJsonObject result2 = LastFor(events, "result", 2);
    EXPECT_EQ(result2["result"].toString().toStdString(), c.result2);
    EXPECT_TRUE(result2["message"].toString().startsWith(QString::fromUtf8(c.message2)))
        << result2["message"].toString().toStdString();
    EXPECT_EQ(ChannelEntry(2)["message"], result2["message"]);

    for (int channel = 1; channel <= 2; ++channel) {
        const QJsonObject gauge = LastFor(events, "gauge", channel);
        EXPECT_GT(gauge["maximum"].toInt(), 0) << channel;
        EXPECT_TRUE(gauge["position"].isDouble()) << channel;
    }
    EXPECT_EQ(LastFor(events, "gauge", 2)["colour"].toString().toStdString(), c.colour2);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, KxcliEvents,
    ::testing::Values(
        EventCase{"both units succeed", {}, 0, "ok", "Verify Success : Chip CRC16 is 0x", "blue"},
        EventCase{"verify fails on unit 2",
                  {"--fault", "2:status=verify:0x31"},
                  1,
                  "failed",
                  "数据校验错误！",
                  "red"},
        EventCase{"unit 2 falls silent",
                  {"--fault", "2:silent-from=2"},
                  3,
                  "timeout",
                  "芯片 2 ：操作超时！",
                  "red"}),
    CaseName<EventCase>);

struct OddText {
    const char* what;
    std::string raw;    // bytes of a settings-file line that the log quotes
    std::string shown;  // what the event's text holds in their place (UTF-8)
};

void PrintTo(const OddText& c, std::ostream* os) { *os << c.what; }

class KxcliEventText : public KxcliProduction, public ::testing::WithParamInterface<OddText> {};

TEST_P(KxcliEventText, AnyBytesInTheLogStillGiveJson) {
    const OddText& c = GetParam();
    // A DEV line for no channel is logged as it stands in the file.
    std::ofstream(Path("ConfigKxg.ini"), std::ios::binary)
        << "; settings\n[Connection]\nDEV9=" << c.raw << "\n";
    const KxcliRun run = Run({"--events", "ports"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    bool found = false;
    for (const QJsonObject& e : OfKind(Events(run), "log")) {
        const QString line = e["line"].toString();
        if (!line.contains("no channel 1-8")) continue;
        found = true;
        EXPECT_TRUE(line.contains(QString::fromStdString("DEV9=" + c.shown + "\"")))
            << line.toStdString();
    }
    EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, KxcliEventText,
    ::testing::Values(
        OddText{"quotes and backslashes", R"(a"b\c\\"d)", R"(a"b\c\\"d)"},
        OddText{"control characters",
                "a\x01"
                "b\x1b[31mc\td\x7f",
                "a\x01"
                "b\x1b[31mc\td\x7f"},
        OddText{"chinese", "通道九", "通道九"},
        OddText{"stray and overlong bytes", "\xFF x \xC0\xAF y",
                kReplacement + " x " + kReplacement + kReplacement + " y"},
        OddText{"surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        OddText{"sequence cut short", "z\xE4\xB8", "z" + kReplacement + kReplacement}),
    CaseName<OddText>);

// ---- progress bars ----

TEST_F(KxcliProduction, ProgressBarsOnATerminalOnly) {
    SimUnits sim(2, dir_.path());
    ASSERT_TRUE(sim.ok());
    test::Pty tty;
    ASSERT_TRUE(tty.ok());
    for (const bool terminal : {true, false}) {
        KxcliSetup setup;
        if (terminal) setup.stderrTty = &tty;
        const KxcliRun run = Run(kAuto, setup);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err << run.tty;
        // stdout holds the log lines as ever, whatever stderr is.
        EXPECT_EQ(run.rawOut.find('\x1b'), std::string::npos);
        for (int c = 1; c <= 2; ++c)
            EXPECT_EQ(run.OutCount("Channel " + std::to_string(c) + ": Verify Success"), 1u);
        const std::string& err = terminal ? run.tty : run.err;
        // The boxes reach stderr either way.
        EXPECT_NE(err.find("kxcli: "), std::string::npos) << terminal;
        if (terminal) {
            // A bar per channel, drawn again in place: two lines up, then the new state.
            EXPECT_NE(err.find("ch1 ["), std::string::npos) << err;
            EXPECT_NE(err.find("ch2 ["), std::string::npos) << err;
            EXPECT_NE(err.find("] 100% "), std::string::npos) << err;
            EXPECT_NE(err.find("\x1b[2A"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
            EXPECT_EQ(err.find("ch1 ["), std::string::npos) << err;
        }
    }
}

}  // namespace
}  // namespace kx
