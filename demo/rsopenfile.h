// The file question of the demo's "Open File..." command: a plain Qt open
// dialog whose filter lists the formats the library reads. The question is a
// replaceable function so that the command runs without a person (tests).
#pragma once

#include <QString>

#include <functional>

class QWidget;

// Answers the chosen file's full name, or an empty name when cancelled.
using TRSOpenFileQuestion = std::function<QString(QWidget* parent)>;

// The question "Open File..." asks; the plain dialog unless replaced.
TRSOpenFileQuestion& RSOpenFileQuestion();
// Replaces the question (an empty one restores the plain dialog); returns the previous one.
TRSOpenFileQuestion RSSetOpenFileQuestion(TRSOpenFileQuestion question);

// The plain dialog: no initial folder or name, every readable format.
QString RSPlainOpenDialog(QWidget* parent);
// "All supported (*.bmp *.jpg ...);;JPEG Image (*.jpeg *.jpg ...);;...;;All files (*)"
// from the readable rows of the format registry.
QString RSReadableFormatsFilter();

// The error report of a chosen file that did not load: its name and why,
// from what its content is ("Cannot load "a.gif": GIF Image files cannot be
// read by this build."). pictureShown: the rows that could be read are in
// the view (a truncated file).
QString RSLoadFailureMessage(const QString& fileName, bool pictureShown);
