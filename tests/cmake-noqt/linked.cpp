/*
 * Needs the QtCore directory itself on the include path, and Qt Core at link time.
 */
#include <QString>
int RSProbe()
{
    return QString("a").size();
}
