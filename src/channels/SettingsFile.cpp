// Reading the settings file "ConfigKxg.ini" (the rules are in SettingsFile.h).
#include "channels/SettingsFile.h"

#include <algorithm>
#include <cctype>

namespace kx {

namespace {

std::string Upper(std::string_view s) {
    std::string upper(s);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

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

void ReadConnectionLine(std::string_view line, SettingsFileContents& contents) {
    const std::string upper = Upper(line);
    if (upper.rfind("TOTDEV", 0) == 0) {
        const auto digit = upper.find_first_of("0123456789", 5);
        const int value = digit == std::string::npos ? 0 : upper[digit] - '0';
        contents.channelCount = std::min(value, kChannels);
    } else if (upper.rfind("DEV", 0) == 0) {
        const int channel = upper.size() > 3 ? upper[3] - '0' : -1;
        if (channel < 1 || channel > kChannels) {
            contents.ignoredLines.emplace_back(line);
            return;
        }
        const auto equals = line.find('=');
        std::string name = equals == std::string_view::npos
                               ? std::string()
                               : PortNameOf(Trim(line.substr(equals + 1)));
        contents.portList.push_back(name);
        contents.ports[static_cast<std::size_t>(channel - 1)] = std::move(name);
    }
}

void ReadOperatorLine(std::string_view line, SettingsFileContents& contents) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || Upper(Trim(line.substr(0, equals))) != "LOCKED") return;
    const std::string_view value = Trim(line.substr(equals + 1));
    if (value == "0") {
        contents.locked = false;
        return;
    }
    contents.locked = true;
    if (value != "1") contents.unclearLockLines.emplace_back(line);
}

}  // namespace

SettingsFileContents ParseSettingsFile(std::string_view text) {
    enum class Section { None, Connection, Operator };
    SettingsFileContents contents;
    Lines lines(text);
    std::string_view line;
    lines.Next(line);  // the first line is never the heading
    Section section = Section::None;
    while (lines.Next(line)) {
        if (line == "[Connection]" && section != Section::Connection) {
            section = Section::Connection;
        } else if (line == "[Operator]") {
            section = Section::Operator;
        } else if (section == Section::Connection) {
            ReadConnectionLine(line, contents);
        } else if (section == Section::Operator) {
            ReadOperatorLine(line, contents);
        }
    }
    std::sort(contents.portList.begin(), contents.portList.end());
    return contents;
}

}  // namespace kx
