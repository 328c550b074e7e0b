// Version of the Qt side of the library.
#pragma once
const char* RSGuiVersion();
