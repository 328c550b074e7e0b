// The commands that describe: `info` (what a file says about itself, from a
// parameters-only read) and `formats` (what this build reads and writes).
#pragma once

#include <string>
#include <vector>

namespace rastrumcli {

// Both return the exit status; bad usage raises TUsageError.
int InfoCommand(const std::vector<std::string>& args);
int FormatsCommand(const std::vector<std::string>& args);

} // namespace rastrumcli
