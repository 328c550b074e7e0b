// The cursor table of the views.
#include "view/rscursors.h"

#include <QPixmap>

#include <map>

static void RSInitCursorResources()
{
    // The resources live in the gui library; a static build needs them named.
    Q_INIT_RESOURCE(rscursors);
}

namespace {

struct TCursorTable {
    std::map<int32_t, QCursor> Cursors;
    std::map<int32_t, QPixmap> Images;
    bool Loaded = false;
};

TCursorTable& Table()
{
    static TCursorTable t;
    return t;
}

// Hot spot of each resource image (32 x 32); the glyphs centre on (15, 15)
// unless listed here.
QPoint HotSpot(int32_t n)
{
    switch (n) {
    case 1779:
    case 1780:
        return QPoint(11, 11); // the centre of the lens
    case 1783:
        return QPoint(23, 9); // the star of the wand
    case 1784:
        return QPoint(6, 6);
    case 1791:
    case 1792:
        return QPoint(11, 11);
    case 1793:
        return QPoint(8, 8);
    default:
        if (n >= 1794 && n <= 1816 && !(n >= 1811 && n <= 1814)) return QPoint(9, 9);
        return QPoint(15, 15);
    }
}

} // namespace

void RSRegisterViewCursors()
{
    TCursorTable& t = Table();
    if (t.Loaded) return;
    t.Loaded = true;
    RSInitCursorResources();
    for (int32_t n = RSCursorFirst; n <= RSCursorLast; ++n) {
        const QPixmap pm(QStringLiteral(":/rastrum/cursors/RSCURSOR_%1").arg(n));
        if (pm.isNull()) continue;
        const QPoint h = HotSpot(n);
        t.Images[n] = pm;
        t.Cursors[n] = QCursor(pm, h.x(), h.y());
    }
}

bool RSHasCursor(int32_t number)
{
    RSRegisterViewCursors();
    return Table().Cursors.count(number) != 0 || number == RSCursorArrow || number == RSCursorHandPoint;
}

QCursor RSCursor(int32_t number)
{
    RSRegisterViewCursors();
    if (number == RSCursorHandPoint) return QCursor(Qt::PointingHandCursor);
    auto it = Table().Cursors.find(number);
    return it == Table().Cursors.end() ? QCursor(Qt::ArrowCursor) : it->second;
}

void RSSetCursor(int32_t number, const QCursor& cursor)
{
    RSRegisterViewCursors();
    Table().Cursors[number] = cursor;
}

QPixmap RSCursorPixmap(int32_t number)
{
    RSRegisterViewCursors();
    auto it = Table().Images.find(number);
    return it == Table().Images.end() ? QPixmap() : it->second;
}
