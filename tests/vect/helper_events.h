// Synthetic input for the widget tests: mouse presses, moves and releases,
// double clicks and key presses sent straight to a widget.
#pragma once

#include <QPoint>
#include <QString>

class QWidget;

void SendMouse(QWidget* w, int type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons,
    Qt::KeyboardModifiers mods = Qt::NoModifier);
void MousePress(QWidget* w, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier);
void MouseRelease(QWidget* w, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier);
// A move; buttons says which are held.
void MouseMove(
    QWidget* w, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButtons buttons = Qt::LeftButton);
void MouseClick(QWidget* w, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier);
// Press, release, double click, release: the order the platform delivers.
void MouseDoubleClick(QWidget* w, QPoint p);
// A key press and release; text is what the key types.
void KeyClick(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString());
// Each character typed as its own key.
void TypeText(QWidget* w, const QString& text);
