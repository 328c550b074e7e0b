/*
 * Carries work to the receiver's thread as custom Qt events that hold a task. RSPostViewEvent
 * queues such an event; the receiver's event() passes it to RSRunIOEvent, which filters by type,
 * runs the task through RSRunViewEventTask and logs what it throws.
 */
#include "view/rsioevents.h"

#include "io/rastrumio.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <exception>

static_assert(RSViewEventRefresh == RS_EVENT_REFRESH && RSViewEventImageLoaded == RS_EVENT_IMAGELOADED &&
    RSViewEventProgress == RS_EVENT_PROGRESS && RSViewEventIOEnd == RS_EVENT_IOEND);

bool RSIsIOEventType(int type)
{
    return type == RSViewEventRefresh || type == RSViewEventImageLoaded || type == RSViewEventProgress ||
        type == RSViewEventIOEnd;
}

bool RSIsViewEventType(int type)
{
    return type == RSViewEventLayoutDone || RSIsIOEventType(type);
}

void RSPostViewEvent(QObject* receiver, int type, std::function<void()> task)
{
    if (!receiver) return;
    // The event has to come from new: postEvent takes ownership and deletes it after delivery.
    QCoreApplication::postEvent(receiver, new TRSViewEvent(type, std::move(task)));
}

bool RSRunViewEventTask(QEvent* event)
{
    if (!event || !RSIsViewEventType(event->type())) return false;
    // The type number alone does not prove the class, so an event of another class with the same
    // number is left unhandled.
    auto* message = dynamic_cast<TRSViewEvent*>(event);
    if (!message) return false;
    if (message->Task) message->Task();
    return true;
}

bool RSRunIOEvent(QEvent* event)
{
    if (!event || !RSIsIOEventType(event->type())) return false;
    // No exception may cross the event loop: a failing task ends here.
    try {
        return RSRunViewEventTask(event);
    } catch (const std::exception& e) {
        qWarning("background I/O: %s", e.what());
    } catch (...) {
        qWarning("background I/O: unknown error");
    }
    // A failed task still counts as handled, so the event does not go on to QObject::event.
    return true;
}

bool TRSIOEventTarget::event(QEvent* e)
{
    return RSRunIOEvent(e) || QObject::event(e);
}
