/*
 * Needs the parent of QtCore on the include path; returns 1.
 */
#include <QtCore/QString>
int RSProbe()
{
    return QString("a").size();
}
