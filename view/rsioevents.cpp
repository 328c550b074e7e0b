#include "view/rsioevents.h"

#include "io/rastrumio.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <exception>

bool RSIsIOEventType(int type)
{
    return type == RS_EVENT_REFRESH || type == RS_EVENT_IMAGELOADED || type == RS_EVENT_PROGRESS ||
        type == RS_EVENT_IOEND;
}

void RSPostIOEvent(QObject* receiver, int32_t type, std::function<void()> task)
{
    if (!receiver) return;
    QCoreApplication::postEvent(receiver, new TRSIOEvent(type, std::move(task)));
}

bool RSRunIOEvent(QEvent* event)
{
    if (!event || !RSIsIOEventType(event->type())) return false;
    auto* io = dynamic_cast<TRSIOEvent*>(event);
    if (!io) return false;
    // No exception may cross the event loop: a failing task ends here.
    try {
        if (io->Task) io->Task();
    } catch (const std::exception& e) {
        qWarning("background I/O: %s", e.what());
    } catch (...) {
        qWarning("background I/O: unknown error");
    }
    return true;
}

bool TRSIOEventTarget::event(QEvent* e)
{
    return RSRunIOEvent(e) || QObject::event(e);
}
