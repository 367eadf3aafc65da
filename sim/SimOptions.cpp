// kxsim's option parser.
#include "sim/SimOptions.h"

#include <cstdlib>
#include <functional>
#include <optional>

namespace kxsim {

// Turns kxsim's arguments into a SimOptions holding one UnitConfig per unit. ParseSimArgs walks
// the arguments once, left to right, so a later setting can overwrite an earlier one. Options that
// name a unit go through ForUnits, which resolves "C" or "all" and hands the remaining text to
// ApplyFault, ApplyChip, ApplyResults or a small lambda. Errors travel back as text, empty meaning
// success, and the first one ends the parse with earlier settings left in place. The usage text
// repeats limits and names that the parser checks, so the two have to change together.
const char* const kSimUsage =
    "usage: kxsim [options]\n"
    "  --units N              simulated units (1-8, default 8)\n"
    "  --write-ini DIR        write DIR/ConfigKxg.ini binding the units to channels 1..N\n"
    "  --print-env            print a KORVEX_EXTRA_PORTS=... line after the device paths\n"
    "  --pace                 hold both directions to 1,000,000 baud 8N2\n"
    "  --seconds S            stop after S seconds (default: until SIGINT/SIGTERM)\n"
    "  --stats                at exit, print the bytes each unit received and sent to stderr\n"
    "  --firmware-out DIR     write the firmware each unit received, unmasked, to\n"
    "                         DIR/unitN.fw when its upgrade closes and at exit\n"
    "  --name NAME            identification name of every unit (default Korvex200QTS)\n"
    "  --name-of C=NAME       identification name of unit C\n"
    "  --marker C             unit C puts the marker \"QJ\" in its identification\n"
    "  --chip C:SPEC[,SPEC]   blank | not-blank | protected=none|write|read|both | absent\n"
    "                         | uid=24 hex digits | flash-kb=N | code=N\n"
    "  --fault C:SPEC[,SPEC]  silent-from=K | drop=SEL | corrupt=SEL | status=SEL:CODE\n"
    "                         | delay=TICKS | delay=SEL:TICKS | hangup=SEL | chunks=N | noise\n"
    "                         SEL: K (the K-th request, from 1) | KIND | KIND#N\n"
    "                         KIND: sync settings data program blank erase verify id\n"
    "                               read-address read read-eep start fw-block fw-finish\n"
    "  --results C:R[,R]      off-line results in turn: ok | ng | rp | a status code\n"
    "  --chips C:N            chips per off-line run (default: once through the results)\n"
    "  --chip-ticks C:N       10 ms ticks per chip (default 0: as fast as the line takes)\n"
    "  --start-mid-frame C:N  after each off-line start request, the first N bytes unit C\n"
    "                         sends are lost: the program joins the line inside a report\n"
    "  --drop-delimiter C:K   the K-th 0xC0 byte unit C sends (from 1) is lost\n"
    "  --double-delimiter C:K the K-th 0xC0 byte unit C sends goes out twice\n"
    "  --quiet, -q            no notes on stderr about units that hung up\n"
    "  --version              print the version and end\n"
    "  --help, -h             show this text\n"
    "  C is a unit number 1-8 or \"all\".\n";

namespace {

// Reads the whole string as decimal, or as hex after 0x or 0X; an empty text, a sign, a space or
// any trailing character gives nullopt. A leading zero does not mean octal, so "010" is 10, and a
// bare "0x" fails because the prefix needs a digit after it.
std::optional<std::uint64_t> Number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    int base = 10;
    std::size_t at = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        at = 2;
    }
    std::uint64_t v = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        // Testing after each digit keeps v within 32 bits before the next multiplication, so the
        // 64-bit sum cannot wrap however long the text is, and callers can cast the result to
        // uint32_t without loss.
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    return v;
}

// Returns one part more than there are separators, empty parts included: "a,,b" gives "a", "" and
// "b", and an empty text gives one empty part. The Apply functions therefore see a stray comma as
// an empty item and reject it.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(sep, from);
        // When at is npos the count is far larger than the text, and substr stops at the end, so
        // the last part needs no case of its own.
        parts.push_back(text.substr(from, at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// A plain number is tried first and selects by position among all requests: "3" is the third
// request. Otherwise the text is a kind name, with an optional count within that kind: "erase#2"
// is the second erase.
std::optional<RequestMatch> Selector(const std::string& text) {
    RequestMatch m;
    if (const auto k = Number(text)) {
        // Zero is refused here and after '#' because RequestMatch::Matches reads 0 as "not set";
        // "erase#0" would otherwise match every erase.
        if (*k == 0) return std::nullopt;
        m.ordinal = static_cast<std::uint32_t>(*k);
        return m;
    }
    const std::size_t hash = text.find('#');
    m.kind = KindFromName(text.substr(0, hash));
    if (!m.kind) return std::nullopt;
    if (hash != std::string::npos) {
        const auto n = Number(text.substr(hash + 1));
        if (!n || *n == 0) return std::nullopt;
        m.nth = static_cast<std::uint32_t>(*n);
    }
    return m;
}

// Splits "C:rest" or "C=rest" and applies fn to every unit C names.
std::string ForUnits(const std::string& value, char sep, SimOptions& options,
                     const std::function<std::string(const std::string&, UnitConfig&)>& fn) {
    // Only the first separator splits, so later ones stay in rest: "2:status=erase:7" gives unit 2
    // and the spec "status=erase:7".
    const std::size_t at = value.find(sep);
    if (at == std::string::npos)
        return "expected C" + std::string(1, sep) + "... in \"" + value + "\"";
    const std::string who = value.substr(0, at), rest = value.substr(at + 1);
    int first = 1, last = 8;
    if (who != "all") {
        const auto c = Number(who);
        // The limit is 8 whatever --units says, so a unit can be configured before or after
        // --units without changing the outcome.
        if (!c || *c < 1 || *c > 8) return "unit \"" + who + "\" is not 1-8 or all";
        first = last = static_cast<int>(*c);
    }
    // fn parses the spec anew for each unit. The index c - 1 is not range-checked, so
    // options.configs must hold 8 entries.
    for (int c = first; c <= last; ++c) {
        const std::string error = fn(rest, options.configs[static_cast<std::size_t>(c - 1)]);
        if (!error.empty()) return error;
    }
    return {};
}

}  // namespace

std::string ApplyFault(const std::string& spec, UnitConfig& config) {
    // Each item changes config as soon as it is parsed, so items before a bad one have already
    // taken effect when the error is returned. Repeated scalar settings overwrite each other,
    // while rules in config.faults add up.
    for (const std::string& item : Split(spec, ',')) {
        const std::size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        // An item without '=' keeps an empty value, which Number and Selector both reject, so
        // "drop" alone is an error.
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        const std::string bad = "bad fault \"" + item + "\"";
        if (key == "noise" && eq == std::string::npos) {
            config.noise = true;
        } else if (key == "silent-from") {
            const auto k = Number(value);
            // HandlePacket takes a silentFrom of 0 as "never silent", so 0 is no valid request
            // number here.
            if (!k || *k == 0) return bad;
            config.silentFrom = static_cast<std::uint32_t>(*k);
        } else if (key == "chunks") {
            const auto k = Number(value);
            // TakeOutput reads a chunkSize of 0 as "no limit", so 0 cannot be asked for as a size.
            if (!k || *k == 0) return bad;
            config.chunkSize = static_cast<std::size_t>(*k);
        } else if (key == "drop" || key == "corrupt" || key == "hangup") {
            const auto m = Selector(value);
            if (!m) return bad;
            FaultRule rule;
            rule.match = *m;
            rule.action = key == "drop"      ? FaultAction::Drop
                          : key == "corrupt" ? FaultAction::Corrupt
                                             : FaultAction::Hangup;
            config.faults.push_back(rule);
        } else if (key == "status" || key == "delay") {
            // The text after the last colon is the code or tick count, the text before it the
            // selector: "status=erase#2:7" forces code 7 on the second erase.
            const std::size_t colon = value.rfind(':');
            // A delay without a colon sets the base delay and adds no rule. HandlePacket adds the
            // ticks of matching rules to it, so "delay=2,delay=erase:5" makes erase replies wait 7
            // ticks.
            if (key == "delay" && colon == std::string::npos) {
                const auto t = Number(value);
                if (!t) return bad;
                config.replyDelay = static_cast<std::uint32_t>(*t);
                continue;
            }
            if (colon == std::string::npos) return bad;
            const auto m = Selector(value.substr(0, colon));
            const auto v = Number(value.substr(colon + 1));
            // A status has to fit the single payload byte of a status reply; a tick count may use
            // the full 32 bits.
            if (!m || !v || (key == "status" && *v > 255)) return bad;
            FaultRule rule;
            rule.match = *m;
            if (key == "status") {
                rule.action = FaultAction::Status;
                rule.status = static_cast<std::uint8_t>(*v);
            } else {
                rule.action = FaultAction::Delay;
                rule.ticks = static_cast<std::uint32_t>(*v);
            }
            config.faults.push_back(rule);
        } else {
            return bad;
        }
    }
    return {};
}

std::string ApplyChip(const std::string& spec, UnitConfig& config) {
    for (const std::string& item : Split(spec, ',')) {
        const std::size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        const std::string bad = "bad chip setting \"" + item + "\"";
        // The three words without a value are compared with the whole item, so "blank=1" matches
        // none of them and ends as a bad setting.
        if (item == "blank") {
            config.chip.blank = true;
        } else if (item == "not-blank") {
            config.chip.blank = false;
        } else if (item == "absent") {
            config.chip.present = false;
        } else if (key == "protected") {
            if (value != "none" && value != "write" && value != "read" && value != "both")
                return bad;
            // One value sets both flags, so a later protected= item replaces the earlier state
            // entirely: "protected=read" also clears write protection.
            config.chip.writeProtected = value == "write" || value == "both";
            config.chip.readProtected = value == "read" || value == "both";
        } else if (key == "uid") {
            // Checking the length first means each substr below yields a full pair of digits.
            if (value.size() != 24) return bad;
            for (std::size_t i = 0; i < 12; ++i) {
                // The added prefix makes Number read the pair as hex: "4B" becomes "0x4B", which
                // is 75. A character that is no hex digit fails there.
                const auto b = Number("0x" + value.substr(2 * i, 2));
                if (!b) return bad;
                config.chip.uid[i] = static_cast<std::uint8_t>(*b);
            }
            // This flag makes the SimUnit constructor take these bytes instead of the ones it
            // derives from the unit number.
            config.chip.uidSet = true;
        } else if (key == "flash-kb") {
            const auto v = Number(value);
            // A value of 0 is accepted; FlashRange then applies no size limit of the simulated
            // chip.
            if (!v || *v > 4096) return bad;
            config.chip.flashKB = static_cast<std::uint32_t>(*v);
        } else if (key == "code") {
            const auto v = Number(value);
            // Any accepted value, 0 included, switches on the chip type comparison in ChipAccess,
            // which is skipped for a negative chipCode.
            if (!v || *v > 255) return bad;
            config.chip.chipCode = static_cast<int>(*v);
        } else {
            return bad;
        }
    }
    return {};
}

std::string ApplyResults(const std::string& spec, UnitConfig& config) {
    // The list is built aside and assigned at the end, so a bad item leaves the previous results
    // untouched and a good list replaces them instead of extending them.
    std::vector<std::uint8_t> results;
    for (const std::string& item : Split(spec, ',')) {
        if (item == "ok") {
            results.push_back(Status::Done);
        } else if (item == "ng") {
            results.push_back(Status::DataCheckError);
        } else if (item == "rp") {
            results.push_back(Status::ReadProtectNotSet);
        } else {
            const auto v = Number(item);
            if (!v || *v > 255) return "bad result \"" + item + "\"";
            results.push_back(static_cast<std::uint8_t>(*v));
        }
    }
    config.results = results;
    return {};
}

std::string ParseSimArgs(const std::vector<std::string>& args, SimOptions& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Advances i past the value, so the loop does not read it as an option. The reference a
        // stays bound to the option's own element and still names it in later messages. A value
        // starting with "--" is taken as it is.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        std::string error;
        // Parsing goes on after this flag, so a wrong argument further along still returns an
        // error.
        if (a == "--help" || a == "-h") {
            options.help = true;
        } else if (a == "--version") {
            options.version = true;
        } else if (a == "--quiet" || a == "-q") {
            options.quiet = true;
        } else if (a == "--print-env") {
            options.printEnv = true;
        } else if (a == "--pace") {
            options.pace = true;
        } else if (a == "--stats") {
            options.stats = true;
        } else if (a == "--units" || a == "--seconds" || a == "--write-ini" || a == "--name" ||
                   a == "--name-of" || a == "--marker" || a == "--chip" || a == "--fault" ||
                   a == "--results" || a == "--chips" || a == "--chip-ticks" ||
                   a == "--start-mid-frame" || a == "--drop-delimiter" ||
                   a == "--double-delimiter" || a == "--firmware-out") {
            if (!value(v)) return a + " needs a value";
            if (a == "--units") {
                const auto n = Number(v);
                if (!n || *n < 1 || *n > 8) return "--units takes 1 to 8";
                options.units = static_cast<int>(*n);
            } else if (a == "--seconds") {
                char* end = nullptr;
                options.seconds = std::strtod(v.c_str(), &end);
                // strtod leaves end at the start when it found no number and before any trailing
                // text, so "abc" and "5s" both fail while "1.5" passes.
                if (end == v.c_str() || *end != '\0' || options.seconds < 0)
                    return "--seconds takes a number of seconds";
            } else if (a == "--write-ini") {
                options.iniDir = v;
            } else if (a == "--firmware-out") {
                options.firmwareDir = v;
            } else if (a == "--name") {
                // This overwrites the name of every unit, so a --name-of has to come after --name
                // to survive.
                for (UnitConfig& c : options.configs) c.name = v;
            } else if (a == "--name-of") {
                error = ForUnits(v, '=', options, [](const std::string& name, UnitConfig& c) {
                    c.name = name;
                    return std::string();
                });
            } else if (a == "--marker") {
                // ForUnits insists on a separator, which this option's value lacks; the added
                // colon turns "3" into "3:" with an empty rest.
                error = ForUnits(v + ":", ':', options, [](const std::string&, UnitConfig& c) {
                    c.marker = true;
                    return std::string();
                });
            } else if (a == "--chip") {
                error = ForUnits(v, ':', options, ApplyChip);
            } else if (a == "--fault") {
                error = ForUnits(v, ':', options, ApplyFault);
            } else if (a == "--results") {
                error = ForUnits(v, ':', options, ApplyResults);
            } else {
                error = ForUnits(v, ':', options, [&a](const std::string& n, UnitConfig& c) {
                    const auto k = Number(n);
                    if (!k) return a + " takes C:N";
                    // The last branch is the fallback: an option added to the list of value-taking
                    // options without its own case ends up here and writes doubleDelimiter.
                    std::uint32_t& field = a == "--chips"             ? c.chips
                                           : a == "--chip-ticks"      ? c.ticksPerChip
                                           : a == "--start-mid-frame" ? c.startMidFrame
                                           : a == "--drop-delimiter"  ? c.dropDelimiter
                                                                      : c.doubleDelimiter;
                    field = static_cast<std::uint32_t>(*k);
                    return std::string();
                });
            }
        } else {
            return "unknown option \"" + a + "\"";
        }
        if (!error.empty()) return error;
    }
    return {};
}

}  // namespace kxsim
