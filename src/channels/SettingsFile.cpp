// Reading the settings file "ConfigKxg.ini" (the rules are in SettingsFile.h).
#include "channels/SettingsFile.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace kx {

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 127 can be. The length stays the same, so a position in the result is also a
// position in s.
std::string Upper(std::string_view s) {
    std::string upper(s);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// The result is a view into the caller's text and lives no longer than that text.
std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// A Windows-style COMn name is written upper-case so that dev2=com7 binds COM7; a device
// path keeps its case.
std::string PortNameOf(std::string_view value) {
    std::string upper = Upper(value);
    // The size test keeps a bare "com" as written: all_of is true for an empty range, so without
    // it the name would pass as a COMn name.
    if (upper.size() > 3 && upper.compare(0, 3, "COM") == 0 &&
        std::all_of(upper.begin() + 3, upper.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return upper;
    }
    return std::string(value);
}

// The lines of a text as a stream reads them one by one: split at LF, no empty line after a
// final LF, and one CR at the end of a line dropped.
class Lines {
  public:
    explicit Lines(std::string_view text) : text_(text) {}
    // Each line is a view into the text given to the constructor. For "a\r\n\nb" the calls give
    // "a", an empty line and "b", then false, which leaves line unchanged.
    bool Next(std::string_view& line) {
        if (at_ >= text_.size()) return false;
        const auto end = text_.find('\n', at_);
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
        line = text_.substr(at_, stop - at_);
        at_ = end == std::string_view::npos ? text_.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// A section heading: "[name]", blanks around it allowed.
bool IsHeading(std::string_view line) {
    const std::string_view t = Trim(line);
    // The size test comes first because front and back are undefined on an empty view.
    return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

bool IsOperatorHeading(std::string_view line) { return Upper(Trim(line)) == "[OPERATOR]"; }

void ReadConnectionLine(std::string_view line, SettingsFileContents& contents) {
    const std::string upper = Upper(line);
    if (upper.rfind("TOTDEV", 0) == 0) {
        // Only one digit counts: "TotDev=4" gives 4, "TotDev=12" gives 1, and 9 is cut to
        // kChannels below.
        const auto digit = upper.find_first_of("0123456789", 5);
        const int value = digit == std::string::npos ? 0 : upper[digit] - '0';
        contents.channelCount = std::min(value, kChannels);
    } else if (upper.rfind("DEV", 0) == 0) {
        // A character that is no digit needs no test of its own, since it falls outside the range:
        // '=' gives 13, and a bare "DEV" gives -1. Characters after the fourth are not looked at,
        // so "Dev12=COM3" binds channel 1.
        const int channel = upper.size() > 3 ? upper[3] - '0' : -1;
        if (channel < 1 || channel > kChannels) {
            contents.ignoredLines.emplace_back(line);
            return;
        }
        const auto equals = line.find('=');
        std::string name = equals == std::string_view::npos
                               ? std::string()
                               : PortNameOf(Trim(line.substr(equals + 1)));
        // The list takes a copy before the next line moves name away, so the two lines cannot
        // change places. A second line for the same channel replaces its entry in ports but adds
        // another one here.
        contents.portList.push_back(name);
        contents.ports[static_cast<std::size_t>(channel - 1)] = std::move(name);
    }
}

}  // namespace

// Reads the text twice: the loop here collects the connection lines, then ParseOperatorSection
// goes over the whole text again, first line included, for the lock.
SettingsFileContents ParseSettingsFile(std::string_view text) {
    enum class Section { None, Connection, Other };
    SettingsFileContents contents;
    Lines lines(text);
    std::string_view line;
    lines.Next(line);  // the first line is never the connection heading
    Section section = Section::None;
    while (lines.Next(line)) {
        // The heading is compared untrimmed, so one with blanks around it does not open the
        // section. Headings other than the operator's do not close it either; they reach
        // ReadConnectionLine, which passes over lines starting with neither prefix.
        if (line == "[Connection]" && section != Section::Connection) {
            section = Section::Connection;
        } else if (IsOperatorHeading(line)) {
            section = Section::Other;
        } else if (section == Section::Connection) {
            ReadConnectionLine(line, contents);
        }
    }
    // The order is that of the characters, not of the port numbers: COM10 comes before COM2.
    std::sort(contents.portList.begin(), contents.portList.end());
    // The lock comes from the one reader of the operator's section.
    OperatorSettings operatorSettings = ParseOperatorSection(text);
    contents.locked = operatorSettings.locked;
    contents.unclearLockLines = std::move(operatorSettings.unclearLockLines);
    return contents;
}

namespace {

// "Key = value": the key upper-cased and the value trimmed; false without '='.
bool KeyValue(std::string_view line, std::string& key, std::string_view& value) {
    // The first '=' splits the line, so a value may hold more of them: "Lot=A=7" gives the key LOT
    // and the value "A=7".
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = Upper(Trim(line.substr(0, eq)));
    value = Trim(line.substr(eq + 1));
    return true;
}

std::string OneLine(std::string_view value) {
    // Trimming comes before the line breaks are replaced, so a break at the end of a value leaves
    // a blank, which KeyValue trims when the file is read again.
    std::string text(Trim(value));
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

}  // namespace

OperatorSettings ParseOperatorSection(std::string_view text) {
    OperatorSettings settings;
    Lines lines(text);
    std::string_view line;
    bool inSection = false;
    while (lines.Next(line)) {
        if (IsHeading(line)) {
            inSection = IsOperatorHeading(line);
            continue;
        }
        std::string key;
        std::string_view value;
        if (!inSection || !KeyValue(line, key, value)) continue;
        if (key == "STATION") {
            // An empty value clears the station, even one set by an earlier line.
            settings.station = value.empty() ? std::nullopt : std::optional(std::string(value));
        } else if (key == "LOT") {
            settings.lot = value;
        } else if (key == "OPERATOR") {
            settings.operatorName = value;
        } else if (key == "ALARMNG") {
            // At most seven digits reach stoi, so it can neither throw nor overflow. "0000005"
            // gives 5; "-1", or a number of eight digits, falls back to the default.
            const bool digits = !value.empty() && value.size() <= 7 &&
                                std::all_of(value.begin(), value.end(),
                                            [](char c) { return c >= '0' && c <= '9'; });
            const int n = digits ? std::stoi(std::string(value)) : -1;
            // The fallback is the default and not the value of an earlier line: "AlarmNg=5"
            // followed by "AlarmNg=x" gives 3.
            settings.alarmNg = n >= 0 && n <= 1000000 ? n : OperatorSettings{}.alarmNg;
        } else if (key == "LOCKED") {
            // Only 0 unlocks: any other value locks, and is reported, so that a mistyped
            // line never leaves a station unlocked.
            settings.locked = value != "0";
            // The value is compared as text, so "00" and an empty value are listed as well. A line
            // stays listed even when a later Locked line decides the lock.
            if (value != "0" && value != "1") settings.unclearLockLines.emplace_back(line);
        }
    }
    return settings;
}

// Copies the text line by line into out. Within the section, the first line of a wanted key is
// replaced where it stands, and keys not met are added at the section's end. Locked is not among
// the wanted keys, so its line is copied like any other.
std::string WithOperatorSection(std::string_view text, const OperatorSettings& settings) {
    // Lines drops the line ends, so one is chosen for the whole output: a single CRLF anywhere
    // makes every line end in CRLF. The last line gets an end even if it had none.
    const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    // The first of each pair must be upper-case, as KeyValue returns its keys that way. No station
    // is written as "Station=", which the reader turns back into none.
    const std::vector<std::pair<std::string, std::string>> wanted = {
        {"STATION", "Station=" + OneLine(settings.station.value_or(""))},
        {"LOT", "Lot=" + OneLine(settings.lot)},
        {"OPERATOR", "Operator=" + OneLine(settings.operatorName)},
        {"ALARMNG", "AlarmNg=" + std::to_string(settings.alarmNg)},
    };
    std::vector<bool> written(wanted.size(), false);
    // Returns the lines of the keys not yet written and marks them as written, so each key is put
    // out once.
    auto missing = [&] {
        std::string block;
        for (std::size_t i = 0; i < wanted.size(); ++i)
            if (!written[i]) {
                block += wanted[i].second + eol;
                written[i] = true;
            }
        return block;
    };
    std::string out;
    Lines lines(text);
    std::string_view line;
    bool inSection = false;
    bool sawSection = false;
    while (lines.Next(line)) {
        if (IsHeading(line)) {
            // This must come before the heading is copied, or the added keys would land in the
            // next section.
            if (inSection) out += missing();
            inSection = IsOperatorHeading(line) && !sawSection;
            sawSection = sawSection || inSection;
            out += std::string(line) + eol;
            continue;
        }
        std::string key;
        std::string_view value;
        if (inSection && KeyValue(line, key, value)) {
            const auto it = std::find_if(wanted.begin(), wanted.end(),
                                         [&](const auto& w) { return w.first == key; });
            if (it != wanted.end()) {
                const auto i = static_cast<std::size_t>(it - wanted.begin());
                if (!written[i]) out += it->second + eol;  // a second copy of a key goes
                written[i] = true;
                continue;
            }
        }
        out += std::string(line) + eol;
    }
    // The section ran to the end of the text, so no heading has triggered the addition.
    if (inSection) out += missing();
    if (!sawSection) {
        // A blank line sets the new section apart; an empty text gets none.
        if (!out.empty()) out += eol;
        out += "[Operator]" + eol + missing();
    }
    return out;
}

}  // namespace kx
