// The view's posted messages: custom events of the types 8024 (refresh the
// layout), 8025 (the layout is done), 8026 (image loaded), 8046 (progress) and
// 8047 (end of an I/O operation). Background I/O posts the four I/O types
// through TRSIOView::Post, the view posts 8025 to itself; a message may carry
// a task that runs in the receiver's thread.
#pragma once

#include <QEvent>
#include <QObject>

#include <cstdint>
#include <functional>

// The numbers of the I/O types are those of io/rastrumio.h.
constexpr int RSViewEventRefresh = 8024;
constexpr int RSViewEventLayoutDone = 8025;
constexpr int RSViewEventImageLoaded = 8026;
constexpr int RSViewEventProgress = 8046;
constexpr int RSViewEventIOEnd = 8047;

// A posted message, optionally carrying work for the receiver's thread.
class TRSViewEvent : public QEvent {
public:
    explicit TRSViewEvent(int type, std::function<void()> task = {}) : QEvent(QEvent::Type(type)), Task(std::move(task))
    {
    }
    std::function<void()> Task;
};

// True for the five message types.
bool RSIsViewEventType(int type);
// True for the four types of background I/O.
bool RSIsIOEventType(int type);

// Posts a message to receiver (never blocks; callable from any thread).
// Pending messages die with their receiver.
void RSPostViewEvent(QObject* receiver, int type, std::function<void()> task = {});

// Runs the task a message carries; false for any other event. An exception
// of the task passes on to the caller.
bool RSRunViewEventTask(QEvent* event);

// Runs the task of an I/O message and logs a failing one; false for any other
// event. Receivers other than the view call it first in their event().
bool RSRunIOEvent(QEvent* event);

// A receiver of I/O messages for objects that are not widgets themselves.
class TRSIOEventTarget : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool event(QEvent* e) override;
};
