#include "io/rsiosettings.h"

// Until the global settings object carries these, they keep their defaults.
std::string RSIOWICFileTypes() { return {}; }
int32_t RSIOPDFPluginFileType() { return 0; }
bool RSIOImageMagickAvailable() { return false; }
