// kxcli stats --html: the page as a browser shows it. Headless Chromium renders it to a
// screenshot (not blank) and dumps its DOM; the numbers the SVG bars carry must be the figures
// of the same records' JSON statistics.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "Kxcli.h"
#include "records/RecordLine.h"

namespace {

// The column names of a record file, 18 of them. Line() below fills its fields by position in this
// order, so a column added or moved here has to be added or moved there too.
const char* const kHeader =
    "time,channel,port,unit,operation,result,code,message,ok,ng,chip,image_crc16,duration_ms,"
    "serial,job,station,lot,operator\r\n";

// One record in the column order of kHeader, with the ok, ng and serial fields left empty. Nothing
// is quoted or escaped here, so a caller whose text needs CSV quotes has to pass them along.
std::string Line(const std::string& time, int channel, const std::string& result,
                 const std::string& code, int ms, const std::string& station) {
    return "2026-12-16T" + time + "+01:00," + std::to_string(channel) +
           ",/dev/ttyUSB0,Korvex200QTS,auto," + result + "," + code + ",m,,,FU6812L,0xD41A," +
           std::to_string(ms) + ",,motor.pkb," + station + ",L1,Mei\r\n";
}

// Two hours of two channels on a station whose name is markup, a few NG codes.
std::string Fixture() {
    // The outer quotes are CSV quoting, so the field's value is <b>line&1</b>. It holds the
    // characters < > & that HTML has to escape, which the DOM checks below rely on.
    const std::string station = "\"<b>line&1</b>\"";
    std::string text = kHeader;
    // Nine records: five in the hour from 14:00 and four in the hour from 15:00; five on channel 1
    // and four on channel 2. Code 0x31 occurs twice and 0x15 once, and the timeout has no code.
    // Every record has a duration, which the histogram check at the end needs.
    text += Line("14:00:00", 1, "ok", "", 1000, station);
    text += Line("14:00:04", 2, "ok", "", 1200, station);
    text += Line("14:00:08", 1, "failed", "0x31", 1010, station);
    text += Line("14:00:12", 2, "ok", "", 1300, station);
    text += Line("14:00:16", 1, "failed", "0x31", 1020, station);
    text += Line("15:00:00", 1, "ok", "", 1000, station);
    text += Line("15:00:04", 2, "failed", "0x15", 1250, station);
    text += Line("15:00:08", 2, "timeout", "", 3000, station);
    text += Line("15:00:12", 1, "ok", "", 990, station);
    return text;
}

// Tries the names in order and returns the first one found on the PATH. An empty string means no
// browser, on which the test skips instead of failing.
QString Chromium() {
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty()) return path;
    }
    return {};
}

struct BrowserRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs one headless browser to its end, for at most two minutes. A browser that hangs is killed
// and then waited for, so that its output can still be read for the failure message; finished
// stays false in that case. A browser that cannot be started also gives finished = false.
BrowserRun RunChromium(const QString& chromium, const QString& profile, const QStringList& args) {
    QProcess process;
    process.start(chromium, QStringList{"--headless", "--no-sandbox", "--disable-gpu",
                                        "--no-first-run", "--user-data-dir=" + profile} +
                                args);
    BrowserRun run;
    run.finished = process.waitForFinished(120000);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The attributes of every element of the dumped DOM that has data-NAME, one map per element,
// in document order; only elements with the given class.
std::vector<std::map<QString, QString>> Bars(const QString& dom, const QString& svgClass) {
    // The values are returned as they stand in the dumped text: entities such as &lt; are not
    // decoded.
    std::vector<std::map<QString, QString>> bars;
    // Finds the first chart of that class only, and only if class is the first attribute of its
    // svg tag. Without such a chart the result is empty, which the callers notice when they
    // compare sizes.
    const qsizetype start = dom.indexOf("<svg class=\"" + svgClass + "\"");
    if (start < 0) return bars;
    const qsizetype end = dom.indexOf("</svg>", start);
    const QString svg = dom.mid(start, end - start);
    static const QRegularExpression kGroup("<g class=\"bar\"([^>]*)>");
    // The key is kept without its "data-" prefix, so data-ng-run="2" becomes attributes["ng-run"]
    // = "2".
    static const QRegularExpression kAttribute("data-([a-z-]+)=\"([^\"]*)\"");
    for (auto g = kGroup.globalMatch(svg); g.hasNext();) {
        std::map<QString, QString> attributes;
        for (auto a = kAttribute.globalMatch(g.next().captured(1)); a.hasNext();) {
            const auto m = a.next();
            attributes[m.captured(1)] = m.captured(2);
        }
        bars.push_back(attributes);
    }
    return bars;
}

// Yields are compared as text with one decimal, so a JSON value of 60 has to appear in the page as
// "60.0".
QString OneDecimal(const QJsonValue& value) { return QString::number(value.toDouble(), 'f', 1); }

}  // namespace

TEST(KxcliReport, BrowserShowsTheChartsWithTheFiguresOfTheRecords) {
    const QString chromium = Chromium();
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it); the "
                        "report page was not rendered";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString record = dir.filePath("day.csv");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // kxcli reads the file.
    std::ofstream(record.toStdString(), std::ios::binary) << Fixture();
    const QString page = dir.filePath("report.html");
    const QString json = dir.filePath("stats.json");
    // One run writes both the JSON and the page, so both come from the same reading of the records
    // and can be compared figure by figure.
    const kx::test::KxcliRun stats =
        kx::test::RunKxcli({"stats", "--json", json, "--html", page, record}, QString(), 60000);
    ASSERT_TRUE(stats.finished);
    ASSERT_EQ(stats.exitCode, 0) << stats.err;
    QFile jsonFile(json);
    ASSERT_TRUE(jsonFile.open(QIODevice::ReadOnly));
    const QJsonObject figures = QJsonDocument::fromJson(jsonFile.readAll()).object();
    // Also guards the comparisons below: JSON that did not parse would give an empty object, and
    // its empty arrays would match a page without bars.
    ASSERT_EQ(figures["total"].toObject()["chips"].toInt(), 9);

    const QString url = QUrl::fromLocalFile(page).toString();
    const QString shot = dir.filePath("shot.png");
    // The screenshot covers just the window, so the window is made tall enough to take in the
    // charts. Each browser run gets a profile folder of its own, so that neither finds the other's
    // lock or state.
    const BrowserRun screenshot =
        RunChromium(chromium, dir.filePath("profile1"),
                    {"--window-size=1200,1600", "--hide-scrollbars", "--screenshot=" + shot, url});
    ASSERT_TRUE(screenshot.finished) << "chromium did not end in time";
    const QImage image(shot);
    ASSERT_FALSE(image.isNull()) << "no screenshot: " << screenshot.err.toStdString();
    // Not blank: the bars' colours are in it, besides the page's white.
    std::set<QRgb> colours;
    // Samples every second pixel in both directions, so a filled area of 2 by 2 pixels cannot be
    // missed. The mask drops the alpha byte, which leaves plain RGB values to compare with the bar
    // colours.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y) & 0xFFFFFF);
    EXPECT_GT(colours.size(), 10u);
    EXPECT_TRUE(colours.contains(0x33AA77)) << "no yield-per-hour bar to be seen";
    EXPECT_TRUE(colours.contains(0xCC3333)) << "no NG bar to be seen";
#ifdef KX_SCREENSHOT_DIR
    QDir().mkpath(KX_SCREENSHOT_DIR);
    // QFile::copy does not overwrite, so the picture of an earlier run has to go first. The copy
    // is made here because the temporary folder goes away with the test.
    QFile::remove(QString(KX_SCREENSHOT_DIR) + "/stats_report.png");
    QFile::copy(shot, QString(KX_SCREENSHOT_DIR) + "/stats_report.png");
#endif

    const BrowserRun dumped = RunChromium(chromium, dir.filePath("profile2"), {"--dump-dom", url});
    ASSERT_TRUE(dumped.finished) << "chromium did not end in time";
    const QString dom = QString::fromUtf8(dumped.out);
    ASSERT_TRUE(dom.contains("<svg")) << dumped.err.toStdString();
    // The station's markup is text, not elements.
    EXPECT_FALSE(dom.contains("<b>line")) << "record text became markup";
    EXPECT_TRUE(dom.contains("&lt;b&gt;line&amp;1&lt;/b&gt;"));

    const auto hours = Bars(dom, "hours");
    const QJsonArray hourFigures = figures["hours"].toArray();
    // An assertion, since the loop indexes the bars by the figures' position. The bars must also
    // come in the order of the JSON array. An attribute that is missing makes at() throw, which
    // fails the test.
    ASSERT_EQ(hours.size(), static_cast<std::size_t>(hourFigures.size()));
    for (qsizetype i = 0; i < hourFigures.size(); ++i) {
        const QJsonObject h = hourFigures[i].toObject();
        EXPECT_EQ(hours[i].at("hour"), h["hour"].toString());
        EXPECT_EQ(hours[i].at("chips").toInt(), h["chips"].toInt());
        EXPECT_EQ(hours[i].at("yield"), OneDecimal(h["yield_percent"]));
    }

    const auto codes = Bars(dom, "pareto");
    const QJsonArray codeFigures = figures["ng_codes"].toArray();
    ASSERT_EQ(codes.size(), static_cast<std::size_t>(codeFigures.size()));
    for (qsizetype i = 0; i < codeFigures.size(); ++i) {
        const QJsonObject c = codeFigures[i].toObject();
        EXPECT_EQ(codes[i].at("code"), c["code"].toString());
        EXPECT_EQ(codes[i].at("count").toInt(), c["count"].toInt());
    }
    // Has to stop the test here if there are no bars, because back() on an empty vector is
    // undefined.
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back().at("cumulative"), "100.0");

    const auto sockets = Bars(dom, "sockets");
    const QJsonArray socketFigures = figures["channels"].toArray();
    ASSERT_EQ(sockets.size(), static_cast<std::size_t>(socketFigures.size()));
    for (qsizetype i = 0; i < socketFigures.size(); ++i) {
        const QJsonObject s = socketFigures[i].toObject();
        // Compared in its escaped form, because Bars() reads the DOM as text.
        EXPECT_EQ(sockets[i].at("station"), "&lt;b&gt;line&amp;1&lt;/b&gt;");
        EXPECT_EQ(sockets[i].at("channel").toInt(), s["channel"].toInt());
        EXPECT_EQ(sockets[i].at("chips").toInt(), s["chips"].toInt());
        EXPECT_EQ(sockets[i].at("yield"), OneDecimal(s["yield_percent"]));
        // The run is counted within one channel. Channel 1 goes ok, failed, failed, ok, ok, a run
        // of 2, although a good chip of channel 2 lies between its two failures in the file.
        EXPECT_EQ(sockets[i].at("ng-run").toInt(), s["longest_ng_run"].toInt());
    }

    // One histogram per channel; its bars hold every chip of the channel with a cycle time.
    static const QRegularExpression kHistogram("<svg class=\"cycles\"");
    EXPECT_EQ(dom.count(kHistogram), socketFigures.size());
    qsizetype at = 0;
    for (qsizetype i = 0; i < socketFigures.size(); ++i) {
        at = dom.indexOf(kHistogram, at);
        ASSERT_GE(at, 0);
        // Bars() takes the first chart it meets, so it gets the text from this histogram onwards.
        // Stepping one character on afterwards makes the next search find the following histogram
        // instead of this one again. The counts have to add up to 5 for channel 1 and 4 for
        // channel 2.
        const auto bins = Bars(dom.mid(at), "cycles");
        int chips = 0;
        for (const auto& bin : bins) chips += bin.at("count").toInt();
        EXPECT_EQ(chips, socketFigures[i].toObject()["chips"].toInt()) << "channel " << i + 1;
        ++at;
    }
}
