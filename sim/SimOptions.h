// The command line of kxsim: how many units, their names, chips, faults and production.
#pragma once

#include <string>
#include <vector>

#include "sim/SimUnit.h"

namespace kxsim {

struct SimOptions {
    int units = 8;
    std::vector<UnitConfig> configs = std::vector<UnitConfig>(8);
    std::string iniDir;       // --write-ini DIR
    bool printEnv = false;    // --print-env
    bool pace = false;        // --pace: both directions at 1,000,000 baud, 11 bits a byte
    bool stats = false;       // --stats: bytes each unit received and sent, at exit
    double seconds = 0;       // --seconds S; 0: until SIGINT or SIGTERM
    std::string firmwareDir;  // --firmware-out DIR
    bool help = false;
    bool version = false;  // --version
    bool quiet = false;    // --quiet: no notes on stderr about units hanging up
};

// Parses the arguments after the program name. Returns an error text, empty on success.
std::string ParseSimArgs(const std::vector<std::string>& args, SimOptions& options);

// One unit setting in the option syntax, applied to config: the text after "C:" of
// --fault, --chip, --results, --chips or --chip-ticks. Returns an error text, empty on success.
std::string ApplyFault(const std::string& spec, UnitConfig& config);
std::string ApplyChip(const std::string& spec, UnitConfig& config);
std::string ApplyResults(const std::string& spec, UnitConfig& config);

extern const char* const kSimUsage;

}  // namespace kxsim
