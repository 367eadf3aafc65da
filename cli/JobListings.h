// kxcli's listings of the job's parts: the settings controls with their values, and the chip
// catalogue. Plain lines for people, JSON for scripts.
#pragma once

#include <string>
#include <vector>

#include "job/SettingsControls.h"

namespace kx::cli {

// The settings table: control, alias, value, default, allowed values, JobSettings field and
// meaning, one line per control after a header, in columns.
std::vector<std::string> SettingsTableLines(const SettingsControls& controls);
// The same as a JSON array of objects: one object a line, indented for the summary, or all on
// one line for an event.
std::string SettingsJson(const SettingsControls& controls, bool oneLine = false);

// The chip catalogue: name, series, flash, EEP and chip code, one line per chip after a header.
std::vector<std::string> ChipTableLines();
// The same as a JSON array of objects.
std::string ChipsJson();

// Why a --chip name is unknown, with the catalogue names closest to it.
std::string UnknownChipText(const std::string& name);

}  // namespace kx::cli
