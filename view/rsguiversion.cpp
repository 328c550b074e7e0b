#include "view/rsguiversion.h"
const char* RSGuiVersion()
{
    return "0.1.0";
}
