// The debug log: one dated line per message, appended to a file whose name is
// empty by default (nothing in the library sets it).
#pragma once

#include <string>

// The log file name (UTF-8); empty turns the log off.
std::string RSDebugLogFileName();
void RSSetDebugLogFileName(const std::string& fileName);

// Appends "date time : message" and a line break to the log file when a name is
// set; the file is opened, written and closed for every line. The date is
// "YYYY-MM-DD" and the time "HH:MM:SS" in local time; the line is written in
// the library's 8-bit text encoding (Windows-1252). Failures are ignored.
void DebugLog(const std::string& message);
