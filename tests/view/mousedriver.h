// Synthetic mouse and key events sent to a real widget, as a user's hand
// would produce them (positions in widget pixels).
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

struct TMouseDriver {
    QWidget& W;
    Qt::MouseButtons Held = Qt::NoButton;

    void Send(QEvent::Type t, QPointF p, Qt::MouseButton b, Qt::KeyboardModifiers m)
    {
        QMouseEvent e(t, p, W.mapToGlobal(p), b, Held, m);
        QApplication::sendEvent(&W, &e);
    }
    void Press(int x, int y, Qt::KeyboardModifiers m = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton)
    {
        Held |= b;
        Send(QEvent::MouseButtonPress, QPointF(x, y), b, m);
    }
    void Move(int x, int y, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        Send(QEvent::MouseMove, QPointF(x, y), Qt::NoButton, m);
    }
    void Release(int x, int y, Qt::KeyboardModifiers m = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton)
    {
        Held &= ~b;
        Send(QEvent::MouseButtonRelease, QPointF(x, y), b, m);
    }
    // As the platform delivers it: press, release, double click, release.
    void DoubleClick(int x, int y, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        Press(x, y, m);
        Release(x, y, m);
        Held |= Qt::LeftButton;
        Send(QEvent::MouseButtonDblClick, QPointF(x, y), Qt::LeftButton, m);
        Held &= ~Qt::LeftButton;
        Send(QEvent::MouseButtonRelease, QPointF(x, y), Qt::LeftButton, m);
    }
    // Press, moves in steps of about step pixels, release.
    void Drag(int x1, int y1, int x2, int y2, Qt::KeyboardModifiers m = Qt::NoModifier, int steps = 5)
    {
        Press(x1, y1, m);
        for (int k = 1; k <= steps; ++k) Move(x1 + (x2 - x1) * k / steps, y1 + (y2 - y1) * k / steps, m);
        Release(x2, y2, m);
    }
    void Key(int key, Qt::KeyboardModifiers m = Qt::NoModifier, bool release = true)
    {
        QKeyEvent d(QEvent::KeyPress, key, m);
        QApplication::sendEvent(&W, &d);
        if (release) {
            QKeyEvent u(QEvent::KeyRelease, key, m);
            QApplication::sendEvent(&W, &u);
        }
    }
};
