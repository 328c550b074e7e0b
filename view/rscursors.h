// The view's cursor table: the 40 cursors "RSCURSOR_1778" ... "RSCURSOR_1817"
// built from images in the Qt resources, registered under the same numbers,
// plus the cursors a tool registers at run time (the turned crop cursor 1818).
#pragma once

#include <QCursor>

#include <cstdint>

// Numbers of the cursors the view itself uses.
constexpr int32_t RSCursorFirst = 1778, RSCursorLast = 1817;
constexpr int32_t RSCursorGrab = 1782; // a scroll drag in progress
constexpr int32_t RSCursorDefault = 1785; // the view's default Cursor
constexpr int32_t RSCursorSizeNWSE = 1786, RSCursorSizeNS = 1787, RSCursorSizeNESW = 1788, RSCursorSizeWE = 1789;
constexpr int32_t RSCursorMove = 1790;
constexpr int32_t RSCursorAdd = 1791, RSCursorRemove = 1792;
constexpr int32_t RSCursorTurnLeftBelow = 1811, RSCursorTurnRightAbove = 1812, RSCursorTurnRightBelow = 1813,
                  RSCursorTurnLeftAbove = 1814;
constexpr int32_t RSCursorBlackWhite = 1817;
constexpr int32_t RSCursorTurnedSizing = 1818;
// Platform cursors reached through the same numbers (negative, as the
// platform's own cursor constants).
constexpr int32_t RSCursorArrow = 0, RSCursorHandPoint = -21;

// Loads the resource cursors once (every view does it when created).
void RSRegisterViewCursors();
// True when a cursor is registered under the number.
bool RSHasCursor(int32_t number);
// The cursor of a number; the platform arrow for unknown numbers.
QCursor RSCursor(int32_t number);
// Registers or replaces a cursor under a number.
void RSSetCursor(int32_t number, const QCursor& cursor);
// The image a resource cursor was built from (null for other numbers).
QPixmap RSCursorPixmap(int32_t number);
