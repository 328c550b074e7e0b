// What a fuzz target of the Qt side needs before its first input: the
// offscreen platform, a QGuiApplication (text measuring needs the font
// database), and the leak reports of fontconfig's lifelong caches left out.
// A target that makes widgets defines RS_FUZZ_WIDGETS first and gets a
// QApplication.
#pragma once

#include <QGuiApplication>
#ifdef RS_FUZZ_WIDGETS
#include <QApplication>
using TRSFuzzApplication = QApplication;
#else
using TRSFuzzApplication = QGuiApplication;
#endif

#include <cstdlib>

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static TRSFuzzApplication app(*argc, *argv);
    return 0;
}
