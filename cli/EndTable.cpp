/*
 * Builds the plain text a person reads at a terminal: the ports with the channels bound to them,
 * and the table of results per channel. PortLines sorts with NaturalLess, while EndTable sets its
 * columns with Pad and PadLeft. Nothing is kept between calls, and printing the returned text is
 * left to the caller.
 */
#include "EndTable.h"

#include <algorithm>
#include <cstdio>

namespace kx::cli {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Left-aligned in width characters (a longer text stands whole).
std::string Pad(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string PadLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            // Compare the digit runs by value: without leading zeros, the longer is larger.
            std::size_t ei = i, ej = j;
            while (ei < a.size() && IsDigit(a[ei])) ++ei;
            while (ej < b.size() && IsDigit(b[ej])) ++ej;
            // The last digit of a run stays even when it is a zero, so "000" counts as the single
            // digit 0 and not as an empty run.
            std::size_t zi = i, zj = j;
            while (zi + 1 < ei && a[zi] == '0') ++zi;
            while (zj + 1 < ej && b[zj] == '0') ++zj;
            if (ei - zi != ej - zj) return ei - zi < ej - zj;
            // With equal lengths, text order is number order, so no run is converted to an integer
            // and none can overflow.
            const int cmp = a.compare(zi, ei - zi, b, zj, ej - zj);
            if (cmp != 0) return cmp < 0;
            i = ei;
            j = ej;
            continue;
        }
        // Bytes compare unsigned, so UTF-8 text sorts after ASCII whether or not the platform's
        // char is signed.
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // At least one name is used up here, and that one goes first: "COM" before "COM1".
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return a < b;  // equal by value ("COM07" and "COM7"): a fixed order all the same
}

std::vector<std::string> PortLines(const std::vector<std::string>& ports,
                                   const std::vector<std::string>& boundTo) {
    std::vector<std::string> sorted = ports;
    std::stable_sort(sorted.begin(), sorted.end(), NaturalLess);
    std::vector<std::string> lines;
    for (const std::string& port : sorted) {
        std::string channels;
        for (std::size_t c = 0; c < boundTo.size(); ++c) {
            // An unbound channel has an empty name in boundTo, which an empty port must not match.
            // With {"COM3", "", "COM3"}, COM3 gets "channel 1, 3".
            if (port.empty() || boundTo[c] != port) continue;
            channels += (channels.empty() ? "channel " : ", ") + std::to_string(c + 1);
        }
        lines.push_back(port + "\t" + (channels.empty() ? "not bound" : channels));
    }
    return lines;
}

std::string EndTable(const std::vector<EndRow>& rows, bool colour) {
    // The columns of the demo's table: %-8s %-14s %-14s %-10s %-10s %5s %5s.
    std::string text = "\n" + Pad("Channel", 8) + " " + Pad("Port", 14) + " " + Pad("Unit", 14) +
                       " " + Pad("Operation", 10) + " " + Pad("Result", 10) + " " +
                       PadLeft("OK", 5) + " " + PadLeft("NG", 5) + "\n";
    for (const EndRow& row : rows) {
        std::string result = Pad(row.result, 10);
        if (colour) {
            const char* on = row.result == "ok" ? "\x1b[32m" : "\x1b[31m";
            // Pad never shortens, so the substr start is in range. For "ok" it yields the 8 blanks
            // that follow the colour reset.
            result = on + row.result + "\x1b[0m" + result.substr(row.result.size());
        }
        text += Pad(std::to_string(row.channel), 8) + " " + Pad(row.port, 14) + " " +
                Pad(row.unit, 14) + " " + Pad(row.operation, 10) + " " + result + " " +
                PadLeft(std::to_string(row.ok), 5) + " " + PadLeft(std::to_string(row.ng), 5) +
                "\n";
    }
    return text;
}

}  // namespace kx::cli
