/*
 * Builds the statistics page as one string, from the head down to the closing tag. StatsHtml walks
 * the total, the hours, the sockets and the NG codes, turns each group into Bar entries for
 * BarChart, and then writes the same figures again as tables through Cell and GroupCells.
 * CycleHistogram first condenses a channel's cycle times into bins, so that its chart stays
 * narrow. Labels, titles, cells and attribute values pass through HtmlEscape on their way into the
 * page; Bar::attributes goes in as it is and must come from Attribute.
 */
#include "records/StatsReport.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "records/RecordLine.h"

namespace kx::records {

namespace {

// Rounds to the given number of decimals: 66.666 with 1 gives "66.7". snprintf cuts a text that is
// too long at 63 characters instead of writing past the buffer.
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A figure that cannot be given shows as "-", which keeps it apart from a real 0.
std::string OptionalFixed(std::optional<double> value, int decimals) {
    return value ? Fixed(*value, decimals) : std::string("-");
}

// Codes that start with "0x" are looked up through the callback in the stats, which may be unset
// and then gives an empty meaning. Other codes are result words and go to ResultWordMeaning.
std::string CodeMeaningText(const RecordStats& stats, const std::string& code) {
    if (!code.starts_with("0x")) return ResultWordMeaning(code);
    return stats.meaning ? stats.meaning(code) : std::string();
}

// An empty station name becomes "-", so channel 3 without a station reads "- ch 3".
std::string SocketName(const SocketKey& key) {
    return (key.station.empty() ? std::string("-") : key.station) + " ch " +
           std::to_string(key.channel);
}

// One bar of a chart: its label under it, its height in parts of the chart's full scale, the
// data attributes (already escaped) and the title a pointer shows.
struct Bar {
    // Kept as plain text, like the title; BarChart escapes both. Escaping them earlier would show
    // entities such as &amp; to the reader.
    std::string label;
    double value = 0;
    std::string attributes;
    std::string title;
};

constexpr int kChartHeight = 160;
constexpr int kBarWidth = 28;
constexpr int kBarGap = 8;
constexpr int kLeft = 44;
constexpr int kBottom = 56;

// The leading space lets calls be chained straight after a tag name. The name goes in unescaped,
// so it has to be a fixed word of the code and not text from a record.
std::string Attribute(const std::string& name, const std::string& value) {
    return " data-" + name + "=\"" + HtmlEscape(value) + "\"";
}

// A bar chart scaled from 0 to full (the largest value when full is 0); valueName names the
// axis.
std::string BarChart(const std::string& cssClass, const std::vector<Bar>& bars, double full,
                     const std::string& valueName, const std::string& color) {
    // A caller passes 0 to scale the chart by its own largest bar. The yield charts pass 100
    // instead, so that their bars can be compared from page to page.
    if (full <= 0)
        for (const Bar& bar : bars) full = std::max(full, bar.value);
    // With no bars, or with bars that are all 0, the scale would still be 0 and the division below
    // would have no meaning.
    if (full <= 0) full = 1;
    // Each bar takes 28 + 8 = 36 pixels. Five bars give 44 + 180 + 8 + 8 = 240; three give 168,
    // which is raised to 200 where the width is written.
    const int width = kLeft + static_cast<int>(bars.size()) * (kBarWidth + kBarGap) + kBarGap + 8;
    const int height = kChartHeight + kBottom + 12;
    std::string svg = "<svg class=\"" + cssClass + "\" width=\"" +
                      std::to_string(std::max(width, 200)) + "\" height=\"" +
                      std::to_string(height) + "\" role=\"img\">\n";
    // The y of the zero line, 8 + 160 = 168. SVG counts y downwards, so a bar of height h starts
    // at base - h and ends on this line.
    const int base = 8 + kChartHeight;
    svg += "<line x1=\"" + std::to_string(kLeft) + "\" y1=\"8\" x2=\"" + std::to_string(kLeft) +
           "\" y2=\"" + std::to_string(base) + "\" stroke=\"#444\"/>\n";
    svg += "<line x1=\"" + std::to_string(kLeft) + "\" y1=\"" + std::to_string(base) + "\" x2=\"" +
           std::to_string(std::max(width, 200) - 4) + "\" y2=\"" + std::to_string(base) +
           "\" stroke=\"#444\"/>\n";
    svg += "<text x=\"" + std::to_string(kLeft - 4) +
           "\" y=\"14\" text-anchor=\"end\" font-size=\"10\">" + HtmlEscape(Fixed(full, 0)) +
           "</text>\n";
    svg += "<text x=\"" + std::to_string(kLeft - 4) + "\" y=\"" + std::to_string(base) +
           "\" text-anchor=\"end\" font-size=\"10\">0</text>\n";
    svg += "<text x=\"4\" y=\"" + std::to_string(base / 2) +
           "\" font-size=\"10\" transform=\"rotate(-90 8," + std::to_string(base / 2) + ")\">" +
           HtmlEscape(valueName) + "</text>\n";
    int x = kLeft + kBarGap;
    for (const Bar& bar : bars) {
        // The clamp keeps a value above the full scale, or below 0, inside the chart area.
        const double share = std::clamp(bar.value / full, 0.0, 1.0);
        // Adding 0.5 before the cut rounds to the nearest pixel: a yield of 66.7 on a scale of 100
        // gives 106.72, and so 107. A value of 0 still gets one pixel, so that there is something
        // to point at for the title.
        const int h = std::max(1, static_cast<int>(share * kChartHeight + 0.5));
        svg += "<g class=\"bar\"" + bar.attributes + ">";
        svg += "<title>" + HtmlEscape(bar.title) + "</title>";
        svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(base - h) +
               "\" width=\"" + std::to_string(kBarWidth) + "\" height=\"" + std::to_string(h) +
               "\" fill=\"" + color + "\"/>";
        // The label is turned around its own end point under the middle of the bar. It runs down
        // to the left from there, so long labels do not lie across each other.
        const int labelX = x + kBarWidth / 2;
        svg += "<text x=\"" + std::to_string(labelX) + "\" y=\"" + std::to_string(base + 12) +
               "\" font-size=\"10\" text-anchor=\"end\" transform=\"rotate(-45 " +
               std::to_string(labelX) + "," + std::to_string(base + 12) + ")\">" +
               HtmlEscape(bar.label) + "</text>";
        svg += "</g>\n";
        x += kBarWidth + kBarGap;
    }
    return svg + "</svg>\n";
}

std::string Cell(const std::string& text) { return "<td>" + HtmlEscape(text) + "</td>"; }

// Seven cells in the order of the headings from "Chips" to "Chips/h" in the table per station and
// channel. A change here needs the same change in that heading row.
std::string GroupCells(const StatsGroup& g) {
    return Cell(std::to_string(g.chips)) + Cell(std::to_string(g.ok)) + Cell(std::to_string(g.ng)) +
           Cell(OptionalFixed(g.YieldPercent(), 1)) + Cell(OptionalFixed(g.MedianCycleMs(), 0)) +
           Cell(OptionalFixed(g.PercentileCycleMs(95), 0)) +
           Cell(OptionalFixed(g.ChipsPerHour(), 0));
}

// Joins the codes in the order CodesByCount gives them, in the form "A: 4, B: 1". A group without
// NG codes gives an empty text.
std::string CodesText(const StatsGroup& group) {
    std::string text;
    for (const auto& [code, count] : CodesByCount(group)) {
        if (!text.empty()) text += ", ";
        text += code + ": " + std::to_string(count);
    }
    return text;
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
    std::string html;
    // Going byte by byte works because ValidUtf8 has run first: the bytes of a multi-byte
    // character are 0x80 or higher and cannot be mistaken for one of the five ASCII characters
    // below.
    for (const char c : ValidUtf8(text)) {
        switch (c) {
            case '&':
                html += "&amp;";
                break;
            case '<':
                html += "&lt;";
                break;
            case '>':
                html += "&gt;";
                break;
            case '"':
                html += "&quot;";
                break;
            case '\'':
                html += "&#39;";
                break;
            // The cast matters where char is signed: without it, the bytes of a multi-byte
            // character would be negative, count as smaller than 0x20 and be replaced.
            default:
                // Control characters other than tab have no place in a page.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                    html += "&#xFFFD;";
                else
                    html += c;
        }
    }
    return html;
}

// Relies on the cycle times being kept in ascending order. For times from 100 to 149 ms and 20
// bins the span is 50, the width 50 / 20 rounded up = 3, and the count 50 / 3 rounded up = 17. The
// bins run from 100-102 to 148-150, so the last one may reach past the largest time.
std::vector<CycleBin> CycleHistogram(const StatsGroup& group, int maxBins) {
    std::vector<CycleBin> bins;
    // An empty group has no first or last entry to read, and maxBins is a divisor below.
    if (group.cycles.empty() || maxBins < 1) return bins;
    const std::int64_t low = group.cycles.begin()->first;
    const std::int64_t high = group.cycles.rbegin()->first;
    // Both ends belong to the range, hence the 1. A single cycle time gives span 1, width 1 and
    // one bin.
    const std::int64_t span = high - low + 1;
    // Rounding the width up is what keeps the number of bins at or below maxBins.
    const std::int64_t width = (span + maxBins - 1) / maxBins;
    const std::int64_t count = (span + width - 1) / width;
    for (std::int64_t i = 0; i < count; ++i)
        bins.push_back(CycleBin{low + i * width, low + (i + 1) * width - 1, 0});
    // The index stays below count, as no time is larger than high. Bins that receive nothing keep
    // their 0, so gaps in the times stay visible in the chart.
    for (const auto& [ms, n] : group.cycles)
        bins[static_cast<std::size_t>((ms - low) / width)].count += n;
    return bins;
}

std::string StatsHtml(const RecordStats& stats) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Production statistics</title>\n<style>\n"
        "body { font-family: sans-serif; margin: 16px; color: #222; background: #fff; }\n"
        "h1 { font-size: 20px; } h2 { font-size: 16px; margin-top: 24px; }\n"
        "table { border-collapse: collapse; margin: 8px 0; }\n"
        "td, th { border: 1px solid #bbb; padding: 2px 8px; text-align: right; }\n"
        "td:first-child, th:first-child { text-align: left; }\n"
        ".charts { display: flex; flex-wrap: wrap; gap: 16px; }\n"
        ".note { color: #a00; }\n"
        "</style>\n</head>\n<body>\n<h1>Production statistics</h1>\n";

    html += "<p>Files:";
    for (const std::string& file : stats.files) html += " <code>" + HtmlEscape(file) + "</code>";
    html += "</p>\n";
    for (const std::string& note : stats.notes)
        html += "<p class=\"note\">" + HtmlEscape(note) + "</p>\n";
    // The page gives just the number of problems; their texts are not written into it.
    if (!stats.problems.empty())
        html += "<p class=\"note\">" + std::to_string(stats.problems.size()) +
                " line(s) or file(s) left out; see the command's messages.</p>\n";
    const StatsGroup& t = stats.total;
    html += "<p class=\"total\"" + Attribute("chips", std::to_string(t.chips)) +
            Attribute("ok", std::to_string(t.ok)) + Attribute("ng", std::to_string(t.ng)) +
            Attribute("yield", OptionalFixed(t.YieldPercent(), 1)) +
            ">Total: " + std::to_string(t.chips) + " chips, " + std::to_string(t.ok) + " OK, " +
            std::to_string(t.ng) + " NG, yield " + HtmlEscape(OptionalFixed(t.YieldPercent(), 1)) +
            " %, " + HtmlEscape(OptionalFixed(t.ChipsPerHour(), 0)) + " chips/h</p>\n";

    // Yield per hour.
    std::vector<Bar> bars;
    // Labels longer than five characters lose their first five to stay short, while the attribute
    // and the title keep the full hour. An hour without a yield is drawn with value 0 but reads
    // "-" in its title.
    for (const auto& [hour, g] : stats.hours) {
        const std::string yield = OptionalFixed(g.YieldPercent(), 1);
        bars.push_back(
            Bar{hour.size() > 5 ? hour.substr(5) + "h" : hour, g.YieldPercent().value_or(0),
                Attribute("hour", hour) + Attribute("chips", std::to_string(g.chips)) +
                    Attribute("yield", yield),
                hour + ": " + std::to_string(g.chips) + " chips, yield " + yield + " %"});
    }
    html += "<h2>Yield per hour</h2>\n" + BarChart("hours", bars, 100, "yield %", "#3a7");

    // NG codes, most frequent first, with the running share of all NG chips.
    bars.clear();
    // The running sum gives the cumulative share. With 10 NG chips and counts of 6, 3 and 1 the
    // bars carry 60.0, 90.0 and 100.0.
    std::uint64_t running = 0;
    for (const auto& [code, count] : CodesByCount(t)) {
        running += count;
        // The test of t.ng avoids a division by zero; the share is then written as 0.0.
        const std::string cumulative =
            Fixed(t.ng ? 100.0 * static_cast<double>(running) / static_cast<double>(t.ng) : 0, 1);
        bars.push_back(Bar{code, static_cast<double>(count),
                           Attribute("code", code) + Attribute("count", std::to_string(count)) +
                               Attribute("cumulative", cumulative),
                           code + ": " + std::to_string(count) + " (" + cumulative + " % of NG) " +
                               CodeMeaningText(stats, code)});
    }
    html += "<h2>NG codes (Pareto)</h2>\n" + BarChart("pareto", bars, 0, "NG chips", "#c33");

    // Yield per socket.
    bars.clear();
    for (const auto& [key, g] : stats.sockets) {
        const std::string yield = OptionalFixed(g.YieldPercent(), 1);
        bars.push_back(Bar{
            SocketName(key), g.YieldPercent().value_or(0),
            Attribute("station", key.station) + Attribute("channel", std::to_string(key.channel)) +
                Attribute("chips", std::to_string(g.chips)) + Attribute("yield", yield) +
                Attribute("ng-run", std::to_string(g.longestNgRun)),
            SocketName(key) + ": " + std::to_string(g.chips) + " chips, yield " + yield +
                " %, longest NG run " + std::to_string(g.longestNgRun)});
    }
    html += "<h2>Yield per socket</h2>\n" + BarChart("sockets", bars, 100, "yield %", "#37a");

    // Cycle times per channel.
    html += "<h2>Cycle time per channel</h2>\n<div class=\"charts\">\n";
    for (const auto& [key, g] : stats.sockets) {
        // The vector is shared by all the charts. Without this, a channel's figure would also show
        // the bins of the channel before it.
        bars.clear();
        for (const CycleBin& bin : CycleHistogram(g)) {
            // A bin one millisecond wide reads "120" instead of "120-120".
            const std::string range = bin.fromMs == bin.toMs ? std::to_string(bin.fromMs)
                                                             : std::to_string(bin.fromMs) + "-" +
                                                                   std::to_string(bin.toMs);
            bars.push_back(Bar{range, static_cast<double>(bin.count),
                               Attribute("from-ms", std::to_string(bin.fromMs)) +
                                   Attribute("to-ms", std::to_string(bin.toMs)) +
                                   Attribute("count", std::to_string(bin.count)),
                               range + " ms: " + std::to_string(bin.count) + " chips"});
        }
        // The attribute carries the station as it is, even when empty, while the caption shows "-"
        // for it through SocketName.
        html += "<figure" + Attribute("station", key.station) +
                Attribute("channel", std::to_string(key.channel)) + "><figcaption>" +
                HtmlEscape(SocketName(key)) + ", median " +
                HtmlEscape(OptionalFixed(g.MedianCycleMs(), 0)) + " ms</figcaption>\n" +
                (bars.empty() ? std::string("<p>No cycle times.</p>\n")
                              : BarChart("cycles", bars, 0, "chips", "#86a")) +
                "</figure>\n";
    }
    html += "</div>\n";

    // The tables of the text output.
    html +=
        "<h2>Per station and channel</h2>\n<table class=\"sockets\">\n<tr><th>Station</th>"
        "<th>Channel</th><th>Chips</th><th>OK</th><th>NG</th><th>Yield %</th>"
        "<th>Median ms</th><th>P95 ms</th><th>Chips/h</th><th>NG run</th><th>NG codes</th>"
        "</tr>\n";
    // Sockets are ordered by station and then by channel, so lower_bound with channel 0 finds the
    // first socket of the station and the loop ends at the next station's first one.
    for (const auto& [station, group] : stats.stations) {
        const std::string name = station.empty() ? "-" : station;
        for (auto it = stats.sockets.lower_bound(SocketKey{station, 0});
             it != stats.sockets.end() && it->first.station == station; ++it)
            html += "<tr>" + Cell(name) + Cell(std::to_string(it->first.channel)) +
                    GroupCells(it->second) + Cell(std::to_string(it->second.longestNgRun)) +
                    Cell(CodesText(it->second)) + "</tr>\n";
        // With a single station this row would repeat the total, so it is left out.
        if (stats.stations.size() > 1)
            html += "<tr>" + Cell(name) + Cell("all") + GroupCells(group) + Cell("") +
                    Cell(CodesText(group)) + "</tr>\n";
    }
    // The empty cells stand for the channel and the NG run, which a total does not have; they keep
    // the row at the eleven columns of the heading.
    html += "<tr>" + Cell("Total") + Cell("") + GroupCells(t) + Cell("") + Cell(CodesText(t)) +
            "</tr>\n</table>\n";

    html +=
        "<h2>Per hour</h2>\n<table class=\"hours\">\n<tr><th>Hour</th><th>Chips</th>"
        "<th>Yield %</th></tr>\n";
    for (const auto& [hour, g] : stats.hours)
        html += "<tr>" + Cell(hour) + Cell(std::to_string(g.chips)) +
                Cell(OptionalFixed(g.YieldPercent(), 1)) + "</tr>\n";
    html += "</table>\n";

    html +=
        "<h2>NG codes</h2>\n<table class=\"codes\">\n<tr><th>Code</th><th>Count</th>"
        "<th>Meaning</th></tr>\n";
    // The inline style overrides the right alignment that the style sheet gives to cells after the
    // first, since the meaning is running text.
    for (const auto& [code, count] : CodesByCount(t))
        html += "<tr>" + Cell(code) + Cell(std::to_string(count)) +
                "<td style=\"text-align: left\">" + HtmlEscape(CodeMeaningText(stats, code)) +
                "</td></tr>\n";
    html += "</table>\n</body>\n</html>\n";
    return html;
}

}  // namespace kx::records
