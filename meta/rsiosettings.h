// The global settings the I/O subsystem reads, in one place.
#pragma once

#include <string>
#include <cstdint>

// Semicolon-separated star-dot patterns routed to the platform's imaging
// component ("-" switches its recognisers off).
std::string RSIOWICFileTypes();
// File-type id of an installed PDF reader plug-in, 0 when none.
int32_t RSIOPDFPluginFileType();
// Whether the ImageMagick bridge is loaded.
bool RSIOImageMagickAvailable();
