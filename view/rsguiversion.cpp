/*
 * Returns the core's RASTRUM_VERSION as the version of the Qt side.
 */
#include "view/rsguiversion.h"

#include "core/base/rsversion.h"

const char* RSGuiVersion()
{
    return RASTRUM_VERSION;
}
