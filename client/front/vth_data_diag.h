// Start-up's report of the game executable's version, with the file reader as a seam.
#pragma once

#include <cstdint>
#include <vector>

// Reads a whole loose file of the game folders; false when no folder has it.
using vth_loose_reader_t = bool (*)(const char *name, std::vector<uint8_t> &bytes);

// Prints the "VTH " lines for "Vorthane.exe", else "vorn.exe", read through read.
void VTH_ReportExecutableVersion(vth_loose_reader_t read);
