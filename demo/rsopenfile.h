// What "Open File..." tells the user about a chosen file that did not load.
#pragma once

#include <QString>

// The error report of a chosen file that did not load: its name and why,
// from what its content is ("Cannot load "a.gif": GIF Image files cannot be
// read by this build."). pictureShown: the rows that could be read are in
// the view (a truncated file).
QString RSLoadFailureMessage(const QString& fileName, bool pictureShown);
