// Pictures of several frames, pages or entries as an outside tool decodes
// them: a Python script prints one line "width height rgba-hex" per picture.
#pragma once

#include "support/oracle.h"

#include <string>
#include <vector>

// Runs script (with the oracle Python) on args and reads the pictures it
// prints, 8-bit RGBA, in order.
std::vector<TOracleImage> OraclePictures(const std::string& script, const std::vector<std::string>& args);

// Every page of a multi-page file as Pillow decodes it (seek(k)), as RGB.
std::vector<TOracleImage> PillowPages(const std::string& file);

// The entries of an icon as Pillow decodes them, in the order of its
// directory (Pillow sorts them by size; they are matched by their offsets).
std::vector<TOracleImage> PillowIconEntries(const std::string& file);

// The rastrum command line of this build.
std::string RastrumProgram();
