// Delivery of background I/O results on the GUI thread: the tasks a
// TRastrumIO posts through TRSIOView::Post travel as custom events of the
// types 8024 (refresh layout), 8026 (image loaded), 8046 (progress) and 8047
// (end of an I/O operation) and run in the receiver's thread.
#pragma once

#include <QEvent>
#include <QObject>

#include <cstdint>
#include <functional>

class TRSIOEvent : public QEvent {
public:
    TRSIOEvent(int32_t type, std::function<void()> task) : QEvent(QEvent::Type(type)), Task(std::move(task)) { }
    std::function<void()> Task;
};

// True for the four event types of background I/O.
bool RSIsIOEventType(int type);

// Posts task to receiver (never blocks; callable from any thread). Pending
// events die with their receiver.
void RSPostIOEvent(QObject* receiver, int32_t type, std::function<void()> task);

// Runs the task of an I/O event; false for any other event. A view calls it
// first in its event() override.
bool RSRunIOEvent(QEvent* event);

// A receiver of I/O events for objects that are not widgets themselves.
class TRSIOEventTarget : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool event(QEvent* e) override;
};
