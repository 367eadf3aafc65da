// The settings file "ConfigKxg.ini": which serial port each channel's unit sits on, and how
// many channels the window lays out. The parser here only reads text; the start-up code
// applies what it returns to the channels and the port list.
//
// The rules, as the program has always read the file:
// - the first line is never the heading; the "[Connection]" heading (exact case) opens the
//   section, and every line after it belongs to it;
// - a line starting with TOTDEV (any case) gives the channel count as the first digit found
//   from its sixth character on (none: 0), at most 8;
// - a line starting with DEV (any case) binds the channel named by its fourth character
//   (1 ... 8) to the port after its '=' (blanks and tabs trimmed; a COMn name upper-cased;
//   no '=': an empty name); a DEV line naming no channel 1 ... 8 is ignored;
// - a line ending in CR (a file written on Windows) loses the CR.
//
// The "[Operator]" heading ends the connection section: its lines bind no channel, and a
// later "[Connection]" heading opens the connection section again. The operator's section
// has one reader, ParseOperatorSection below, for the lock as for the production keys.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channels/ChannelRecord.h"

namespace kx {

struct SettingsFileContents {
    // From the last TOTDEV line: 0 ... kChannels. Empty when the file has none.
    std::optional<int> channelCount;
    // ports[c - 1]: the port the last DEV line for channel c bound; empty when none did.
    std::array<std::optional<std::string>, kChannels> ports;
    // The port name of every DEV line that bound a channel, sorted; a port bound twice (the
    // same line for one channel, or one port for two channels) is listed twice.
    std::vector<std::string> portList;
    // The DEV lines naming no channel 1 ... 8, as the file holds them (CR removed), in file
    // order: start-up logs each of them.
    std::vector<std::string> ignoredLines;
    // [Operator] Locked (as ParseOperatorSection reads it): the window lets an operator run,
    // but not change, the job it was started with.
    bool locked = false;
    // The Locked lines whose value is neither 0 nor 1 (each of them locks), as the file
    // holds them (CR removed).
    std::vector<std::string> unclearLockLines;

    // Some DEV line bound a channel.
    bool PortsConfigured() const { return !portList.empty(); }
};

SettingsFileContents ParseSettingsFile(std::string_view text);

// The "[Operator]" section: its heading in any case, on any line (the first too), blanks
// around it allowed; it runs to the next heading of any kind, and every such section of the
// file counts, the later lines winning. Keys in any case, blanks around key and value
// allowed: where, which lot, who, after how many NG chips in a row a socket raises its
// alarm, and whether the job is locked for an operator. "Locked=1" locks and "Locked=0"
// does not; any other value also locks, and is reported, so that a mistyped line never
// leaves a station unlocked. Keys it does not know are left as they are, by the reader and
// by the writer.
struct OperatorSettings {
    std::optional<std::string> station;  // Station=; none: the host name
    std::string lot;                     // Lot=
    std::string operatorName;            // Operator=
    int alarmNg = 3;                     // AlarmNg= 0 ... 1000000 (0: no alarm); else 3
    bool locked = false;                 // Locked=
    // The Locked lines whose value is neither 0 nor 1, as the file holds them (CR removed).
    std::vector<std::string> unclearLockLines;
};
OperatorSettings ParseOperatorSection(std::string_view text);
// text with the section's Station, Lot, Operator and AlarmNg set to settings (the section
// appended when there is none); every other line kept as it is, in the file's line ends. A
// line break inside a value is written as a blank, so a value never makes a line of its own.
std::string WithOperatorSection(std::string_view text, const OperatorSettings& settings);

}  // namespace kx
