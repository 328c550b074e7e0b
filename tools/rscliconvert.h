// The commands that write pictures: `convert` and `resize`, for one input
// and one output, or several inputs and an output folder.
#pragma once

#include <string>
#include <vector>

namespace rastrumcli {

// Returns the exit status; bad usage raises TUsageError, --help THelpRequest.
int ConvertCommand(const std::vector<std::string>& args);
int ResizeCommand(const std::vector<std::string>& args);

} // namespace rastrumcli
