/*
 * The qt6/ prefix resolves from the directory that holds qt6, without Qt's own include
 * directories.
 */
#include <qt6/QtCore/qtconfigmacros.h>
int RSProbe()
{
    return 1;
}
