// Text helpers of the rastrum command line: JSON strings, letter case.
#pragma once

#include <string>
#include <vector>

namespace rastrumcli {

// A JSON string; bytes that are not UTF-8 become U+FFFD, so every line stays
// valid JSON whatever a file name holds.
std::string JsonString(const std::string& s);
// ASCII letters in lower case.
std::string Lower(std::string s);
// Text as UTF-8: kept when it is UTF-8 already, otherwise read as Latin-1.
std::string TextAsUtf8(const std::string& s);
// The items joined with a separator.
std::string Join(const std::vector<std::string>& items, const std::string& separator);

} // namespace rastrumcli
