/*
 * Turns the settings controls and the chip catalogue into aligned lines for people and JSON for
 * scripts. Both table functions collect rows of cells under a header row and hand them to Columns,
 * which measures all rows before it writes the first line. The JSON functions walk the same tables
 * and build one JsonObject per entry, so a new column has to be added in both forms. Cell texts
 * are the same in both, except that the flash size has its unit in the table and is a bare number
 * in JSON.
 */
#include "JobListings.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "JsonText.h"
#include "job/ChipCatalogue.h"

namespace kx::cli {

namespace {

// Rows of cells as lines, each column as wide as its widest cell (counted in characters, so
// that "…" takes one column), two blanks apart; the last column is not padded.
std::vector<std::string> Columns(const std::vector<std::vector<std::string>>& rows) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "…" is three bytes, two
    // of them continuations, so its width is 1.
    auto width = [](const std::string& text) {
        return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    };
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length; widths grows to the longest one, so the index below stays in
        // range.
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], width(row[i]));
    }
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // widths[i] is at least this cell's width, so the unsigned subtraction cannot wrap. A
            // cell of 4 in a column of 7 gets 3 + 2 = 5 blanks.
            if (i + 1 < row.size()) line += std::string(widths[i] - width(row[i]) + 2, ' ');
        }
        lines.push_back(line);
    }
    return lines;
}

// The mask keeps the low byte, so the result has exactly two digits: 10 gives "0x0A", 0x1A3 gives
// "0xA3".
std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

}  // namespace

std::vector<std::string> SettingsTableLines(const SettingsControls& controls) {
    // A freshly constructed SettingsControls supplies the DEFAULT column through the same
    // ControlValue call as the current values, so both are formatted alike.
    const SettingsControls defaults;
    std::vector<std::vector<std::string>> rows{
        {"CONTROL", "ALIAS", "VALUE", "DEFAULT", "ALLOWED", "FIELD", "MEANING"}};
    for (const ControlInfo& c : ControlTable()) {
        rows.push_back({std::string(c.name), std::string(c.alias), ControlValue(controls, c),
                        ControlValue(defaults, c), AllowedValues(c), std::string(c.feeds),
                        std::string(c.meaning)});
    }
    return Columns(rows);
}

std::string SettingsJson(const SettingsControls& controls, bool oneLine) {
    const SettingsControls defaults;
    std::string json = "[";
    const std::string before = oneLine ? "" : "\n    ";
    for (const ControlInfo& c : ControlTable()) {
        // A size above 1 means an object already follows the "[", so a comma is due. On one line
        // the separator is ", "; otherwise it is a comma, a line break and four blanks.
        json += (json.size() > 1 ? "," + (oneLine ? std::string(" ") : before) : before) +
                JsonObject()
                    .Text("control", c.name)
                    .Text("alias", c.alias)
                    .Text("value", ControlValue(controls, c))
                    .Text("default", ControlValue(defaults, c))
                    .Text("allowed", AllowedValues(c))
                    .Text("field", c.feeds)
                    .Text("meaning", c.meaning)
                    .Str();
    }
    return json + (oneLine ? "]" : "\n  ]");
}

std::vector<std::string> ChipTableLines() {
    std::vector<std::vector<std::string>> rows{{"NAME", "SERIES", "FLASH", "EEP", "CODE"}};
    for (const ChipRow& chip : kChips) {
        rows.push_back({std::string(chip.name), kSeriesName, std::to_string(chip.flashKB) + " KB",
                        "0", Hex2(chip.chipCode)});
    }
    return Columns(rows);
}

std::string ChipsJson() {
    std::string json = "{\"chips\": [";
    for (const ChipRow& chip : kChips) {
        // The text ends in "[" only before the first chip; after that it ends in the "}" of the
        // previous object.
        json += (json.back() == '[' ? "\n  " : ",\n  ") + JsonObject()
                                                              .Text("name", chip.name)
                                                              .Text("series", kSeriesName)
                                                              .Number("flash_kb", chip.flashKB)
                                                              .Number("eep_bytes", 0)
                                                              .Text("code", Hex2(chip.chipCode))
                                                              .Str();
    }
    return json + "\n]}\n";
}

std::string UnknownChipText(const std::string& name) {
    std::string text = "unknown chip " + name + "; the closest catalogue names:";
    for (const std::string_view close : ClosestChipNames(name)) text += " " + std::string(close);
    return text + " (kxcli chips lists them all)";
}

}  // namespace kx::cli
