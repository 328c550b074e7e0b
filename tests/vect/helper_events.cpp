/*
 * Builds Qt mouse and key events and hands them straight to a widget with sendEvent, so its
 * handlers have run by the time a helper returns. Mouse helpers all end in SendMouse, and typed
 * text goes through KeyClick one character at a time.
 */
#include "helper_events.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

void SendMouse(
    QWidget* w, int type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    // p is in widget coordinates; the global position is derived from it so the two agree.
    QMouseEvent e(QEvent::Type(type), QPointF(p), QPointF(w->mapToGlobal(p)), button, buttons, mods);
    QApplication::sendEvent(w, &e);
}

void MousePress(QWidget* w, QPoint p, Qt::KeyboardModifiers mods)
{
    SendMouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton, mods);
}

void MouseRelease(QWidget* w, QPoint p, Qt::KeyboardModifiers mods)
{
    // Qt's held buttons exclude the one just released, hence NoButton here but LeftButton in the
    // press.
    SendMouse(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton, mods);
}

void MouseMove(QWidget* w, QPoint p, Qt::KeyboardModifiers mods, Qt::MouseButtons buttons)
{
    SendMouse(w, QEvent::MouseMove, p, Qt::NoButton, buttons, mods);
}

void MouseClick(QWidget* w, QPoint p, Qt::KeyboardModifiers mods)
{
    MousePress(w, p, mods);
    MouseRelease(w, p, mods);
}

void MouseDoubleClick(QWidget* w, QPoint p)
{
    MouseClick(w, p);
    SendMouse(w, QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
    MouseRelease(w, p);
}

void KeyClick(QWidget* w, int key, Qt::KeyboardModifiers mods, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(w, &release);
}

void TypeText(QWidget* w, const QString& text)
{
    for (QChar c : text) {
        // Letter key codes are the upper-case ones: 'a' gives 65, Qt::Key_A, while the text stays
        // "a" and no Shift is reported.
        const int key = c == QLatin1Char('\n') ? int(Qt::Key_Return) : int(c.toUpper().unicode());
        KeyClick(w, key, Qt::NoModifier, c == QLatin1Char('\n') ? QStringLiteral("\r") : QString(c));
    }
}
